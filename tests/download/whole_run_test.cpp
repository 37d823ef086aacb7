// Whole runs of the flx program against the simulated modem, each from
// program start: the console transcripts, every way a download can fail with
// its status and exit code, the machine handed back, and over every run:
// exit code 0 only when the modem's flash holds exactly the image.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../frontend/texts.h"
#include "frontend/credits.h"
#include "payload/payload.h"
#include "run_flx.h"

namespace {

using flxtest::dos_text;
using flxtest::flx_run;

const std::string banner = dos_text(std::string("\nNorvak Modem Software Downloader\n") + rights_line +
                                    "\n\nValidation sequence started...\nValidation sequence passed!\n");
const std::string question = dos_text(
    "\n\nCurrent Settings :\n\n"
    "  COM Port   : 2\n"
    "  IRQ Number : 3\n"
    "  Base Addr  : 0x2F8\n"
    "  Bit Rate   : 57600 bps\n\n"
    "DOWNLOAD USING THESE SETTINGS? (Y/N) : \n");
const std::string looking = dos_text("  Looking for modem...\n");
const std::string erasing = dos_text("  Erasing *FLASH* memory\n");
const std::string loader = dos_text("  Transmitting Loader...\n  Modem Calculating CRC...\n");
const std::string resetting = dos_text("  Waiting for modem to reset...\n");
const std::string code = dos_text("  Transmitting Modem Code...\n") + "  " + std::string(50, '\xB0') +
                         std::string(50, '\b') + std::string(50, '\xDB') + dos_text("\n  Modem Calculating CRC...\n");
const std::string config_opening = dos_text("\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n");
const std::string success = dos_text("  Modem reports successful download!\n");

// What a modem that echoes its command lines answers to one.
std::string reply_to(const std::string& line) { return line + "\r\r\nOK\r\n"; }

struct run_setup {
    std::vector<std::string> args;
    std::string keys;
    std::string fault = "none";
    std::string config{};  // "nvk.cfg", none when empty
    std::map<std::string, std::string> env{};
};

flx_run download(const run_setup& s) {
    std::string dir = flxtest::make_temp_dir();
    if (!s.config.empty()) std::ofstream(dir + "/nvk.cfg", std::ios::binary) << s.config;
    auto env = s.env;
    env["FLX_MODEM"] = s.fault;
    return flxtest::run_flx(s.args, s.keys, flxtest::flx_binary(), dir, env);
}

// What every run must leave: the machine as it was, an exit code that the
// run's status gives, and success only over a flash that holds the image.
void expect_handed_back(const flx_run& r, const std::string& fault) {
    static const flx_run before = flxtest::run_flx({"/?"});
    for (int v : {0x08, 0x09, 0x0B, 0x1C, 0x23}) {
        EXPECT_EQ(r.report.vectors.at(v), before.report.vectors.at(v)) << "vector " << v;
    }
    EXPECT_EQ(r.report.fields.at("pic_imr"), before.report.fields.at("pic_imr"));
    EXPECT_EQ(r.report.number("break_check"), 1);
    EXPECT_EQ(r.report.number("open_files"), 0);
    EXPECT_TRUE(r.report.faults.empty());
    EXPECT_EQ(r.report.fields.at("ending"), "program");
    bool flash_equal = r.report.fields.at("modem_flash") == "equal";
    if (fault == "lie") {
        EXPECT_FALSE(flash_equal) << "a modem that lies";
    } else if (fault == "verdict-early") {
        // A 20 that came too early is refused even where the modem went on
        // to take the whole image.
        if (r.exit_code == 0) {
            EXPECT_TRUE(flash_equal) << "exit 0, flash " << r.report.fields.at("modem_flash");
        }
    } else {
        EXPECT_EQ(r.exit_code == 0, flash_equal) << "exit " << r.exit_code << ", flash "
                                                 << r.report.fields.at("modem_flash");
    }
}

TEST(WholeRun, SuccessfulRunTranscript) {
    flx_run r = download({{}, "y", "none", "AT&F\r\nATS0=1\r\n"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, banner + question + looking + erasing + loader + resetting + looking + erasing + code +
                         "\r\n" + config_opening + reply_to("AT&F") + reply_to("ATS0=1") + success);
    // The chain as the modem saw it: both handshakes at the user's rate with
    // the sync byte and the right stage entry, both images whole.
    EXPECT_EQ(r.report.fields["modem_handshakes"], "2");
    EXPECT_EQ(r.report.fields["modem_handshake_1"], "rate 57600 sync C3 entry 02 3C 5A accepted");
    EXPECT_EQ(r.report.fields["modem_handshake_2"], "rate 57600 sync C3 entry 04 A5 96 accepted");
    EXPECT_EQ(r.report.fields["modem_loader"].substr(0, 11), "bytes 6187 ");
    EXPECT_NE(r.report.fields["modem_loader"].find("verdict 20 image equal"), std::string::npos);
    EXPECT_EQ(r.report.fields["modem_code"].substr(0, 13), "bytes 319998 ");
    EXPECT_NE(r.report.fields["modem_code"].find("verdict 20 image equal"), std::string::npos);
    EXPECT_EQ(r.report.fields["modem_command_1"], "AT&F");
    EXPECT_EQ(r.report.fields["modem_command_2"], "ATS0=1");
    EXPECT_EQ(r.report.fields["cursor_shape"], "06 07");
    EXPECT_NE(r.err.find("COM2: simulated modem"), std::string::npos);
    expect_handed_back(r, "none");
}

TEST(WholeRun, QuietRunTranscript) {
    flx_run r = download({{"/q"}, "", "none", "ATZ\n"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, looking + resetting + looking + config_opening + reply_to("ATZ") + success);
    expect_handed_back(r, "none");
}

TEST(WholeRun, FailingRunTranscript) {
    flx_run r = download({{"/p"}, "", "silent"});
    EXPECT_EQ(r.exit_code, 15);
    EXPECT_EQ(r.out, banner + looking + "\r\n" + dos_text("  ERROR(15) Handshake failed\n"));
    expect_handed_back(r, "silent");
}

TEST(WholeRun, NoConfigurationFileAfterAFailure) {
    flx_run r = download({{"/q"}, "", "bad-crc", "ATZ\n"});
    EXPECT_EQ(r.exit_code, 25);
    EXPECT_EQ(r.out.find("WAITING FOR MODEM"), std::string::npos);
    EXPECT_EQ(r.report.fields["modem_commands"], "0");
    expect_handed_back(r, "bad-crc");
}

TEST(WholeRun, EveryBitRateDownloadsTheImage) {
    for (const char* rate : {"9600", "19200", "38400", "57600", "115200"}) {
        SCOPED_TRACE(rate);
        flx_run r = download({{"/q", std::string("/b=") + rate}, "", "none"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, looking + resetting + looking + success);
        expect_handed_back(r, "none");
    }
}

struct failure_case {
    const char* fault;
    int exit_code;
    const char* message;  // the final message
    const char* scope = "";  // FLX_MODEM_SET for a fault in the code stage
};

TEST(WholeRun, EachModemFaultEndsWithItsStatus) {
    const char* handshake_failed = "  ERROR(15) Handshake failed\n";
    const char* not_responding = "  ERROR(13) Modem not responding\n";
    const char* unknown = "  ERROR(31) Unknown message encountered\n\n";
    failure_case cases[] = {
        {"silent", 15, handshake_failed},
        {"no-ack", 15, handshake_failed},
        {"probe-echo", 0, "  Modem reports successful download!\n"},
        {"sync-wrong", 15, handshake_failed},
        {"sync-early", 15, handshake_failed},
        {"sync-late", 15, handshake_failed},
        {"id-platform", 16, "  ERROR(16) Modem platform not compatible with FLX\n"},
        {"id-country", 18, "  ERROR(18) Modem target country not compatible with FLX\n"},
        {"id-third-byte", 15, handshake_failed},
        {"erase-slow", 13, not_responding},
        {"erase-error", 27, "  ERROR(27) Modem reports block erase error\n"},
        {"voltage-error", 29, "  ERROR(29) Modem reports bad programming voltage\n"},
        {"write-error", 28, "  ERROR(28) Modem reports write error\n"},
        {"bad-checksum", 24, "  ERROR(24) Modem reports bad line checksum\n"},
        {"bad-crc", 25, "  ERROR(25) Modem reports bad CRC\n"},
        {"gap-timeout", 26, "  ERROR(26) Modem reports inter-gap timeout\n"},
        {"xoff-held", 13, not_responding},
        {"verdict-early", 32, unknown},
        {"verdict-late", 13, not_responding},
        {"verdict-missing", 13, not_responding},
        {"verdict-wrong", 226, unknown},
        {"no-reset", 15, handshake_failed},
        {"zero-in-stream", 32, unknown},
        {"lie", 0, "  Modem reports successful download!\n"},
        {"bad-crc", 25, "  ERROR(25) Modem reports bad CRC\n", "fault_in=code"},
        {"verdict-early", 32, unknown, "fault_in=code"},
        {"xoff-held", 13, not_responding, "fault_in=code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.scope);
        run_setup s{{"/q"}, "", c.fault};
        if (*c.scope) s.env["FLX_MODEM_SET"] = c.scope;
        flx_run r = download(s);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        ASSERT_GE(r.out.size(), std::string(c.message).size());
        EXPECT_EQ(r.out.substr(r.out.size() - dos_text(c.message).size()), dos_text(c.message));
        expect_handed_back(r, c.fault);
    }
}

// The length of each stream as carried.
std::uint32_t stream_length(const std::string& stage) {
    if (stage == "loader") return loader_length;
    std::uint32_t n = 0;
    for (std::uint16_t k = 0; k < code_chunk_count; ++k) n += code_chunks.lengths[k];
    return n;
}

const char* const bit_rates[] = {"9600", "19200", "38400", "57600", "115200"};

// A modem that says 20 when it has stream byte L-2 or L-1 of a stage, with
// the last image bytes still in the UART: never a success, at any rate.
struct verdict_early_row {
    const char* stage;
    std::uint32_t before_end;
    const char* rate;
};

void PrintTo(const verdict_early_row& r, std::ostream* os) {
    *os << r.stage << " L-" << r.before_end << " at " << r.rate;
}

class VerdictBeforeTheLastBytes : public testing::TestWithParam<verdict_early_row> {};

TEST_P(VerdictBeforeTheLastBytes, EndsWith32) {
    const verdict_early_row& row = GetParam();
    std::uint32_t at = stream_length(row.stage) - row.before_end;
    std::string set = std::string("fault_in=") + row.stage + ",fault_after=" + std::to_string(at);
    flx_run r = download({{"/q", std::string("/b=") + row.rate}, "", "verdict-early", "", {{"FLX_MODEM_SET", set}}});
    EXPECT_EQ(r.exit_code, 32) << r.err;
    EXPECT_NE(r.report.fields["modem_notes"], "0") << "the fault acted";
    expect_handed_back(r, "verdict-early");
}

std::vector<verdict_early_row> verdict_early_rows() {
    std::vector<verdict_early_row> rows;
    for (const char* stage : {"loader", "code"})
        for (std::uint32_t before_end : {2u, 1u})
            for (const char* rate : bit_rates) rows.push_back({stage, before_end, rate});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(WholeRun, VerdictBeforeTheLastBytes, testing::ValuesIn(verdict_early_rows()),
                         [](const testing::TestParamInfo<verdict_early_row>& i) {
                             return std::string(i.param.stage) + "_L_minus_" + std::to_string(i.param.before_end) +
                                    "_at_" + i.param.rate;
                         });

// A good modem that answers the moment it has the last byte still succeeds.
class ImmediateVerdict : public testing::TestWithParam<const char*> {};

TEST_P(ImmediateVerdict, Succeeds) {
    flx_run r = download({{"/q", std::string("/b=") + GetParam()}, "", "none", "", {{"FLX_MODEM_SET", "verdict_delay=0"}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, looking + resetting + looking + success);
    expect_handed_back(r, "none");
}

INSTANTIATE_TEST_SUITE_P(WholeRun, ImmediateVerdict, testing::ValuesIn(bit_rates),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string("at_") + i.param; });

TEST(WholeRun, AModemThatTalksOnIsCutAndTheRunEnds) {
    // The first command line is answered by talk that never pauses: that
    // reply is cut when the line's limit ends, no further line is sent, and
    // the run ends with the download's own result. A time limit ends a run
    // that would hang.
    run_setup s{{"/q"}, "", "chatter", "AT&F\r\nATZ\r\nATI\r\n", {{"FLX_TIME_LIMIT", "200"}}};
    flx_run r = download(s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.report.fields["modem_commands"], "1");
    EXPECT_EQ(r.report.fields["modem_command_1"], "AT&F");
    ASSERT_GT(r.out.size(), success.size());
    EXPECT_EQ(r.out.substr(r.out.size() - success.size()), success);
    EXPECT_NE(r.out.find("RING\r\nRING"), std::string::npos);
    // The download takes about 61 s; the first line goes 72 ticks (4 s) after
    // it, and its reply is cut about 180 ticks (9.9 s) later.
    EXPECT_LT(std::stoll(r.report.fields["virtual_ns"]) / 1'000'000'000, 80) << r.report.fields["virtual_ns"];
    expect_handed_back(r, "chatter");
}

TEST(WholeRun, NoiseWhileStreamingNeverEndsInSuccess) {
    for (const char* scope : {"fault_in=loader", "fault_in=code"}) {
        SCOPED_TRACE(scope);
        flx_run r = download({{"/q"}, "", "noise", "", {{"FLX_MODEM_SET", scope}}});
        EXPECT_NE(r.exit_code, 0);
        expect_handed_back(r, "noise");
    }
}

TEST(WholeRun, UnknownFaultIsRefusedBeforeTheStart) {
    flx_run r = flxtest::run_flx({"/q"}, "", flxtest::flx_binary(), "", {{"FLX_MODEM", "gremlins"}});
    EXPECT_EQ(r.exit_code, 250);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("bad-crc"), std::string::npos) << "the names are listed: " << r.err;
    EXPECT_EQ(r.report.fields["ending"], "refused");
}

}  // namespace
