// The wire trace of a whole download into the simulated modem (virtual time,
// at full speed): every byte in time order, and a summary whose stages,
// pauses and waits agree with what the modem itself reports.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "run_flx.h"

namespace {

using flxtest::read_file;

std::size_t xoffs_of(const std::string& stage) {
    std::size_t at = stage.find(" xoff ");
    return at == std::string::npos ? 0 : std::stoul(stage.substr(at + 6));
}

TEST(WireTrace, AWholeDownloadInTimeOrderWithItsStagesAndPauses) {
    std::string dir = flxtest::make_temp_dir();
    std::string path = dir + "/trace.txt";
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                          {{"FLX_TRACE", path}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string t = read_file(path);
    std::istringstream lines(t);
    std::string line;
    double last = -1;
    std::size_t outs = 0, ins = 0;
    std::string rates;  // the UART's rate changes, in order
    std::size_t xoff_labels = 0, dc3_out = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double at, wall;
        std::string port, dir_, byte, label;
        unsigned rate;
        fields >> at >> wall >> port >> dir_ >> rate >> byte >> label;
        ASSERT_GE(at, last) << line;
        last = at;
        EXPECT_EQ(port, "COM2");
        EXPECT_TRUE(rate == 115200 || rate == 19200 || rate == 9600) << line;
        if (dir_ == "rate") {  // an event of its own, in time order with the bytes
            rates += (rates.empty() ? "" : " ") + std::to_string(rate) + "/" + byte;
            continue;
        }
        ASSERT_TRUE(dir_ == "out" || dir_ == "in") << line;
        (dir_ == "out" ? outs : ins)++;
        EXPECT_EQ(byte.size(), 2u) << line;
        // XON and XOFF only where they are flow control: from the modem, once
        // an image stream was entered; in the image they are DC1 and DC3.
        if (dir_ == "out") {
            EXPECT_TRUE(label != "XON" && label != "XOFF") << line;
        }
        if (dir_ == "out" && byte == "13") ++dc3_out;
        if (dir_ == "in" && label == "XOFF") ++xoff_labels;
    }
    // The port opened (the divisor latch closed with LCR 00, then 8N1), and
    // each handshake: 19200 for the sync byte, 9600 for its echo, the user's
    // rate again; no byte comes between the first two changes.
    EXPECT_EQ(rates, "115200/5N1 115200/8N1 19200/8N1 9600/8N1 115200/8N1 19200/8N1 9600/8N1 115200/8N1")
        << rates;
    EXPECT_GT(dc3_out, 0u) << "the code image holds 13 bytes";
    // The loader and the code, both probes, syncs and entries.
    EXPECT_EQ(outs, 6187u + 319998u + 2 * (10 + 1 + 3));
    EXPECT_NE(t.find("# " + std::to_string(outs) + " bytes out, " + std::to_string(ins) + " bytes in"),
              std::string::npos);
    std::size_t xoffs = xoffs_of(r.report.fields["modem_loader"]) + xoffs_of(r.report.fields["modem_code"]);
    EXPECT_GT(xoffs, 0u) << "the modem paces a stream at 115200";
    EXPECT_EQ(xoff_labels, xoffs);
    EXPECT_NE(t.find("# pauses (XOFF to XON while an image streams): " + std::to_string(xoffs) + ", "),
              std::string::npos) << t.substr(t.find("# summary"));
    for (const char* s : {"#   handshake 1 at 115200 bps: probe ", "entry 02 3C 5A", "#     image 6187 bytes",
                          "#   handshake 2 at 115200 bps", "entry 04 A5 96", "#     image 319998 bytes",
                          "#     answer 20 at ", "erased after 9.0 ticks",
                          // The settle wait before the first probe, and the modem's reset.
                          "#   0.000000 s  ", "after the start, before out 1B", "after in 14, before out 1B"}) {
        EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t.substr(t.find("# summary"));
    }
}

// FLX_TRACE_SUMMARY=1: the summary alone (a whole download's trace is
// about 18 MB), the same as at the end of the whole trace.
TEST(WireTrace, SummaryAloneWhenAskedIsTheSummaryOfTheWholeTrace) {
    std::string dir = flxtest::make_temp_dir();
    std::string texts[2];
    for (int summary_only : {0, 1}) {
        std::string path = dir + "/trace" + std::to_string(summary_only);
        flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                              {{"FLX_TRACE", path}, {"FLX_TRACE_SUMMARY", summary_only ? "1" : "0"}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        texts[summary_only] = read_file(path);
    }
    std::size_t whole = texts[0].find("# summary"), alone = texts[1].find("# summary");
    ASSERT_NE(whole, std::string::npos);
    ASSERT_NE(alone, std::string::npos);
    EXPECT_EQ(texts[1].substr(alone), texts[0].substr(whole));
    EXPECT_LT(texts[1].size(), 20000u);
    EXPECT_EQ(texts[1].find("  out  "), std::string::npos) << "no byte of its own";
    EXPECT_NE(texts[1].find("#     image 319998 bytes"), std::string::npos);
}

// A trace that cannot be written is said so on standard error, not lost
// without a word.
TEST(WireTrace, ATraceThatCannotBeWrittenIsSaidSo) {
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), "",
                                          {{"FLX_TRACE", "/dev/full"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("flx: the wire trace /dev/full could not be written: No space left on device"),
              std::string::npos) << r.err;
}

}  // namespace
