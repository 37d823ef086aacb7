// The results of flx-many: the table it prints at the end, and the report
// file (--report FILE) it adds one record to as each line ends: JSON Lines,
// or CSV when the name ends in .csv. The file is appended to, so that runs
// one after another (and --watch) keep adding to one report.
#ifndef FLX_MANY_REPORT_H
#define FLX_MANY_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "jobs.h"

namespace many {

// The final table, plain ASCII, a row per line.
std::string result_table(const std::vector<line_run>& lines);

class report_file {
public:
    // False, with the reason, when it cannot be written.
    bool open(const std::string& path, std::string& error);
    ~report_file();
    void add(const line_run& l);

private:
    std::FILE* f_ = nullptr;
    bool csv_ = false;
};

// One record of the report, as the file holds it.
std::string json_record(const line_run& l);
std::string csv_header();
std::string csv_record(const line_run& l);

}  // namespace many

#endif
