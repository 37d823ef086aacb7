// The simulated modem plugged into the flx program: what FLX_COM2, FLX_MODEM
// and FLX_MODEM_SET choose, what is refused before the start, and how the
// report tells the run's ending and the modem's account.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "run_flx.h"

namespace {

using flxtest::flx_run;
using flxtest::run_flx;
using env = std::map<std::string, std::string>;

// Puts the environment before the keys, since nearly every case here sets variables and few need
// typed input.
flx_run run(const std::vector<std::string>& args, const env& e, const std::string& keys = "") {
    return run_flx(args, keys, flxtest::flx_binary(), "", e);
}

TEST(FlxCom2, SettingsThatCannotBeMetAreRefusedBeforeTheStart) {
    struct refused_case {
        env e;
        const char* says;
    };
    // Each row has one bad variable and a piece of the message that must name it. The `xon_at` row
    // is a number that reads well but breaks a rule between two settings.
    const refused_case cases[] = {
        {{{"FLX_MODEM", "bogus"}}, "none silent no-ack probe-echo"},
        {{{"FLX_MODEM_SET", "verdict_delay=abc"}}, "verdict_delay"},
        {{{"FLX_MODEM_SET", "no_such=1"}}, "no setting named 'no_such'"},
        {{{"FLX_MODEM_SET", "xon_at=200"}}, "xon_at must be below xoff_at"},
        {{{"FLX_COM2", "tcp"}}, "FLX_COM2=tcp"},
        {{{"FLX_PACING", "slow"}}, "FLX_PACING=slow"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.says);
        flx_run r = run({"/p"}, c.e);
        // A refusal has an exit code and an ending of its own, so it cannot be mistaken for a
        // result of the program.
        EXPECT_EQ(r.exit_code, 250);
        EXPECT_EQ(r.report.fields["ending"], "refused");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "the program did not start";
    }
}

TEST(FlxCom2, TheLineOnCom2AndTheEndingAreReported) {
    struct line_case {
        env e;
        std::vector<std::string> args;
        std::string keys;
        int exit_code;
        const char* ending;
        bool simulated;
        const char* handshakes;
    };
    // The handshake count shows how far a run got: 2 for both stages, 1 when the loader's verdict
    // came too late, 0 when the modem never answered or the program ended before calling it. The
    // row without a modem has no count to compare, hence the null.
    const line_case cases[] = {
        {{}, {"/p", "/q"}, "", 0, "program", true, "2"},
        {{{"FLX_COM2", "sim"}, {"FLX_MODEM", "silent"}}, {"/p", "/q"}, "", 15, "program", true, "0"},
        {{{"FLX_COM2", "none"}}, {"/p", "/q"}, "", 15, "program", false, nullptr},
        // A setting moved past the system's 108-tick verdict limit.
        {{{"FLX_MODEM_SET", "verdict_delay=110"}}, {"/p", "/q"}, "", 13, "program", true, "1"},
        {{{"FLX_MODEM", "silent"}, {"FLX_TIME_LIMIT", "2"}}, {"/p", "/q"}, "", 254, "time-limit", true, "0"},
        {{}, {}, "", 255, "no-keys", true, "0"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.ending + std::string(" ") + std::to_string(c.exit_code));
        flx_run r = run(c.args, c.e, c.keys);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.report.fields["ending"], c.ending);
        std::size_t said = r.err.find("COM2: simulated modem\n");
        EXPECT_EQ(said != std::string::npos, c.simulated) << r.err;
        if (c.simulated) {
            // Searching on from one past the first hit finds a second announcement, if there is
            // one.
            EXPECT_EQ(r.err.find("COM2:", said + 1), std::string::npos) << "said once";
            EXPECT_EQ(r.report.fields["modem_handshakes"], c.handshakes);
        } else {
            EXPECT_EQ(r.report.fields.count("modem_flash"), 0u);
        }
    }
}

TEST(FlxCom2, FaultNamedInTheEnvironmentActs) {
    flx_run r = run({"/p", "/q"}, {{"FLX_MODEM", "lie"}});
    // The program succeeds because it knows only the good verdict; the damage shows in the modem's
    // account alone.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.report.fields["modem_fault"], "lie");
    EXPECT_EQ(r.report.fields["modem_flash"], "differs");
    r = run({"/p", "/q"}, {{"FLX_MODEM", "bad-crc"}, {"FLX_MODEM_SET", "fault_in=code"}});
    EXPECT_EQ(r.exit_code, 25);
    // `rfind` at position 0 tests how the text begins. 6187 is the size of the loader image that
    // the program sends, so this number must follow when that image changes size.
    EXPECT_EQ(r.report.fields["modem_loader"].rfind("bytes 6187 ", 0), 0u) << r.report.fields["modem_loader"];
    EXPECT_NE(r.report.fields["modem_code"].find("verdict 25 image differs"), std::string::npos)
        << r.report.fields["modem_code"];
}

}  // namespace
