// flx-many's report: appended runs told apart by their run id and FLX
// options; a report that cannot be written whole said at once, the run
// going on, and the exit code saying it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "json_lines.h"
#include "many_run.h"
#include "run_flx.h"

namespace {

using flxtest::many_run;
using flxtest::run_many;

// Runs flx-many on sim lines and checks the report it leaves behind. The first test writes two
// runs into one report, as JSON Lines and as CSV, and brings both forms down to the same two
// lists, so that one set of checks serves them. rows_of and cells_of do that for CSV, report_of
// for JSON Lines. The other two tests spoil the place the report goes to, by a device without
// space and by a folder deleted during the run, and look for the loss in stderr and in exit code
// 251.
std::vector<std::string> rows_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> rows;
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    return rows;
}

// The cells of a CSV row without quoted commas.
std::vector<std::string> cells_of(const std::string& row) {
    // Empty cells in the middle are kept, but std::getline yields nothing after a last comma:
    // "a,,b" gives three cells, "a,b," only two. A header and a row compared by size must both end
    // in a filled cell.
    std::vector<std::string> cells;
    std::stringstream in(row);
    for (std::string c; std::getline(in, c, ',');) cells.push_back(c);
    return cells;
}

TEST(ManyReport, AppendedRunsCarryTheirRunIdAndFlxOptions) {
    std::string dir = flxtest::make_temp_dir();
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before flx-many reads it.
    std::ofstream(dir + "/lines") << "b sim /b=57600\n";
    for (const char* name : {"r.jsonl", "r.csv"}) {
        SCOPED_TRACE(name);
        const std::string report = dir + "/" + name;
        many_run first = run_many({"--yes", "--report", report, "a=sim", "--", "/b=115200"}, dir);
        EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
        many_run second = run_many({"--yes", "--append", "--report", report, "--lines", dir + "/lines", "--", "/q"}, dir);
        EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
        std::vector<std::string> runs, options;
        if (std::string(name).find(".csv") != std::string::npos) {
            auto rows = rows_of(report);
            ASSERT_EQ(rows.size(), 3u) << "one header, a row per run";
            auto head = cells_of(rows[0]);
            std::size_t run_at = std::find(head.begin(), head.end(), "run") - head.begin();
            std::size_t options_at = std::find(head.begin(), head.end(), "flx_options") - head.begin();
            // Columns are looked up by name, so their order is free; a name not in the header
            // gives the index head.size().
            ASSERT_LT(options_at, head.size());
            for (std::size_t i = 1; i < rows.size(); ++i) {
                auto cells = cells_of(rows[i]);
                ASSERT_EQ(cells.size(), head.size()) << rows[i];
                runs.push_back(cells[run_at]);
                options.push_back(cells[options_at]);
            }
        } else {
            for (const auto& rec : flxtest::report_of(report)) {
                runs.push_back(many::text_of(rec, "run"));
                options.push_back(many::text_of(rec, "flx_options"));
            }
        }
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_NE(runs[0], runs[1]);
        EXPECT_NE(first.out.find("run " + runs[0] + ", 1 line"), std::string::npos) << first.out;
        // The options after "--" come first and the line's own follow: "/q" for the run and
        // "/b=57600" from the lines file make "/q /b=57600".
        EXPECT_EQ(options, (std::vector<std::string>{"/b=115200", "/q /b=57600"}));
    }
}

// /dev/full takes nothing; the lines go on, the table has every one.
TEST(ManyReport, AFullDeviceIsSaidAtOnceAndInTheExitCode) {
    std::string dir = flxtest::make_temp_dir();
    many_run r = run_many({"--yes", "--plain", "--report", "/dev/full", "a=sim", "b=sim"}, dir);
    // Both lines flash, which alone would end in 0; the lost report is what makes it 251.
    EXPECT_EQ(r.exit_code, 251) << r.out << r.err;
    EXPECT_NE(r.err.find("flx-many: the report /dev/full cannot be written: No space left on device; the lines go on"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the report /dev/full is not whole: No space left on device; 2 of 2 records were not written"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 of 2 flashed"), std::string::npos) << r.out;
}

// A report whose folder is removed during the run takes writes nobody will
// read: said, not taken as written.
TEST(ManyReport, AFolderThatVanishesIsSaid) {
    std::string dir = flxtest::make_temp_dir();
    std::filesystem::create_directories(dir + "/reports");
    bool removed = false;
    // One job at a time keeps b's record for after a's failure, so something is still to be
    // written once the folder is gone. The limit of 1 under real pacing is what makes a fail.
    many_run r = run_many({"--yes", "--plain", "--jobs", "1", "--wall-limit", "1", "--report",
                           dir + "/reports/r.jsonl", "a=sim", "b=sim"},
                          dir, {{"FLX_PACING", "real"}}, [&](const std::string& out, int) {
                              if (!removed && out.find("a: FAILED") != std::string::npos) {
                                  std::filesystem::remove_all(dir + "/reports");
                                  removed = true;
                              }
                              return 0;
                          });
    ASSERT_TRUE(removed) << r.out;
    // Line a has failed as well, yet the exit code is not the count of failed lines: the broken
    // report takes precedence.
    EXPECT_EQ(r.exit_code, 251) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot be written: the file is no longer there"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is not whole"), std::string::npos) << r.err;
}

}  // namespace
