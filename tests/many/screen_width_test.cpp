// flx-many's live screen as a terminal shows it, read back from tmux at 60,
// 80 and 120 columns: whole columns left out in their documented order and
// never a figure cut, failed rows on top with their reason, the rows that do
// not fit reached with the page keys, and the closing table no wider than
// the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_flx.h"

namespace {

// A tmux server of the test's own, one pane running `command`.
struct tmux_pane {
    std::string socket;
    tmux_pane(const std::string& dir, int width, int height, const std::string& command) : socket(dir + "/tmux") {
        std::string shell = "cd " + dir + " && FLX_PACING=real " + command + "; echo EXIT=\\$?; sleep 60";
        run("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " \"" + shell + "\"");
    }
    ~tmux_pane() { run("kill-server"); }
    int run(const std::string& args) const {
        return std::system(("tmux -S " + socket + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
    }
    // The pane's text, lines wrapped by the terminal joined again.
    std::string capture() const {
        return flxtest::command_output("tmux -S " + socket + " capture-pane -p -J -t 0 2>/dev/null");
    }
    // Waits (at most `seconds`) for a capture that `ready` accepts; returns the last.
    template <typename F>
    std::string wait_for(F ready, int seconds) const {
        std::string c;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < until;) {
            c = capture();
            if (ready(c)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return c;
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// The first line matching `re`, or -1.
int line_matching(const std::vector<std::string>& lines, const std::string& re) {
    std::regex r(re);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], r)) return static_cast<int>(i);
    }
    return -1;
}

struct width_case {
    int width;
    const char* head;       // the column heads shown
    const char* streaming;  // a row of a line in its code stage, every figure whole
};

void PrintTo(const width_case& c, std::ostream* os) { *os << c.width; }

class ManyScreenWidth : public testing::TestWithParam<width_case> {};

TEST_P(ManyScreenWidth, WholeColumnsInTheirOrderAndTheReasonOfAFailedRow) {
    const width_case& c = GetParam();
    std::string dir = flxtest::make_temp_dir();
    tmux_pane pane(dir, c.width, 24,
                   std::string(FLX_MANY_PATH) + " --yes m1=sim m2=sim bad=sim:id-platform m3=sim -- /b=115200");
    std::string seen = pane.wait_for(
        [&](const std::string& s) { return line_matching(lines_of(s), c.streaming) >= 0 && s.find("bad ") != std::string::npos; },
        60);
    auto rows = lines_of(seen);
    int head = line_matching(rows, "^label ");
    ASSERT_GE(head, 0) << seen;
    EXPECT_TRUE(std::regex_match(rows[static_cast<std::size_t>(head)], std::regex(c.head)))
        << rows[static_cast<std::size_t>(head)];
    int streaming = line_matching(rows, c.streaming);
    EXPECT_GE(streaming, 0) << "no row of a line in its code stage with every figure whole:\n" << seen;
    // The failed row first, saying why.
    int bad = line_matching(rows, "^bad +(sim:id-platform +)?failed +exit 16: Modem platform not compatible with FLX$");
    EXPECT_EQ(bad, head + 1) << seen;

    pane.run("send-keys -t 0 C-c");
    std::string end = pane.wait_for([](const std::string& s) { return s.find("EXIT=") != std::string::npos; }, 40);
    EXPECT_NE(end.find("EXIT=130"), std::string::npos) << end;
    auto table = lines_of(end);
    int table_head = line_matching(table, "^label +(line +)?(id +)?exit +message");
    ASSERT_GE(table_head, 0) << end;
    for (std::size_t i = static_cast<std::size_t>(table_head); i < table.size(); ++i)
        EXPECT_LE(table[i].size(), static_cast<std::size_t>(c.width)) << "the closing table fits: " << table[i];
    EXPECT_GE(line_matching(table, "^bad +.*16 +platform not compatible|^bad +.*16 +ERROR\\(16\\)"), 0) << end;
}

// The drop order (docs/many.md): bytes, line, bps, time, the bar, ETA.
INSTANTIATE_TEST_SUITE_P(
    Columns, ManyScreenWidth,
    testing::Values(
        width_case{60, "^label +stage +progress +ETA +message$", "^m\\d +code +\\[[#.]+\\] +\\d+% +\\d+:\\d\\d +\\S"},
        width_case{80, "^label +stage +progress +bps +time +ETA +message$",
                   "^m\\d +code +\\[[#.]+\\] +\\d+% +\\d{4,} +\\d+:\\d\\d +\\d+:\\d\\d +\\S"},
        width_case{120, "^label +line +stage +progress +bytes +bps +time +ETA +message$",
                   "^m\\d +sim +code +\\[[#.]+\\] +\\d+% +\\d+ +\\d{4,} +\\d+:\\d\\d +\\d+:\\d\\d +\\S"}),
    [](const testing::TestParamInfo<width_case>& i) { return std::to_string(i.param.width) + "Columns"; });

// More lines than rows: the failed ones come first, the rest are reached by
// the page keys.
TEST(ManyScreenRows, FailedRowsFirstAndThePageKeysScroll) {
    std::string dir = flxtest::make_temp_dir();
    std::string command = std::string(FLX_MANY_PATH) + " --yes";
    for (int i = 1; i <= 28; ++i) command += " m" + std::to_string(i) + "=sim";
    command += " bad1=sim:id-platform bad2=sim:id-country -- /b=115200";
    tmux_pane pane(dir, 80, 24, command);
    std::string seen = pane.wait_for(
        [](const std::string& s) {
            return s.find("bad1 ") != std::string::npos && s.find("bad2 ") != std::string::npos &&
                   s.find("rows 1-") != std::string::npos;
        },
        60);
    auto rows = lines_of(seen);
    int head = line_matching(rows, "^label ");
    ASSERT_GE(head, 0) << seen;
    EXPECT_EQ(line_matching(rows, "^bad1 +failed +exit 16: "), head + 1) << seen;
    EXPECT_EQ(line_matching(rows, "^bad2 +failed +exit 18: "), head + 2) << seen;
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(seen, shown, std::regex("rows 1-(\\d+) of 30, (\\d+) below"))) << seen;
    const int last = std::stoi(shown[1]);
    EXPECT_EQ(last + std::stoi(shown[2]), 30);

    pane.run("send-keys -t 0 NPage");
    std::string paged = pane.wait_for(
        [](const std::string& s) { return s.find("rows 1-") == std::string::npos && s.find(" of 30") != std::string::npos; },
        10);
    std::smatch after;
    EXPECT_TRUE(std::regex_search(paged, after, std::regex("rows (\\d+)-(\\d+) of 30"))) << paged;
    if (!after.empty()) {
        EXPECT_GT(std::stoi(after[1]), 1) << paged;
    }
    EXPECT_EQ(paged.find("bad1 "), std::string::npos) << "paged past the failed rows:\n" << paged;
    pane.run("send-keys -t 0 Home");
    std::string home = pane.wait_for([](const std::string& s) { return s.find("rows 1-") != std::string::npos; }, 10);
    EXPECT_NE(home.find("bad1 "), std::string::npos) << home;
    pane.run("send-keys -t 0 C-c");
    pane.wait_for([](const std::string& s) { return s.find("EXIT=") != std::string::npos; }, 40);
}

}  // namespace
