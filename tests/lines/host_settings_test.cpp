// The emulated PC's settings as read before the start (read_host_settings),
// from tables of strings: where each port's line comes from (FLX_COMn,
// --port on the port FLX's options select, the defaults), the limits and
// costs, and what is refused with the forms that would be right.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bios_dos/command_tail.h"
#include "wiring/flx_port_options.h"
#include "wiring/host_settings.h"

namespace {

using vars = std::map<std::string, std::string>;
using args = std::vector<std::string>;

// One row of the port table: the environment and arguments that go into read_host_settings, and
// what must come out. The rows are brace-initialized in member order, so a new member belongs at
// the end or in every row.
struct lines_case {
    const char* name;
    vars e;
    // Arguments without a program name in front: the first element is already an option.
    args a;
    // The kind on COM1 .. COM4, and "+" after it when named (FLX_COMn or --port).
    std::vector<std::string> kinds;
    // True in the rows where COM2 ends as an unnamed "none"; false where the default simulator or
    // a named line sits there.
    bool com2_left_empty;
    // Zero-based, so /c=3 gives 2. It is -1 when the selected base belongs to none of the four
    // ports, as after /a=1E.
    int flx_port;
};

// Folds two facts into one string, so that a default and a named line of the same kind differ: the
// simulator COM2 has by default reads "sim", while FLX_COM2=sim reads "sim+". The kind is
// dereferenced unchecked, so a successful read must have set it for all four ports.
std::string kind_of(const host::host_settings& s, int i) {
    return std::string(s.lines[i].kind->form->name) + (s.named_by[i].empty() ? "" : "+");
}

class HostSettingsLines : public testing::TestWithParam<lines_case> {};

// Runs one row through read_host_settings and compares all four ports, not just the named one, so
// that a line landing on a second port or a default left behind also fails.
TEST_P(HostSettingsLines, PutEachLineWhereItIsNamed) {
    const lines_case& c = GetParam();
    host::host_settings s;
    std::string why;
    // An assertion rather than an expectation: the checks below follow pointers in s that a
    // refused read need not have set.
    ASSERT_TRUE(host::read_host_settings({c.a, c.e}, s, why)) << why;
    // c.kinds is indexed without a bounds check, so a row must list exactly four kinds, "none"
    // included.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kind_of(s, i), c.kinds[i]) << "COM" << i + 1;
    EXPECT_EQ(s.com2_left_empty, c.com2_left_empty);
    EXPECT_EQ(s.flx_port, c.flx_port);
}

// The rows follow the selected base as the options are read in turn. In port_a_after_c, /c=1
// selects 0x3F8 and /a=2e8 then replaces it, so the device lands on COM4, index 3. In
// port_i_keeps_base, /i=2 changes the interrupt but not the base, so COM3 stays. The lambda turns
// the name member into the test's name, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, HostSettingsLines,
    testing::Values(
        lines_case{"nothing_named", {}, {}, {"none", "sim", "none", "none"}, false, 1},
        // A real line named anywhere takes the simulated modem off COM2.
        lines_case{"device_on_com1", {{"FLX_COM1", "/dev/ttyUSB0"}}, {}, {"device+", "none", "none", "none"}, true, 1},
        lines_case{"tcp_on_com3", {{"FLX_COM3", "tcp:h:7"}}, {"/c=3"}, {"none", "none", "tcp+", "none"}, true, 2},
        lines_case{"com2_named_too", {{"FLX_COM1", "/dev/ttyUSB0"}, {"FLX_COM2", "sim"}}, {},
                   {"device+", "sim+", "none", "none"}, false, 1},
        lines_case{"a_second_simulator", {{"FLX_COM3", "sim"}}, {"/c=3"}, {"none", "sim", "sim+", "none"}, false, 2},
        // --port goes where FLX's options look, the last option winning.
        lines_case{"port_default", {}, {"--port", "/dev/ttyUSB0"}, {"none", "device+", "none", "none"}, false, 1},
        lines_case{"port_c1", {}, {"--port", "/dev/ttyUSB0", "/c=1"}, {"device+", "none", "none", "none"}, true, 0},
        lines_case{"port_after_options", {}, {"/q", "/c=4", "--port=/dev/ttyS0"},
                   {"none", "none", "none", "device+"}, true, 3},
        lines_case{"port_last_c_wins", {}, {"--port", "/dev/x", "/c=1", "/c=3"}, {"none", "none", "device+", "none"},
                   true, 2},
        lines_case{"port_a_after_c", {}, {"--port", "/dev/x", "/c=1", "/a=2e8"}, {"none", "none", "none", "device+"},
                   true, 3},
        lines_case{"port_c_after_a", {}, {"--port", "/dev/x", "/a=3E8", "/c=2"}, {"none", "device+", "none", "none"},
                   false, 1},
        lines_case{"port_i_keeps_base", {}, {"--port", "/dev/x", "/c=3", "/i=2"}, {"none", "none", "device+", "none"},
                   true, 2},
        lines_case{"port_sim_fault", {}, {"--port", "sim:silent", "/c=4"}, {"none", "none", "none", "sim-fault+"},
                   true, 3},
        lines_case{"port_and_another_com", {{"FLX_COM4", "sim"}}, {"--port", "tcp:h:7", "/c=1"},
                   {"tcp+", "none", "none", "sim+"}, true, 0},
        // The options stop before the port is opened (an error, /?): the
        // line goes where the pass stood, or nowhere.
        lines_case{"port_options_stop", {}, {"--port", "/dev/x", "/c=1", "/x"}, {"device+", "none", "none", "none"},
                   true, 0},
        lines_case{"port_options_stop_off_ports", {}, {"--port", "/dev/x", "/a=1E", "/?"},
                   {"none", "none", "none", "none"}, true, -1}),
    [](const testing::TestParamInfo<lines_case>& i) { return std::string(i.param.name); });

struct refused_case {
    const char* name;
    vars e;
    args a;
    // A part of the message, not the whole: enough to show which setting was refused and which
    // hint came with it, while the rest of the wording can change.
    const char* says;
};

class HostSettingsRefused : public testing::TestWithParam<refused_case> {};

// Checks both halves of a refusal: the false return, and a message that contains the row's text.
// The whole message is printed when the text is not found.
TEST_P(HostSettingsRefused, SayWhatWouldBeRight) {
    const refused_case& c = GetParam();
    host::host_settings s;
    std::string why;
    EXPECT_FALSE(host::read_host_settings({c.a, c.e}, s, why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
}

// Some rows are refused for a combination, not a value. FLX_COM2=none conflicts with --port
// because naming the port is enough, even to leave it empty; FLX_PACING=max is a valid word but
// not with a device line. Values such as "nan", "1e300" and " 5", which strtod would take, are
// refused as time limits. In long_tail, args(30, "/q/q") is the count constructor: 30 times 4 is
// 120 characters, under 126, so it is the separating blanks that take the tail over the limit.
INSTANTIATE_TEST_SUITE_P(
    Malformed, HostSettingsRefused,
    testing::Values(
        refused_case{"empty_com", {{"FLX_COM2", ""}}, {}, "FLX_COM2 is set but empty; the line can be \"none\""},
        refused_case{"empty_com1", {{"FLX_COM1", ""}}, {}, "FLX_COM1 is set but empty"},
        refused_case{"bad_com", {{"FLX_COM3", "modem"}}, {}, "FLX_COM3=modem: the line can be"},
        refused_case{"bad_sim_fault", {{"FLX_COM1", "sim:nope"}}, {}, "FLX_COM1=sim:nope: the simulated modem has no"},
        refused_case{"port_missing", {}, {"--port"}, "--port needs a line"},
        refused_case{"port_empty", {}, {"--port", ""}, "--port : the line can be"},
        refused_case{"port_bad", {}, {"--port=modem"}, "--port modem: the line can be"},
        refused_case{"port_twice", {}, {"--port", "/dev/a", "--port", "/dev/b"}, "--port is given twice"},
        refused_case{"port_below_0x100", {}, {"--port", "/dev/x", "/a=1E"},
                     "FLX's options select the base 0x1E, where none of the emulated PC's ports is"},
        refused_case{"port_off_ports", {}, {"--port", "/dev/x", "/c=2", "/a=3E9"}, "base 0x3E9"},
        refused_case{"port_wide_base", {}, {"--port", "/dev/x", "/a=123456789"}, "base 0xFFFF"},
        refused_case{"port_and_com_same_port", {{"FLX_COM1", "sim"}}, {"--port", "/dev/x", "/c=1"},
                     "--port puts the line on COM1 (FLX's port), which FLX_COM1 also names"},
        refused_case{"port_and_com2_default", {{"FLX_COM2", "none"}}, {"--port", "/dev/x"},
                     "which FLX_COM2 also names"},
        refused_case{"dash_h", {}, {"-h"}, "-h: the emulated PC's options begin with --; flx --help"},
        refused_case{"unknown_option", {}, {"/q", "--verbose"}, "--verbose: no such option of the emulated PC"},
        refused_case{"time_negative", {{"FLX_TIME_LIMIT", "-1"}}, {}, "FLX_TIME_LIMIT=-1: it is the virtual seconds"},
        refused_case{"time_word", {{"FLX_TIME_LIMIT", "banana"}}, {}, "written as 30 or 2.5"},
        refused_case{"time_nan", {{"FLX_TIME_LIMIT", "nan"}}, {}, "FLX_TIME_LIMIT=nan"},
        refused_case{"time_inf", {{"FLX_TIME_LIMIT", "inf"}}, {}, "FLX_TIME_LIMIT=inf"},
        refused_case{"time_huge", {{"FLX_TIME_LIMIT", "1e300"}}, {}, "FLX_TIME_LIMIT=1e300"},
        refused_case{"time_too_long", {{"FLX_TIME_LIMIT", "1000000001"}}, {}, "at most 1000000000"},
        refused_case{"time_dot", {{"FLX_TIME_LIMIT", "."}}, {}, "FLX_TIME_LIMIT=."},
        refused_case{"time_blank", {{"FLX_TIME_LIMIT", " 5"}}, {}, "FLX_TIME_LIMIT= 5"},
        refused_case{"wall_word", {{"FLX_WALL_LIMIT", "banana"}}, {}, "FLX_WALL_LIMIT=banana: it is the wall-clock"},
        refused_case{"wall_fraction", {{"FLX_WALL_LIMIT", "2.5"}}, {}, "a whole number such as 60"},
        refused_case{"wall_negative", {{"FLX_WALL_LIMIT", "-3"}}, {}, "FLX_WALL_LIMIT=-3"},
        refused_case{"wall_huge", {{"FLX_WALL_LIMIT", "99999999999"}}, {}, "at most 1000000000"},
        refused_case{"cost_word", {{"FLX_COST", "xyz"}}, {}, "FLX_COST=xyz: it can be standard, slow or fast"},
        refused_case{"pacing_word", {{"FLX_PACING", "fast"}}, {}, "FLX_PACING=fast: it can be \"real\" or \"max\""},
        refused_case{"pacing_max_real_line", {{"FLX_PACING", "max"}}, {"--port", "/dev/x"}, "FLX_PACING=max: a line"},
        refused_case{"xoff_word", {{"FLX_EVENTS_XOFF_MS", "lots"}}, {},
                     "FLX_EVENTS_XOFF_MS=lots: it is the milliseconds a pause behind XOFF lasts"},
        refused_case{"xoff_units", {{"FLX_EVENTS_XOFF_MS", "50ms"}}, {}, "written as 100 or 12.5 (more than 0"},
        refused_case{"xoff_zero", {{"FLX_EVENTS_XOFF_MS", "0"}}, {}, "FLX_EVENTS_XOFF_MS=0"},
        refused_case{"xoff_negative", {{"FLX_EVENTS_XOFF_MS", "-5"}}, {}, "FLX_EVENTS_XOFF_MS=-5"},
        refused_case{"xoff_exponent", {{"FLX_EVENTS_XOFF_MS", "1e3"}}, {}, "FLX_EVENTS_XOFF_MS=1e3"},
        refused_case{"xoff_huge", {{"FLX_EVENTS_XOFF_MS", "1000000001"}}, {}, "at most 1000000000"},
        refused_case{"modem_fault", {{"FLX_MODEM", "nope"}}, {}, "FLX_MODEM=nope: no such fault"},
        refused_case{"modem_set", {{"FLX_MODEM_SET", "nope=1"}}, {}, "FLX_MODEM_SET: "},
        refused_case{"modem_set_sim_fault", {{"FLX_COM2", "sim:silent"}, {"FLX_MODEM_SET", "nope=1"}}, {},
                     "FLX_MODEM_SET: "},
        refused_case{"long_tail", {}, args(30, "/q/q"), "DOS passes a program at most 126"}),
    [](const testing::TestParamInfo<refused_case>& i) { return std::string(i.param.name); });

// Reads valid limits and compares them in the units the settings hold: nanoseconds for the virtual
// time and the XOFF pause, whole seconds for the wall clock.
TEST(HostSettings, LimitsAndCostsReadAsWritten) {
    struct limit_case {
        vars e;
        host::nanos time_limit;
        unsigned wall_limit;
        // The initializer lets rows that do not set FLX_EVENTS_XOFF_MS leave this out and still
        // expect 0.
        host::nanos events_xoff = 0;
    };
    // Seconds are scaled by 1'000'000'000 and milliseconds by 1'000'000, so "2.5" seconds is
    // 2'500'000'000 and ".001" ms is 1'000. The largest limit, 1000000000 seconds, is included in
    // the range and gives 10^18 ns, which still fits a signed 64-bit integer. A "0" is accepted
    // for both limits, though it is refused for the XOFF pause.
    const limit_case cases[] = {
        {{}, 0, 0},
        {{{"FLX_TIME_LIMIT", ""}, {"FLX_WALL_LIMIT", ""}, {"FLX_EVENTS_XOFF_MS", ""}}, 0, 0},  // empty: not set
        {{{"FLX_TIME_LIMIT", "0"}, {"FLX_WALL_LIMIT", "0"}}, 0, 0},
        {{{"FLX_TIME_LIMIT", "30"}, {"FLX_WALL_LIMIT", "60"}}, 30'000'000'000, 60},
        {{{"FLX_TIME_LIMIT", "2.5"}}, 2'500'000'000, 0},
        {{{"FLX_TIME_LIMIT", ".25"}}, 250'000'000, 0},
        {{{"FLX_TIME_LIMIT", "3600."}}, 3'600'000'000'000, 0},
        {{{"FLX_TIME_LIMIT", "1000000000"}, {"FLX_WALL_LIMIT", "1000000000"}}, 1'000'000'000'000'000'000,
         1'000'000'000},
        {{{"FLX_EVENTS_XOFF_MS", "250"}}, 0, 0, 250'000'000},
        {{{"FLX_EVENTS_XOFF_MS", "12.5"}}, 0, 0, 12'500'000},
        {{{"FLX_EVENTS_XOFF_MS", ".001"}}, 0, 0, 1'000},
    };
    for (const limit_case& c : cases) {
        // Fresh settings for each row, so that a value read for one row cannot satisfy the next.
        host::host_settings s;
        std::string why;
        ASSERT_TRUE(host::read_host_settings({{}, c.e}, s, why)) << why;
        EXPECT_EQ(s.time_limit, c.time_limit);
        EXPECT_EQ(s.wall_limit_seconds, c.wall_limit);
        EXPECT_EQ(s.events_xoff, c.events_xoff);
    }
    for (const char* cost : {"standard", "slow", "fast"}) {
        host::host_settings s;
        std::string why;
        ASSERT_TRUE(host::read_host_settings({{}, {{"FLX_COST", cost}}}, s, why)) << why;
        // The expected cost comes from the named model itself, so retuning a model does not break
        // this test.
        EXPECT_EQ(s.costs.payload_byte, host::cost_model::named(cost)->payload_byte) << cost;
    }
}

// A refused run still writes its report: FLX_REPORT is read first.
TEST(HostSettings, TheReportIsKnownEvenWhenARunIsRefused) {
    host::host_settings s;
    std::string why;
    // Both the option and FLX_COST are wrong here, so the report's path must be stored before
    // either is refused, and s must keep it although the call returns false.
    EXPECT_FALSE(host::read_host_settings({{"--bogus"}, {{"FLX_REPORT", "r.txt"}, {"FLX_COST", "xyz"}}}, s, why));
    EXPECT_EQ(s.report, "r.txt");
}

TEST(HostSettings, WhatReachesTheProgramIsWhatDosPasses) {
    host::host_settings s;
    std::string why;
    ASSERT_TRUE(host::read_host_settings({{"--port", "sim", "/q\t/p", "/b=115200"}, {}}, s, why)) << why;
    // --port and its value are taken out, and the tab inside one argument separates two: "/q\t/p"
    // arrives as "/q" and "/p", as a program splitting its DOS command tail would see them.
    EXPECT_EQ(s.flx_args, (args{"/q", "/p", "/b=115200"}));
    for (const char* option : {"--help", "--version"}) {
        // FLX_COST=xyz refuses a normal run, but asking for help or the version must succeed in
        // spite of it.
        ASSERT_TRUE(host::read_host_settings({{option, "/q"}, {{"FLX_COST", "xyz"}}}, s, why)) << option;
        EXPECT_NE(s.what, host::host_settings::action::run);
    }
}

// The port FLX's options select, by the program's own rules.
TEST(FlxPortOptions, FollowTheProgramsRules) {
    struct port_case {
        args a;
        std::uint16_t base;
        int irq;
        // Set when the options end the pass early. The base and interrupt then keep what was
        // selected up to that point, and later options have no effect.
        bool stopped;
    };
    // /c sets base and interrupt together, /a the base alone and /i the interrupt alone, so order
    // matters: /i=7 before /c=1 ends with 4, after it with 7. One digit of /c counts, so /c=12 is
    // COM1. A base of 12345 keeps its low 16 bits, 0x2345, but 123456789 gives 0xFFFF, not 0x6789.
    // An empty /a= changes nothing, while /a without "=" stops the pass.
    const port_case cases[] = {
        {{}, 0x2F8, 3, false},
        {{"/c=1"}, 0x3F8, 4, false},
        {{"/C=3"}, 0x3E8, 4, false},
        {{"/c=12"}, 0x3F8, 4, false},
        {{"/i=7", "/c=1"}, 0x3F8, 4, false},
        {{"/c=1", "/i=7"}, 0x3F8, 7, false},
        {{"/a=3E8", "/c=2"}, 0x2F8, 3, false},
        {{"/c=2", "/a=3e8"}, 0x3E8, 3, false},
        {{"/a=12345"}, 0x2345, 3, false},
        {{"/a=123456789"}, 0xFFFF, 3, false},
        {{"/a="}, 0x2F8, 3, false},
        {{"/q", "/p", "/b=115200", "/quiet", "/c=4"}, 0x2E8, 3, false},
        {{"/c=1", "/b=2400", "/c=3"}, 0x3F8, 4, true},
        {{"/c=1", "/c=5"}, 0x3F8, 4, true},
        {{"/c1"}, 0x2F8, 3, true},
        {{"/i=6"}, 0x2F8, 3, true},
        {{"/a=0x3E8"}, 0x2F8, 3, true},
        {{"/a"}, 0x2F8, 3, true},
        {{"c=1"}, 0x2F8, 3, true},
        {{"/"}, 0x2F8, 3, true},
        {{"/?", "/c=1"}, 0x2F8, 3, true},
        {{"/nvk", "/c=1"}, 0x2F8, 3, true},
    };
    for (const port_case& c : cases) {
        std::string label;
        for (const std::string& x : c.a) label += x + " ";
        // The rows have no names, so the joined options identify the failing one.
        SCOPED_TRACE(label);
        host::flx_port_options p = host::flx_port_from(c.a);
        EXPECT_EQ(p.base, c.base);
        EXPECT_EQ(p.irq, c.irq);
        EXPECT_EQ(p.stopped, c.stopped);
    }
}

}  // namespace
