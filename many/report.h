// The results of flx-many: the table it prints at the end, and the report
// file (--report FILE) it adds one record to as each line ends: JSON Lines,
// or CSV when the name ends in .csv. Both forms come from one table of
// columns. A report is a new file; --append adds to an existing one only
// when it holds the same form and columns. Each record carries the run's id
// and FLX options, so that appended runs can be told apart. A record that
// cannot be written whole (a full disk, a report whose file or folder went
// away) is said at once and counted, and the run's exit code says it.
#ifndef FLX_MANY_REPORT_H
#define FLX_MANY_REPORT_H

#include <string>
#include <vector>

#include "jobs.h"

namespace many {

// What every record of one run shares.
struct run_facts {
    std::string run_id;
    std::vector<std::string> flx_options;  // after --, for every line
};

// A new run id: its UTC start and a random part, safe as a folder name
// (20270102-142205-3fa91c).
std::string new_run_id();

// The final table, plain ASCII, a row per line. `width` 0: as wide as its
// cells; else columns are left out (docs/many.md gives the order) and the
// message is cut so that no row is wider.
std::string result_table(const std::vector<line_run>& lines, std::size_t width = 0);

class report_file {
public:
    // False, with the reason, when it cannot be written, or when it exists
    // and `append` is not given, or it holds another form or other columns.
    bool open(const std::string& path, bool append, const run_facts& facts, std::string& error);
    ~report_file();
    // Adds the record of `l`; false, with the reason in problem(), when it
    // could not be written whole.
    bool add(const line_run& l);
    // At the end: closes the file; false when a close or a record failed.
    bool close();
    std::size_t written() const { return written_; }
    std::size_t lost() const { return lost_; }
    const std::string& problem() const { return problem_; }  // the first
    const std::string& path() const { return path_; }

private:
    bool write_all(const std::string& text);
    std::string path_;
    int fd_ = -1;
    bool csv_ = false, regular_ = false;
    unsigned long dev_ = 0, ino_ = 0;
    run_facts facts_;
    std::size_t written_ = 0, lost_ = 0;
    std::string problem_;
};

// One record of the report, as the file holds it.
std::string json_record(const run_facts& facts, const line_run& l);
std::string csv_header();
std::string csv_record(const run_facts& facts, const line_run& l);
// The names of the columns, in order.
std::vector<std::string> report_columns();

}  // namespace many

#endif
