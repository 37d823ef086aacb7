// flx-trace's Value Change Dumps read back by a decoder the project did not
// write: Debian's sigrok-cli and its UART decoder get back the trace's
// characters each way, in order, from each stretch at one rate of a run,
// and from characters in every frame format the UART has.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "run_flx.h"

namespace {

using flxtest::command_output;

bool have_sigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// The data bytes sigrok's UART decoder reads on `wire` of `vcd`, in order,
// as hex; its own warnings (a frame or parity error) as "!".
std::string decoded(const std::string& vcd, const std::string& wire, unsigned rate, const std::string& frame = "") {
    std::string out = command_output("sigrok-cli -i '" + vcd + "' -P uart:baudrate=" + std::to_string(rate) +
                                ":rx=" + wire + frame + " -A uart=rx-data:rx-warnings:rx-parity-err 2>&1");
    std::istringstream lines(out);
    std::string line, bytes;
    while (std::getline(lines, line)) {
        std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            bytes += "[" + line + "]";
            continue;
        }
        std::string v = line.substr(colon + 2);
        if (!bytes.empty()) bytes += ' ';
        bytes += v.size() == 2 ? v : "!" + v;
    }
    return bytes;
}

// A stretch of the trace at one rate: its characters each way, as hex.
struct stretch {
    unsigned rate = 0;
    std::string out, in;
};

std::vector<stretch> stretches_of(const std::string& trace) {
    std::vector<stretch> all(1);
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string at, wall, port, dir, byte;
        unsigned rate = 0;
        f >> at >> wall >> port >> dir >> rate >> byte;
        if (dir == "rate") {
            if (!all.back().out.empty() || !all.back().in.empty()) all.emplace_back();
            all.back().rate = rate;
            continue;
        }
        std::string& to = dir == "out" ? all.back().out : all.back().in;
        to += (to.empty() ? "" : " ") + byte;
    }
    if (all.back().out.empty() && all.back().in.empty()) all.pop_back();
    return all;
}

TEST(Vcd, SigrokDecodesEachStretchAtOneRateOfARunBackIntoTheTraceBytesEachWayInOrder) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/test installs it)";
    const std::string dir = flxtest::make_temp_dir();
    const std::string trace = dir + "/run.trace";
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", FLX_SMALL_PATH, dir, {{"FLX_TRACE", trace}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string listing = command_output(std::string(FLX_TRACE_PATH) + " vcd " + trace + " --out " + dir + "/run");
    const std::vector<stretch> expected = stretches_of(flxtest::read_file(trace));
    // Both handshakes and both streams: 115200, 19200 (the sync), 9600 (the echo), 115200, ...
    ASSERT_EQ(expected.size(), 7u) << listing;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const stretch& s = expected[i];
        const std::string vcd = dir + "/run-" + std::to_string(i + 1) + "-" + std::to_string(s.rate) + ".vcd";
        ASSERT_NE(listing.find(vcd), std::string::npos) << listing;
        if (s.rate != 115200) continue;
        EXPECT_EQ(decoded(vcd, "PC_TX", s.rate), s.out) << vcd;
        EXPECT_EQ(decoded(vcd, "MODEM_TX", s.rate), s.in) << vcd;
    }

    // A time range: the characters that start in it, from the first probe
    // to just before the first sync byte (sent at 19200).
    std::string t = flxtest::read_file(trace);
    std::size_t sync = t.find(" out    19200 ");
    ASSERT_NE(sync, std::string::npos);
    std::string sync_at = t.substr(t.rfind('\n', sync) + 1, 14);
    command_output(std::string(FLX_TRACE_PATH) + " vcd " + trace + " --out " + dir + "/range --to " + sync_at);
    EXPECT_EQ(decoded(dir + "/range.vcd", "PC_TX", 115200), expected[0].out);
    EXPECT_EQ(decoded(dir + "/range.vcd", "MODEM_TX", 115200), expected[0].in);
}

// Every frame the UART sends, drawn from a trace of the characters that
// turn each bit over, and read back with the decoder set to that frame.
struct frame_case {
    const char* name;
    const char* format;     // as the trace writes it
    const char* sigrok;     // the decoder's options for it
    unsigned rate;
};

void PrintTo(const frame_case& c, std::ostream* os) { *os << c.name; }

class VcdFrame : public testing::TestWithParam<frame_case> {};

TEST_P(VcdFrame, SigrokReadsTheCharactersBackWithNoFrameOrParityError) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/test installs it)";
    const frame_case& c = GetParam();
    const std::string dir = flxtest::make_temp_dir();
    const int data = c.format[0] - '0';
    const unsigned values[] = {0x00, 0xFF, 0x55, 0xAA, 0x01, 0x80, 0x7E, 0x13, 0x11, 0x3C};
    std::ostringstream trace;
    trace << "#   virtual s       wall s  port  dir      bps  byte\n";
    trace << "     0.100000     0.100000  COM1  rate  " << c.rate << "  " << c.format << "\n";
    std::string out, in;
    const double frame_s = (2.0 + data + 3) / c.rate;  // room for the longest frame
    double at = 0.2;
    for (unsigned v : values) {
        unsigned masked = v & ((1u << data) - 1);
        for (const char* dir : {"out", "in "}) {
            char line[128];
            std::snprintf(line, sizeof line, "%13.6f %12.6f  COM1  %s  %7u  %s\n", at, at, dir, c.rate,
                          hex_byte(v).c_str());
            trace << line;
            std::string& to = dir[0] == 'o' ? out : in;
            to += (to.empty() ? "" : " ") + hex_byte(masked);
            at += frame_s * 0.6;  // the two wires overlap
        }
        at += frame_s;
    }
    std::ofstream(dir + "/f.trace") << trace.str();
    const std::string listing = command_output(std::string(FLX_TRACE_PATH) + " vcd " + dir + "/f.trace");
    const std::string vcd = dir + "/f-1-" + std::to_string(c.rate) + ".vcd";
    ASSERT_NE(listing.find(vcd), std::string::npos) << listing;
    EXPECT_EQ(decoded(vcd, "PC_TX", c.rate, c.sigrok), out);
    EXPECT_EQ(decoded(vcd, "MODEM_TX", c.rate, c.sigrok), in);
}

const frame_case frame_cases[] = {
    {"8N1_at_115200", "8N1", "", 115200},
    {"7E1_at_9600", "7E1", ":data_bits=7:parity=even", 9600},
    {"8O2_at_57600", "8O2", ":parity=odd:stop_bits=2.0", 57600},
    {"6M1_at_19200", "6M1", ":data_bits=6:parity=one", 19200},
    {"5S1_5_at_2400", "5S1.5", ":data_bits=5:parity=zero:stop_bits=1.5", 2400},
};

INSTANTIATE_TEST_SUITE_P(Frames, VcdFrame, testing::ValuesIn(frame_cases),
                         [](const testing::TestParamInfo<frame_case>& i) { return std::string(i.param.name); });

}  // namespace
