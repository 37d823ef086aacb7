// Whole downloads whose every step is pinned: for each run of the table,
// digests of the interrupts the emulated PC took (vector, virtual time,
// platform call; FLX_INTERRUPT_LOG), of the report (FLX_REPORT) and of the
// wire trace without its wall-time column (FLX_TRACE) must equal those in
// exactness_digests.txt. Work on the emulated PC's speed must leave them
// where they are; a change of what FLX or the simulated modem does moves
// them, and then they are recorded again from the build that has it:
//
//   FLX_RECORD_DIGESTS=1 ctest --test-dir build -R Exactness
//
// (each row rewrites its own line of the file). A whole download with
// every interrupt point forced onto its slow path (FLX_SLOW_INTERRUPT_POINTS)
// takes the same interrupts at the same times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "run_flx.h"

namespace {

struct exact_run {
    const char* name;
    const char* rate;
    const char* fault;  // FLX_MODEM, "" for none
    const char* set;    // FLX_MODEM_SET, "" for none
};

// gtest names a row by its name alone.
void PrintTo(const exact_run& r, std::ostream* os) { *os << r.name; }

// verdict-early acts 98 bytes before the end of the code stream (319,998 bytes).
// tick_while_interrupts_off: an acknowledgement this late puts a timer tick
// inside the change of divisor that follows it in each handshake, while
// interrupts are off; the tick is taken at the STI that ends it (the
// interrupt flag set with a request waiting: machine::set_if). A change of
// FLX's timing may move the tick out of that window (a few microseconds):
// see that the row still takes it when its digests are recorded again.
const exact_run runs[] = {
    {"b9600", "9600", "", ""},
    {"b19200", "19200", "", ""},
    {"b38400", "38400", "", ""},
    {"b57600", "57600", "", ""},
    {"b115200", "115200", "", ""},
    {"b115200_heavy_xoff", "115200", "", "buffer_size=64,xoff_at=40,xon_at=8,write_time=200us"},
    {"noise", "57600", "noise", "fault_in=code"},
    {"verdict_early_near_end", "115200", "verdict-early", "fault_in=code,fault_after=319900"},
    {"bad_crc", "57600", "bad-crc", ""},
    {"tick_while_interrupts_off", "115200", "", "ack_delay=53898us"},
};

// FNV-1a, 64 bits.
struct digest {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::uint64_t lines = 0;
    void add(const std::string& s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        ++lines;
    }
    std::string text() const {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%016llx/%llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(lines));
        return buf;
    }
};

// A trace line without its second column (the wall time); comments as they are.
std::string without_wall_time(const std::string& line) {
    if (line.empty() || line[0] == '#') return line;
    std::size_t a = line.find_first_not_of(' ');
    std::size_t b = line.find(' ', a);          // end of the virtual time
    std::size_t c = line.find_first_not_of(' ', b);
    std::size_t d = line.find(' ', c);          // end of the wall time
    if (d == std::string::npos) return line;
    return line.substr(0, b) + line.substr(d);
}

digest file_digest(const std::string& path, bool trace = false) {
    digest d;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) d.add(trace ? without_wall_time(line) : line);
    return d;
}

struct digests {
    std::string interrupts, report, trace;
    int exit_code = -1;
    std::string line() const {
        return "exit " + std::to_string(exit_code) + " interrupts " + interrupts + " report " + report +
               " trace " + trace;
    }
};

digests whole_run(const exact_run& r, bool slow_points) {
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/nvk.cfg") << "AT&F\r\n";
    std::map<std::string, std::string> env{
        {"FLX_REPORT", dir + "/report"},       {"FLX_TRACE", dir + "/trace"},
        {"FLX_INTERRUPT_LOG", dir + "/interrupts"}, {"FLX_PACING", "max"},
        {"FLX_COST", "standard"},
    };
    if (*r.fault) env["FLX_MODEM"] = r.fault;
    if (*r.set) env["FLX_MODEM_SET"] = r.set;
    if (slow_points) env["FLX_SLOW_INTERRUPT_POINTS"] = "1";
    flxtest::flx_run run = flxtest::run_flx({"/q", std::string("/b=") + r.rate}, "", flxtest::flx_binary(), dir, env);
    digests d;
    d.exit_code = run.exit_code;
    d.interrupts = file_digest(dir + "/interrupts").text();
    d.report = file_digest(dir + "/report").text();
    d.trace = file_digest(dir + "/trace", true).text();
    for (const char* f : {"nvk.cfg", "report", "trace", "interrupts"}) ::unlink((dir + "/" + f).c_str());
    ::rmdir(dir.c_str());
    return d;
}

std::string digest_file() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "exactness_digests.txt";
}

std::map<std::string, std::string> recorded() {
    std::map<std::string, std::string> rows;
    std::ifstream in(digest_file());
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto sp = line.find(' ');
        rows[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return rows;
}

bool recording() {
    const char* r = std::getenv("FLX_RECORD_DIGESTS");
    return r && *r && *r != '0';
}

// Rewrites the row `name` of the digest file, under a lock: the rows are
// recorded by tests that run side by side.
void record(const std::string& name, const std::string& value) {
    int fd = ::open(digest_file().c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << digest_file();
    ::flock(fd, LOCK_EX);
    auto rows = recorded();
    rows[name] = value;
    std::string text =
        "# Digests of whole runs (tests/host/exactness_test.cpp): FNV-1a 64 / lines of the interrupts taken,\n"
        "# the report and the wire trace without its wall time. Recorded with\n"
        "#   FLX_RECORD_DIGESTS=1 ctest --test-dir build -R Exactness\n";
    for (const auto& [k, v] : rows) text += k + " " + v + "\n";
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

class Exactness : public ::testing::TestWithParam<exact_run> {};

TEST_P(Exactness, WholeRunTakesTheRecordedSteps) {
    const exact_run& r = GetParam();
    digests d = whole_run(r, false);
    if (recording()) {
        record(r.name, d.line());
        return;
    }
    auto rows = recorded();
    ASSERT_TRUE(rows.count(r.name)) << "no digests recorded for " << r.name << " in " << digest_file();
    EXPECT_EQ(d.line(), rows[r.name]) << "the run " << r.name << " no longer takes the recorded steps";
}

INSTANTIATE_TEST_SUITE_P(Runs, Exactness, ::testing::ValuesIn(runs),
                         [](const ::testing::TestParamInfo<exact_run>& i) { return std::string(i.param.name); });

TEST(ExactnessSlowPath, EveryInterruptPointOnTheSlowPathTakesTheSameSteps) {
    const exact_run& r = runs[4];  // 115200: the most interrupts a second
    digests fast = whole_run(r, false);
    digests slow = whole_run(r, true);
    EXPECT_EQ(slow.line(), fast.line());
    EXPECT_EQ(fast.exit_code, 0);
    if (!recording()) {
        auto rows = recorded();
        EXPECT_EQ(slow.line(), rows[r.name]);
    }
}

}  // namespace
