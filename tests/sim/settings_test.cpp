// The simulated modem's settings as the environment gives them, and its
// fault names.
#include <gtest/gtest.h>

#include "settings.h"

namespace {

using sim::ticks;

// Each text goes through assign as a verdict_delay entry and is compared in nanoseconds. A bare
// number counts tick periods, with decimals allowed: "107.5" must equal ticks(1075, 10), which is
// 1075 tenths of a tick.
TEST(SimSettings, DurationsAreTickPeriodsOrCarryTheirUnit) {
    struct duration_case {
        const char* text;
        host::nanos value;
    };
    const duration_case cases[] = {
        {"110", ticks(110)},
        {"107.5", ticks(1075, 10)},
        {"0.001", ticks(1, 1000)},
        {"2ms", 2000000},
        {"130us", 130000},
        {"17ns", 17},
        {"0", 0},
    };
    // The settings object is new for each case, so a value left by the one before cannot make a
    // failed assign look right.
    for (const duration_case& c : cases) {
        sim::settings s;
        EXPECT_EQ(s.assign(std::string("verdict_delay=") + c.text), "") << c.text;
        EXPECT_EQ(s.verdict_delay, c.value) << c.text;
    }
    EXPECT_EQ(ticks(1), 54925401) << "65536 / 1193182 s, rounded down";
}

// assign answers with an empty string when the whole list was taken, and otherwise with the
// message to show.
TEST(SimSettings, ListsSetSeveralAndWrongOnesSayWhat) {
    sim::settings s;
    // buffer_size is part of this list because xoff_at is checked against it: 400 fits in 512,
    // while the xoff_at=300 case below is refused with the default size.
    EXPECT_EQ(s.assign("platform=5,country=0,buffer_size=512,xoff_at=400,fault=bad-crc,fault_in=code"), "");
    EXPECT_EQ(s.platform, 5);
    EXPECT_EQ(s.country, 0);
    EXPECT_EQ(s.xoff_at, 400);
    EXPECT_EQ(s.what, sim::fault::bad_crc);
    EXPECT_EQ(s.fault_in, sim::stage_scope::code);
    struct bad_case {
        const char* list;
        const char* says;
    };
    const bad_case cases[] = {
        {"platform=256", "setting platform: bad value '256'"},
        {"erase_time=1.5s", "setting erase_time: bad value '1.5s'"},
        {"erase_time=-1", "setting erase_time: bad value '-1'"},
        {"fault=loud", "setting fault: bad value 'loud'"},
        {"speed=9", "no setting named 'speed'"},
        {"xon_at", "setting 'xon_at': no '='"},
        {"xoff_at=300", "xoff_at must be 1 to buffer_size"},
        {"id_bytes=5", "id_bytes must be 0 to 4"},
    };
    // The messages are compared whole, so a change of wording in assign has to be made in the
    // table too.
    for (const bad_case& c : cases) {
        sim::settings t;
        EXPECT_EQ(t.assign(c.list), c.says);
    }
}

// The names are checked in both directions, and each must also occur in the text of fault_names().
TEST(SimSettings, EveryFaultNameReadsBackAsItsFault) {
    for (const sim::fault_info& f : sim::fault_list()) {
        EXPECT_EQ(sim::parse_fault(f.name), f.value) << f.name;
        EXPECT_STREQ(sim::fault_name(f.value), f.name);
        EXPECT_NE(sim::fault_names().find(f.name), std::string::npos);
    }
    EXPECT_FALSE(sim::parse_fault("bad_crc")) << "names are kebab-case";
}

}  // namespace
