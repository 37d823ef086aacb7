// --on-end: the row reaches the command in its environment alone (a value
// that a shell would run stays text), its failure is said, and a slow one
// holds no line back. --metrics: the file read by the Prometheus client's
// own parser, against the report of the same run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "json_lines.h"
#include "many_run.h"
#include "run_flx.h"

namespace {

using flxtest::run_many;

TEST(ManyOnEnd, TheRowInTheEnvironmentOnlyAndAFailureSaid) {
    std::string dir = flxtest::make_temp_dir();
    // A line whose value a shell would expand; it fails at once (no such device).
    const std::string odd = "odd=/dev/flx-$(touch " + dir + "/expanded)`touch " + dir + "/expanded`";
    const std::string cmd = "printf '%s|%s|%s|%s\\n' \"$FLX_MANY_LABEL\" \"$FLX_MANY_LINE\" \"$FLX_MANY_EXIT\" "
                            "\"$FLX_MANY_FLASHED\" > \"$FLX_MANY_FOLDER/row.txt\"; "
                            "printf '%s' \"$FLX_MANY_RECORD\" > \"$FLX_MANY_FOLDER/record.json\"; "
                            "[ \"$FLX_MANY_FLASHED\" = 1 ] || exit 3";
    flxtest::many_run r = run_many({"--yes", "--plain", "--work-dir", dir + "/w", "--on-end", cmd, "--report",
                                    dir + "/r.jsonl", "good=sim", odd, "--", "/b=115200"},
                                   dir);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/expanded")) << "a row's value was run by a shell";
    EXPECT_EQ(flxtest::read_file(dir + "/w/good/row.txt"), "good|sim|0|1\n");
    EXPECT_EQ(flxtest::read_file(dir + "/w/odd/row.txt"), "odd|" + odd.substr(4) + "|250|0\n");
    // The record as the report holds it (but for its time, taken apart).
    auto record = many::parse_json_object(flxtest::read_file(dir + "/w/good/record.json"));
    ASSERT_TRUE(record);
    auto report = flxtest::report_of(dir + "/r.jsonl");
    for (const auto& rec : report) {
        if (many::text_of(rec, "label") != "good") continue;
        for (const char* k : {"exit", "bytes_sent", "id", "image_sha256", "host"})
            EXPECT_EQ(many::text_of(*record, k) + std::to_string(many::number_of(*record, k)),
                      many::text_of(rec, k) + std::to_string(many::number_of(rec, k)))
                << k;
    }
    const std::string said = "odd: --on-end failed: exit 3 (its output: " + dir + "/w/odd/on-end.txt)";
    std::size_t first = r.out.find(said), table = r.out.find("label  line");
    EXPECT_LT(first, table) << "said as it happened: " << r.out;
    EXPECT_NE(r.out.find(said, table), std::string::npos) << "and again after the table: " << r.out;
    EXPECT_EQ(r.out.find("good: --on-end failed"), std::string::npos) << r.out;
}

// The descriptors above 2 that `ls -l /proc/self/fd` listed (its own
// listing of the folder left out).
std::set<std::string> descriptors_in(const std::string& listing) {
    std::set<std::string> fds;
    std::istringstream rows(listing);
    for (std::string row; std::getline(rows, row);) {
        std::size_t arrow = row.find(" -> ");
        if (arrow == std::string::npos || row.compare(arrow + 4, 6, "/proc/") == 0) continue;
        std::size_t name = row.rfind(' ', arrow - 1) + 1;
        std::string fd = row.substr(name, arrow - name);
        if (fd != "0" && fd != "1" && fd != "2") fds.insert(fd + " -> " + row.substr(arrow + 4));
    }
    return fds;
}

// The command gets the open-file limit flx-many found, not the one its runs
// raise it to, and holds no descriptor of flx-many's making: only those
// flx-many itself was started with.
TEST(ManyOnEnd, TheFileLimitAsFoundAndNoStrayDescriptors) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit of open files leaves no room to raise one of 256";
    std::string dir = flxtest::make_temp_dir();
    const std::string cmd = "ulimit -Sn > limit.txt; exec ls -l /proc/self/fd > fds.txt";
    flxtest::many_run r = flxtest::run_many_program(
        "/bin/sh",
        {"-c", "ulimit -Sn 256 && ls -l /proc/self/fd > fds.txt && exec \"$0\" \"$@\"", FLX_MANY_PATH, "--yes",
         "--plain", "--work-dir", dir + "/w", "--on-end", cmd, "a=sim", "--", "/b=115200"},
        dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(flxtest::read_file(dir + "/w/a/limit.txt"), "256\n");
    EXPECT_EQ(descriptors_in(flxtest::read_file(dir + "/w/a/fds.txt")),
              descriptors_in(flxtest::read_file(dir + "/fds.txt")));
}

// One line at a time; the first line's command takes seconds, and the next
// line is flashed meanwhile; the end of the run waits for it.
TEST(ManyOnEnd, ASlowCommandHoldsNoLineBack) {
    std::string dir = flxtest::make_temp_dir();
    bool second_done_while_first_command_ran = false;
    const std::string cmd = "[ \"$FLX_MANY_LABEL\" = a ] && sleep 4; touch \"$FLX_MANY_FOLDER/on-end-done\"";
    flxtest::many_run r = run_many({"--yes", "--plain", "--jobs", "1", "--work-dir", dir + "/w", "--on-end", cmd,
                                    "a=sim", "b=sim", "--", "/b=115200"},
                                   dir, {}, [&](const std::string& out, int) {
                                       if (!second_done_while_first_command_ran && out.find("b: done: exit 0") != std::string::npos)
                                           second_done_while_first_command_ran = !std::filesystem::exists(dir + "/w/a/on-end-done");
                                       return 0;
                                   });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(second_done_while_first_command_ran) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/w/a/on-end-done")) << "the run waited for it: " << r.out;
    EXPECT_NE(r.out.find("waiting for the --on-end commands still running"), std::string::npos) << r.out;
}

// The metrics of a mixed run, parsed by prometheus_client's own parser,
// agree with the run's report; nothing else is left in the folder.
TEST(ManyMetrics, ReadByThePrometheusParserAndAgreeingWithTheReport) {
    if (std::system("/usr/bin/python3 -c 'import prometheus_client.parser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/test installs it)";
    std::string dir = flxtest::make_temp_dir();
    std::filesystem::create_directories(dir + "/textfile");
    flxtest::many_run r = run_many({"--yes", "--report", dir + "/r.jsonl", "--metrics", dir + "/textfile/bank.prom",
                                    "--retry", "1", "--on-end", "exit 1", "a=sim", "b=sim:id-platform",
                                    "c=sim:id-country", "once=sim:fail-once", "--", "/b=115200"},
                                   dir);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    // Each sample as name{labels} value, by the client's parser; a timestamp fails.
    const std::string script =
        "import sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
        "    for s in f.samples:\n"
        "        assert s.timestamp is None, s\n"
        "        labels = ','.join('%s=%s' % kv for kv in sorted(s.labels.items()))\n"
        "        print('%s %s{%s} %g' % (f.type, s.name, labels, s.value))\n";
    std::ofstream(dir + "/read.py") << script;
    std::FILE* p = ::popen(("/usr/bin/python3 " + dir + "/read.py " + dir + "/textfile/bank.prom 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    std::map<std::string, std::string> got;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l = buf;
        l.pop_back();
        std::size_t sp = l.rfind(' ');
        got[l.substr(0, sp)] = l.substr(sp + 1);
    }
    EXPECT_EQ(::pclose(p), 0) << flxtest::read_file(dir + "/textfile/bank.prom");
    long long bytes = 0;
    for (const auto& rec : flxtest::report_of(dir + "/r.jsonl")) bytes += static_cast<long long>(many::number_of(rec, "bytes_sent"));
    const std::map<std::string, std::string> expected{
        {"gauge flx_many_lines{state=flashed}", "2"},
        {"gauge flx_many_lines{state=failed}", "2"},
        {"gauge flx_many_lines{state=running}", "0"},
        {"gauge flx_many_lines{state=waiting}", "0"},
        {"gauge flx_many_lines{state=stopped}", "0"},
        {"gauge flx_many_lines{state=not_started}", "0"},
        {"counter flx_many_line_exits_total{exit=0}", "2"},
        {"counter flx_many_line_exits_total{exit=16}", "1"},
        {"counter flx_many_line_exits_total{exit=18}", "1"},
        {"counter flx_many_tries_total{}", "5"},
        {"counter flx_many_bytes_sent_total{}", std::to_string(bytes)},
        {"summary flx_many_line_seconds_count{}", "4"},
        {"counter flx_many_on_end_failures_total{}", "4"},
    };
    for (const auto& [k, v] : expected)
        EXPECT_EQ(got[k], v) << k << "\n" << flxtest::read_file(dir + "/textfile/bank.prom");
    EXPECT_EQ(got.count("summary flx_many_line_seconds_sum{}"), 1u);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/textfile")) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"bank.prom"}) << "no temporary file left";
}

// A run that sends nothing (refused, or answered N) leaves the metrics of
// an earlier run as they were.
struct sends_nothing {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
};

void PrintTo(const sends_nothing& c, std::ostream* os) { *os << c.name; }

class ManyMetricsUntouched : public testing::TestWithParam<sends_nothing> {};

TEST_P(ManyMetricsUntouched, WhenNothingIsSent) {
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/r.jsonl") << "";
    std::ofstream(dir + "/m.prom") << "old\n";
    std::vector<std::string> args{"--metrics", dir + "/m.prom", "--work-dir", dir + "/w"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    flxtest::many_run r = run_many(args, dir);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.out << r.err;
    EXPECT_EQ(flxtest::read_file(dir + "/m.prom"), "old\n");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"m.prom", "r.jsonl"})) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ManyMetricsUntouched,
    testing::Values(sends_nothing{"ReportRefused", {"--yes", "--report", "r.jsonl", "a=sim"}, 250},
                    sends_nothing{"AnsweredNo", {"a=sim"}, 1}),
    [](const testing::TestParamInfo<sends_nothing>& i) { return std::string(i.param.name); });

}  // namespace
