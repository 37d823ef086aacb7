// Each try's report and trace stay after the run, in a folder per line
// under the run's folder (by default flx-many-<run id> in the current
// folder), which the end of the output names; above 32 lines at once the
// traces are left out unless --traces asks for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "many_run.h"
#include "run_flx.h"

namespace {

namespace fs = std::filesystem;

// Checks which files a run leaves in each line's folder. The first test takes the run id from the
// output, builds the default folder's name from it and opens the report and trace of both tries of
// a line that fails once. The parameterized test names its folder with --work-dir instead and
// counts the files of up to 33 lines, on both sides of the limit for traces and with the options
// that override it.
TEST(ManyRunFolder, EachTrysTraceAndReportKeptInTheFolderOfTheRunId) {
    std::string dir = flxtest::make_temp_dir();
    flxtest::many_run r = flxtest::run_many({"--yes", "--retry", "1", "once=sim:fail-once", "--", "/b=115200"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("run ([0-9]{8}-[0-9]{6}-[0-9a-f]{6}), 1 line")));
    const std::string folder = dir + "/flx-many-" + m[1].str();
    EXPECT_NE(r.out.find("the lines' folders, by label, each try's report and trace in each: " + folder + "\n"),
              std::string::npos)
        << r.out;
    for (const char* f : {"try1.report", "try1.trace", "try2.report", "try2.trace"}) {
        std::ifstream in(folder + "/once/" + f);
        std::string first;
        EXPECT_TRUE(std::getline(in, first)) << f;
    }
    std::ifstream report(folder + "/once/try1.report");
    std::string all((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.rfind("exit 15\n", 0), 0u) << "the first try's own report: " << all.substr(0, 400);
}

struct traces_case {
    const char* name;
    int lines;
    std::vector<std::string> options;
    // Whether every line is expected to have a trace; the counts allow no mixture.
    bool traced;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
void PrintTo(const traces_case& c, std::ostream* os) { *os << c.name; }

class ManyTraces : public testing::TestWithParam<traces_case> {};

TEST_P(ManyTraces, KeptUpTo32LinesAtOnceOrAsAsked) {
    std::string dir = flxtest::make_temp_dir();
    std::vector<std::string> args{"--yes", "--plain", "--work-dir", dir + "/w"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    for (int i = 1; i <= GetParam().lines; ++i) args.push_back("m" + std::to_string(i) + "=sim:id-platform");
    flxtest::many_run r = flxtest::run_many(args, dir);
    // Every line is refused for its platform, and the exit code counts the failed lines: 33 lines
    // end in 33.
    ASSERT_EQ(r.exit_code, GetParam().lines) << r.out << r.err;
    int traces = 0, reports = 0;
    for (int i = 1; i <= GetParam().lines; ++i) {
        const std::string f = dir + "/w/m" + std::to_string(i) + "/try1.";
        traces += fs::exists(f + "trace");
        reports += fs::exists(f + "report");
    }
    EXPECT_EQ(reports, GetParam().lines);
    EXPECT_EQ(traces, GetParam().traced ? GetParam().lines : 0);
    // The note belongs to traces dropped by default. With --no-traces they are missing because
    // they were asked to be, and nothing is said.
    EXPECT_EQ(r.out.find("(no traces: more than 32 lines at once") != std::string::npos,
              !GetParam().traced && GetParam().options.empty())
        << r.out;
}

// The limit is on lines running at once, not on the list: 33 lines under --jobs 2 keep their
// traces, 33 without it do not.
INSTANTIATE_TEST_SUITE_P(
    AtOnce, ManyTraces,
    testing::Values(traces_case{"ThirtyTwo", 32, {}, true}, traces_case{"ThirtyThree", 33, {}, false},
                    traces_case{"ThirtyThreeAsked", 33, {"--traces"}, true},
                    traces_case{"ThirtyThreeTwoByTwo", 33, {"--jobs", "2"}, true},
                    traces_case{"TwoRefused", 2, {"--no-traces"}, false}),
    [](const testing::TestParamInfo<traces_case>& i) { return std::string(i.param.name); });

}  // namespace
