/*
 * Reads an earlier report and picks the lines that still have to run. flashed_in_report goes
 * through it row by row, JSON or CSV as each row's first character shows, and collects the (label,
 * line) pairs marked flashed; not_yet_flashed then filters the new list by that set. A row that
 * cannot be understood ends the reading with an error that gives its place.
 */
#include "resume.h"

#include <fstream>

#include "json_lines.h"

namespace many {

// Walks the row once, with `quoted` telling whether a comma separates or belongs to the text:
// "a,""b""",c gives the two cells a,"b" and c. An empty row gives one empty cell.
std::vector<std::string> csv_cells(const std::string& row) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        char c = row[i];
        if (quoted) {
            // A doubled quote is one quote of text; the extra step of `i` keeps its second half
            // from closing the cell.
            if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') cells.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else cells.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
        } else if (c != '\r') {
            cells.back() += c;
        }
    }
    return cells;
}

bool flashed_in_report(const std::string& path, std::set<std::pair<std::string, std::string>>& flashed,
                       std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the report to resume from, " + path;
        return false;
    }
    std::vector<std::string> header;  // a CSV report's columns
    std::size_t label_at = 0, line_at = 0, flashed_at = 0;
    int n = 0;
    for (std::string row; std::getline(in, row);) {
        ++n;
        if (row.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto bad = [&](const std::string& why) {
            error = path + ":" + std::to_string(n) + ": " + why + " (--resume takes a report of flx-many's)";
            return false;
        };
        if (row[0] == '{') {
            auto o = parse_json_object(row);
            if (!o || !o->count("label") || !o->count("line") || !o->count("flashed"))
                return bad("not a record with label, line and flashed");
            // A pair flashed in any row stays in the set: a later failed row does not remove it.
            if (flag_of(*o, "flashed")) flashed.emplace(text_of(*o, "label"), text_of(*o, "line"));
            continue;
        }
        std::vector<std::string> cells = csv_cells(row);
        // The first CSV row must be the header; an identical row further down is skipped rather
        // than read as data.
        if (header.empty() || cells == header) {  // a header, again where runs were appended
            header = cells;
            // Returns the header's size when the name is missing, an index no cell has.
            auto at = [&](const char* name) {
                for (std::size_t i = 0; i < header.size(); ++i) {
                    if (header[i] == name) return i;
                }
                return header.size();
            };
            label_at = at("label"), line_at = at("line"), flashed_at = at("flashed");
            if (flashed_at == header.size() || label_at == header.size() || line_at == header.size())
                return bad("a CSV header without label, line and flashed");
            continue;
        }
        // Checked before the cells are indexed, as a short row would be read past its end.
        if (cells.size() != header.size()) return bad("a CSV row of " + std::to_string(cells.size()) +
                                                      " cells under a header of " + std::to_string(header.size()));
        if (cells[flashed_at] == "1") flashed.emplace(cells[label_at], cells[line_at]);
    }
    return true;
}

std::vector<line_entry> not_yet_flashed(const std::vector<line_entry>& lines,
                                        const std::set<std::pair<std::string, std::string>>& flashed,
                                        std::vector<std::string>& skipped) {
    std::vector<line_entry> left;
    for (const line_entry& l : lines) {
        // Both parts must match: a label moved to another line value runs again. The order of the
        // list is kept.
        if (flashed.count({l.label, l.value})) skipped.push_back(l.label);
        else left.push_back(l);
    }
    return left;
}

}  // namespace many
