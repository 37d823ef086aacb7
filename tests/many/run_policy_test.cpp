// What shapes a run around its lines: --halt, --retry-delay, --resume of a
// report (JSON Lines and CSV), --shard (two parts under GNU parallel, their
// reports joined), and their refused values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "many_run.h"
#include "run_flx.h"

namespace {

using flxtest::run_many;

// Checks the options that decide which lines run and when, mostly through the report each run
// writes. by_label indexes a report's records by label, so a test can ask what became of one line,
// started or not. Two tests follow the output while the run goes on or slow a line down to fix the
// timing; the resume tests feed the report of one run into the next. The last group passes bad
// values and expects exit code 250 before any line is tried.
std::map<std::string, many::json_object> by_label(const std::string& report) {
    std::map<std::string, many::json_object> m;
    // A label that occurs twice keeps its last record, so the map's size counts labels, not
    // records.
    for (const auto& r : flxtest::report_of(report)) m[many::text_of(r, "label")] = r;
    return m;
}

// The first line that fails halts the run: the two lines waiting are never
// started, and the two already running end as they would (the slow one
// flashed, the other failed).
TEST(ManyPolicy, HaltStartsNoLineAfterNFailuresAndLetsTheRunningFinish) {
    std::string dir = flxtest::make_temp_dir();
    const std::string wrapper = dir + "/flx-slow";
    // The script sleeps only when the last part of its current folder is "slow", which relies on
    // each try being run in a folder named after its label. exec then puts flx in the shell's
    // place, so its exit code is the one flx-many sees.
    std::ofstream(wrapper) << "#!/bin/sh\n[ \"${PWD##*/}\" = slow ] && sleep 2\nexec "
                           << flxtest::flx_binary() << " \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    // Three jobs take slow, f1 and f2 at once and leave later1 and later2 waiting. The sleep keeps
    // slow running while the other two fail.
    flxtest::many_run r = run_many({"--yes", "--plain", "--flx", wrapper, "--jobs", "3", "--halt", "1", "--report",
                                    dir + "/r.jsonl", "slow=sim", "f1=sim:id-platform", "f2=sim:id-country",
                                    "later1=sim", "later2=sim", "--", "/b=115200"},
                                   dir);
    // Lines never started count as not flashed: f1, f2, later1 and later2 make 4.
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    auto rec = by_label(dir + "/r.jsonl");
    ASSERT_EQ(rec.size(), 5u) << r.out;
    EXPECT_TRUE(many::flag_of(rec["slow"], "flashed")) << r.out;
    EXPECT_EQ(many::number_of(rec["f1"], "exit") + many::number_of(rec["f2"], "exit"), 16 + 18) << r.out;
    for (const char* l : {"later1", "later2"}) {
        // The default of -1 tells a record without "tries" from one that says 0.
        EXPECT_EQ(many::number_of(rec[l], "tries", -1), 0) << l;
        EXPECT_NE(many::text_of(rec[l], "message").find("halted after 1 failed line (--halt)"), std::string::npos) << l;
    }
    EXPECT_EQ(r.out.find("later1: try"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("halted after 1 failed line (--halt)"), std::string::npos) << r.out;
}

// The next try waits out --retry-delay (a lower bound: never too early).
TEST(ManyPolicy, RetryDelayWaitsBeforeTheNextTry) {
    std::string dir = flxtest::make_temp_dir();
    using clock = std::chrono::steady_clock;
    // A zero time_point means not seen yet. The callback gets the output again and again, so each
    // time is stored only at the first sight of its text.
    clock::time_point ended{}, again{};
    flxtest::many_run r = run_many({"--yes", "--plain", "--retry", "1", "--retry-delay", "1.5", "once=sim:fail-once"},
                                   dir, {}, [&](const std::string& out, int) {
                                       if (ended == clock::time_point{} && out.find("once: try 1 ended") != std::string::npos)
                                           ended = clock::now();
                                       if (again == clock::time_point{} && out.find("once: try 2 on") != std::string::npos)
                                           again = clock::now();
                                       return 0;
                                   });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(again, clock::time_point{}) << r.out;
    // The end of try 1 may be noticed late, which shortens the measured gap; 1.25 seconds is
    // therefore enough.
    EXPECT_GE(std::chrono::duration<double>(again - ended).count(), 1.5 - 0.25) << r.out;  // the output's poll granularity
}

// A second run over the same lines runs those the first did not flash, read
// from either form of report; a line of the same label on another line is
// not the same line; with nothing left, nothing is asked.
class ManyResume : public testing::TestWithParam<const char*> {};

TEST_P(ManyResume, RunsOnlyTheLinesTheReportDoesNotShowFlashed) {
    std::string dir = flxtest::make_temp_dir();
    const std::string report = dir + "/first." + GetParam();
    flxtest::many_run first =
        run_many({"--yes", "--report", report, "a=sim", "b=sim:id-platform", "c=sim", "d=sim", "--", "/b=115200"}, dir);
    ASSERT_EQ(first.exit_code, 1) << first.out << first.err;
    // Label b now stands for a line that flashes and d for one that is refused. b runs because the
    // first run failed it, d because its line differs from the one reported as flashed.
    flxtest::many_run second = run_many({"--yes", "--plain", "--resume", report, "--report", dir + "/second.jsonl",
                                         "a=sim", "b=sim", "c=sim", "d=sim:id-country", "--", "/b=115200"},
                                        dir);
    EXPECT_NE(second.out.find("resumed from " + report + ": 2 lines flashed there, not run again: a, c"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("a: try"), std::string::npos) << second.out;
    auto rec = by_label(dir + "/second.jsonl");
    // Lines skipped by --resume get no record in the new report: only b and d are there.
    EXPECT_EQ(rec.size(), 2u) << second.out;
    EXPECT_TRUE(many::flag_of(rec["b"], "flashed")) << second.out;
    EXPECT_EQ(many::number_of(rec["d"], "exit"), 18) << "d is now another line: " << second.out;
    // Only d counts as failed; a and c, skipped, add nothing.
    EXPECT_EQ(second.exit_code, 1) << second.out << second.err;

    // No FLX options are given here, though b was flashed with /b=115200: label and line are
    // enough to match it.
    flxtest::many_run third = run_many({"--yes", "--resume", dir + "/second.jsonl", "b=sim"}, dir);
    EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_NE(third.out.find("Nothing left to flash."), std::string::npos) << third.out;
    EXPECT_EQ(third.out.find("Flash "), std::string::npos) << third.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, ManyResume, testing::Values("jsonl", "csv"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Two parts of one list of lines, each run by GNU parallel as its own
// flx-many: together every line once, each under its label of the whole
// list, each part the same lines however often it is cut.
TEST(ManyShard, TwoPartsUnderGnuParallelJoinToTheWholeList) {
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/test installs it)";
    std::string dir = flxtest::make_temp_dir();
    // The comment and the blank line take no number. A line without a label is named sim plus its
    // place in the list, so the one after m4 is sim5.
    std::ofstream(dir + "/bank.txt") << "# five modems\nsim\nsim:id-platform\nsim\n\nm4 sim\nsim /b=57600\n";
    // parallel puts 1 and 2 in place of each {}, which gives every part its own report, work
    // folder and output file. With --halt never, the part that fails does not stop the other.
    const std::string cmd = "cd " + dir + " && parallel --will-cite --halt never '" FLX_MANY_PATH
                            " --yes --plain --shard {}/2 --report part{}.jsonl --work-dir w{} --lines bank.txt -- /b=115200"
                            " >out{}.txt 2>&1' ::: 1 2";
    // std::system returns a wait status, from which WEXITSTATUS takes parallel's exit code.
    int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << "parallel counts the parts that failed: the one with sim:id-platform";
    std::map<std::string, std::string> part_of;  // label -> part
    for (const char* part : {"1", "2"}) {
        for (const auto& rec : flxtest::report_of(dir + "/part" + part + ".jsonl")) {
            // emplace leaves an existing entry alone and returns false, which is how a label
            // present in both parts shows up.
            auto [it, fresh] = part_of.emplace(many::text_of(rec, "label"), part);
            EXPECT_TRUE(fresh) << it->first << " in both parts";
        }
    }
    // Lines are dealt out in turn: places 1, 3 and 5 go to part 1, places 2 and 4 to part 2.
    const std::map<std::string, std::string> expected{
        {"sim1", "1"}, {"sim2", "2"}, {"sim3", "1"}, {"m4", "2"}, {"sim5", "1"}};
    EXPECT_EQ(part_of, expected);
    // Cut again without parallel and without the common option, part 2 must hold the same two
    // labels.
    flxtest::many_run again = run_many({"--yes", "--shard", "2/2", "--report", dir + "/again.jsonl", "--lines", dir + "/bank.txt"}, dir);
    std::set<std::string> labels;
    for (const auto& rec : flxtest::report_of(dir + "/again.jsonl")) labels.insert(many::text_of(rec, "label"));
    EXPECT_EQ(labels, (std::set<std::string>{"sim2", "m4"})) << again.out;
}

struct refused_value {
    const char* name;
    std::vector<std::string> args;
    // Text that stderr must contain; for several cases it is only the start of the message.
    const char* says;
};

void PrintTo(const refused_value& c, std::ostream* os) { *os << c.name; }

class ManyRefusedValue : public testing::TestWithParam<refused_value> {};

TEST_P(ManyRefusedValue, RefusedBeforeTheQuestionNamingTheOption) {
    std::string dir = flxtest::make_temp_dir();
    // Its first line has no commas, so read as a CSV header it lacks the columns a report needs.
    std::ofstream(dir + "/not-a-report") << "label line\nthis is not one\n";
    std::vector<std::string> args{"--yes"};
    for (std::string a : GetParam().args) {
        // The parameters are built before the temporary folder exists, so they carry the five
        // characters @DIR@, replaced here in a copy.
        if (a.find("@DIR@") != std::string::npos) a.replace(a.find("@DIR@"), 5, dir);
        args.push_back(a);
    }
    // A good line follows the options, which leaves the bad value as the only reason to refuse.
    args.push_back("a=sim");
    flxtest::many_run r = run_many(args, dir);
    EXPECT_EQ(r.exit_code, 250) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    // Neither the question nor a first try may appear: the value is refused before both.
    EXPECT_EQ(r.out.find("Flash "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a: try"), std::string::npos) << r.out;
}

// Several values sit just past a limit: 0 where --halt starts at 1, 3601 where the delay ends at
// 3600, and shard 3 of 2. Others have the wrong form, such as 1.5 for a whole number or 2m for
// seconds.
INSTANTIATE_TEST_SUITE_P(
    Values, ManyRefusedValue,
    testing::Values(
        refused_value{"HaltZero", {"--halt", "0"}, "--halt 0: N is a whole number from 1 to 1000000"},
        refused_value{"HaltWord", {"--halt", "two"}, "--halt two: N is a whole number from 1 to 1000000"},
        refused_value{"HaltFraction", {"--halt", "1.5"}, "--halt 1.5: N is a whole number"},
        refused_value{"RetryDelayNegative", {"--retry-delay", "-1"}, "--retry-delay -1: S is seconds from 0 to 3600 (a fraction allowed)"},
        refused_value{"RetryDelayUnit", {"--retry-delay", "2m"}, "--retry-delay 2m: S is seconds from 0 to 3600"},
        refused_value{"RetryDelayTooLong", {"--retry-delay", "3601"}, "--retry-delay 3601: S is seconds"},
        refused_value{"RetryDelayEmpty", {"--retry-delay", ""}, "--retry-delay '': S is seconds"},
        refused_value{"ShardPastItsParts", {"--shard", "3/2"}, "--shard takes K/N, whole numbers with 1 <= K <= N"},
        refused_value{"ShardZero", {"--shard", "0/2"}, "--shard takes K/N"},
        refused_value{"ShardNoParts", {"--shard", "2"}, "--shard takes K/N"},
        refused_value{"ResumeMissing", {"--resume", "@DIR@/none.jsonl"}, "cannot read the report to resume from"},
        refused_value{"ResumeNotAReport", {"--resume", "@DIR@/not-a-report"}, "a CSV header without label, line and flashed"},
        refused_value{"MetricsFolderMissing", {"--metrics", "@DIR@/no/such/bank.prom"}, "cannot write the metrics"},
        refused_value{"OnEndEmpty", {"--on-end", ""}, "--on-end takes a command"}),
    [](const testing::TestParamInfo<refused_value>& i) { return std::string(i.param.name); });

}  // namespace
