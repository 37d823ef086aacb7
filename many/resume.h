// --resume REPORT: a run again over the same lines runs only those the
// report does not show flashed (a line is its label and its value; a row of
// JSON Lines or CSV, as flx-many writes them, with "flashed" true or 1).
#ifndef FLX_MANY_RESUME_H
#define FLX_MANY_RESUME_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lines.h"

namespace many {

// The (label, line) of every row shown flashed; false, with the reason,
// when the file cannot be read or a row is not one of flx-many's.
bool flashed_in_report(const std::string& path, std::set<std::pair<std::string, std::string>>& flashed,
                       std::string& error);

// The lines left to run; `skipped` gets the labels of the others.
std::vector<line_entry> not_yet_flashed(const std::vector<line_entry>& lines,
                                        const std::set<std::pair<std::string, std::string>>& flashed,
                                        std::vector<std::string>& skipped);

// The cells of one CSV row (RFC 4180 quoting; a row holds no line break).
std::vector<std::string> csv_cells(const std::string& row);

}  // namespace many

#endif
