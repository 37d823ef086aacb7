// The emulated PC's own options, taken before the program starts: --help
// lists its settings with their defaults and then FLX's usage; --version
// gives the version and the carried images. Anything else reaches FLX.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "payload/payload.h"
#include "run_flx.h"

namespace {

// Starts flx with various arguments and checks which side answers: the emulated PC, or FLX itself.
// The exit code, the two output streams and the report's "ending" field tell them apart: a word
// refused by the emulated PC gives 250, "refused" and an empty standard output, while a run that
// reached FLX ends as "program". The --check-options test goes further and compares two runs,
// since the check must agree with what FLX says of the same arguments.
TEST(StartupOptions, HelpListsTheEmulatedPcsSettingsThenFlxsUsage) {
    flxtest::flx_run r = flxtest::run_flx({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* s : {"FLX_COM1 .. FLX_COM4", "none ", "absent ", "sim ", "/dev/ttyUSB0", "tcp:HOST:PORT",
                          "(default on COM2)", "FLX_MODEM=FAULT", "bad-crc", "xoff-held", "FLX_MODEM_SET",
                          "FLX_PACING=real|max", "FLX_TRACE=FILE", "FLX_REPORT=FILE", "FLX_TIME_LIMIT=SECS",
                          "FLX's own usage:\nUsage :\n\n flx [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
    // The blanks around each number keep it from matching inside a longer one.
    for (const char* s : {"  250 ", "  252 ", "  253 ", "  254 ", "  255 ", "  128+N ", "sim:FAULT",
                          "flx --port /dev/ttyUSB0"}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
    EXPECT_LT(r.out.find("--port LINE"), r.out.find("FLX_COM1")) << "--port comes first";
    // Only the text ahead of the heading is held to the width limit; FLX's own usage after it is
    // not measured.
    std::string own = r.out.substr(0, r.out.find("FLX's own usage:"));
    for (std::size_t at = 0, end; at < own.size(); at = end + 1) {
        end = own.find('\n', at);
        // The length leaves out the line end: a line of 80 bytes passes, one of 81 fails.
        EXPECT_LE(end - at, 80u) << "fits a terminal: " << own.substr(at, end - at);
    }
    // FLX run with /? ends its lines with CR LF, so the usage shown here must have had its CRs
    // taken out.
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "Linux line ends";
    EXPECT_EQ(r.out.find(" OK"), std::string::npos) << "the usage only";
    EXPECT_EQ(r.err, "") << "no modem was plugged";
}

TEST(StartupOptions, VersionGivesTheImagesAndTheirCheckValue) {
    flxtest::flx_run r = flxtest::run_flx({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    char crc[8];
    // Padded to four digits, so that a value of 0xA3 would be expected as 00A3.
    std::snprintf(crc, sizeof crc, "%04X", unsigned{expected_crc});
    // The whole output is compared and the sizes are literals, so carrying other images means
    // changing this text. The same value is expected twice, as the check value and as the CRC
    // carried with the image.
    EXPECT_EQ(r.out, "flx 1.00\nloader image: 6187 bytes\nmodem code image: 319998 bytes in 6 chunks, check value " +
                         std::string(crc) + " (CRC-16 as carried: " + crc + ")\n");
}

// Words that begin with "--" are the emulated PC's, and -h asks for its
// help: those it does not know are refused before the start with a pointer
// to --help, never handed to FLX.
TEST(StartupOptions, UnknownOptionsOfTheEmulatedPcPointToHelp) {
    struct arg_case {
        std::vector<std::string> args;
        const char* says;
    };
    // The third row puts the bad word after a valid FLX option: the whole command line is
    // searched, not just its first word. `says` need only be a part of the message.
    const arg_case cases[] = {
        {{"-h"}, "flx: -h: the emulated PC's options begin with --; flx --help lists them"},
        {{"--verbose"}, "flx: --verbose: no such option of the emulated PC; flx --help lists them"},
        {{"/q", "--hlep"}, "flx: --hlep: no such option"},
        {{"--port"}, "flx: --port needs a line: --port /dev/ttyUSB0"},
    };
    for (const arg_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        flxtest::flx_run r = flxtest::run_flx(c.args);
        EXPECT_EQ(r.exit_code, 250);
        EXPECT_EQ(r.report.fields["ending"], "refused");
        EXPECT_EQ(r.out, "") << "FLX did not start";
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // "Unknown parameter" is FLX's wording for an option it does not know, so its absence
        // shows that the word was not handed on.
        EXPECT_EQ(r.err.find("Unknown parameter"), std::string::npos) << r.err;
    }
}

TEST(StartupOptions, OtherArgumentsReachFlxAsOnDos) {
    struct arg_case {
        std::vector<std::string> args;
        const char* says;
    };
    // Here -help goes to FLX although -h alone is the emulated PC's, so -h must be matched as a
    // whole word and not as a prefix.
    const arg_case cases[] = {
        {{"-c=1"}, "ERROR(04) Unknown parameter"},  // a single dash is FLX's
        {{"-help"}, "ERROR(04) Unknown parameter"},
        {{"/?"}, "Usage :\r\n"},
    };
    for (const arg_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        flxtest::flx_run r = flxtest::run_flx(c.args);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // FLX_COM1 appears in the emulated PC's help; finding it here would mean that help had
        // been printed in place of FLX's answer.
        EXPECT_EQ(r.out.find("FLX_COM1"), std::string::npos);
        EXPECT_EQ(r.report.fields["ending"], "program");
    }
}

// --check-options reads FLX's options by FLX's own rules and runs nothing:
// the same verdict, message and exit code as FLX's own run of them.
TEST(StartupOptions, CheckOptionsSaysWhatFlxWouldSay) {
    struct check_case {
        std::vector<std::string> args;
        int code;
    };
    // The codes are FLX's own exit codes: 4 for /zz is the ERROR(04) of an unknown parameter. In
    // the last row the bad /c=0 stands between two valid options and still decides the result, 9.
    const check_case cases[] = {
        {{"/b=115200", "/q"}, 0}, {{"/a=3E8", "/i=4"}, 0}, {{"/zz"}, 4},      {{"/a=3G8"}, 5},
        {{"/a"}, 6},              {{"/b=12345"}, 7},        {{"/c=9"}, 9},    {{"/i=6"}, 11},
        {{"/a=12"}, 33},          {{"/b=57600", "/c=0", "/q"}, 9},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> check{"--check-options"};
        check.insert(check.end(), c.args.begin(), c.args.end());
        flxtest::flx_run r = flxtest::run_flx(check);
        EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // Accepted options give no message, so there is nothing to compare with a run of FLX.
        if (c.code == 0) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        std::vector<std::string> run{"/p"};
        run.insert(run.end(), c.args.begin(), c.args.end());
        flxtest::flx_run flx = flxtest::run_flx(run);
        EXPECT_EQ(flx.exit_code, c.code);
        // With an empty message the search below would look for a bare CR LF and could pass
        // without comparing anything, so the test stops here.
        ASSERT_NE(r.out, "");
        // Drops the final line feed, because the check ends its line with LF and FLX with CR LF:
        // "text\n" is looked for as "text\r\n".
        std::string said = r.out.substr(0, r.out.size() - 1);
        EXPECT_NE(flx.out.find(said + "\r\n"), std::string::npos) << "FLX's own words: " << said << "\n" << flx.out;
    }
    // /? is answered with FLX's exit code 3, but the usage itself is not printed: standard output
    // stays empty and the explanation goes to standard error.
    flxtest::flx_run usage = flxtest::run_flx({"--check-options", "/b=57600", "/?"});
    EXPECT_EQ(usage.exit_code, 3);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("/? shows FLX's usage or credits and ends its run"), std::string::npos) << usage.err;
    // /a is read as hexadecimal, so 300 means base 0x300. The value is well formed, and the
    // refusal comes from the emulated PC with 250, not from FLX's rules.
    flxtest::flx_run far = flxtest::run_flx({"--check-options", "--port", "none", "/a=300"});
    EXPECT_EQ(far.exit_code, 250) << "the emulated PC has no port at 0x300";
    EXPECT_NE(far.err.find("base 0x300"), std::string::npos) << far.err;
}

// The list is compared with that of another run instead of a fixed text, so the test holds
// whatever ports are listed, provided they stay the same between the two runs. The note about the
// ignored option goes to standard error, which leaves standard output the same in both.
TEST(StartupOptions, ListPortsTakesOtherOptionsAndRunsNothing) {
    flxtest::flx_run alone = flxtest::run_flx({"--list-ports"});
    flxtest::flx_run with = flxtest::run_flx({"--list-ports", "/p"});
    EXPECT_EQ(alone.exit_code, 0);
    EXPECT_EQ(with.exit_code, 0);
    EXPECT_EQ(with.out, alone.out);
    EXPECT_NE(with.err.find("--list-ports only lists the ports: FLX was not run"), std::string::npos) << with.err;
}

}  // namespace
