// flx-trace's pcapng capture of a run read back by Debian's tshark (Wireshark's
// dissector for link type 250): the trace's bytes each way in order, in
// packets whose own header and the capture's timestamps agree with the
// trace's times, and the UART's rate changes as packet comments.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_flx.h"

namespace {

using flxtest::command_output;

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, by)) parts.push_back(part);
    if (!line.empty() && line.back() == by) parts.emplace_back();
    return parts;
}

TEST(Pcapng, TsharkReadsTheTraceBytesEachWayInOrderAtTheTraceTimesWithTheRatesAsComments) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    const std::string dir = flxtest::make_temp_dir();
    const std::string trace = dir + "/run.trace";
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", FLX_SMALL_PATH, dir, {{"FLX_TRACE", trace}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    command_output(std::string(FLX_TRACE_PATH) + " pcap " + trace);

    // The trace: its bytes each way, its rate events, the times of the first byte each way.
    std::string out, in, rates, first_out, first_in;
    std::istringstream lines(flxtest::read_file(trace));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string at, wall, port, dir_, rate, byte;
        f >> at >> wall >> port >> dir_ >> rate >> byte;
        if (dir_ == "rate") rates += "rate " + rate + " " + byte + ";";
        else if (dir_ == "out") out += byte, first_out = first_out.empty() ? at : first_out;
        else in += byte, first_in = first_in.empty() ? at : first_in;
    }

    const std::string fields = command_output("tshark -r " + dir + "/run.pcapng -T fields -E separator='|' "
                                         "-e frame.time_epoch -e rtacser.timestamp -e rtacser.eventtype "
                                         "-e data.data -e frame.comment 2>/dev/null");
    std::string got_out, got_in, got_rates, got_first_out, got_first_in;
    std::istringstream packets(fields);
    while (std::getline(packets, line)) {
        std::vector<std::string> p = split(line, '|');
        ASSERT_EQ(p.size(), 5u) << line;
        EXPECT_EQ(p[0], p[1]) << "the capture's time and the packet header's: " << line;
        std::string bytes;
        for (char c : p[3]) bytes += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (p[2] == "0x01") {
            got_out += bytes;
            if (got_first_out.empty()) got_first_out = p[0];
        } else if (p[2] == "0x02") {
            got_in += bytes;
            if (got_first_in.empty()) got_first_in = p[0];
        } else {
            EXPECT_EQ(p[2], "0x00") << line;
            EXPECT_TRUE(bytes.empty()) << line;
            got_rates += p[4] + ";";
        }
    }
    EXPECT_EQ(got_out, out);
    EXPECT_EQ(got_in, in);
    EXPECT_EQ(got_rates, rates);
    // The trace's times are in microseconds: the capture's to the nanosecond.
    EXPECT_EQ(got_first_out, first_out + "000");
    EXPECT_EQ(got_first_in, first_in + "000");
}

}  // namespace
