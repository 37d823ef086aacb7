/*
 * Turns finished line runs into report records and a closing table. One array of columns, each
 * with a function that yields its text, drives the CSV header, the CSV rows, the JSON records and
 * the check of an existing file, so the forms cannot drift apart. A report_file is opened first,
 * which settles the form, checks old contents and remembers which file it holds; add() then
 * formats and writes one record per line run, and close() gives the verdict. Failures are kept as
 * the first reason and a count of lost records. The closing table has its own array of columns and
 * is fitted to a width.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include "json_lines.h"
#include "json_string.h"
#include "screen.h"

namespace many {

namespace {

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

// UTC, to the second. The "time" column calls this while a record is being built, so it gives the
// moment of writing, not the start of the run.
std::string now_text() {
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
}

// Quotes a field only when a comma, a quote or a line feed makes it necessary, and doubles the
// quotes inside: 5" disk becomes "5"" disk". csv_cells in resume.cpp undoes this.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A stopped line that had no try is "not started"; one stopped before its first stage is "stopped
// in start". Any other line gives the bare name of its last stage, which may be empty.
std::string where(const line_run& l) {
    if (l.stopped) return l.tries == 0 ? "not started" : "stopped in " + (l.last_stage.empty() ? "start" : l.last_stage);
    return l.last_stage;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The report's columns, in the order of the CSV and of each JSON record.
struct column {
    // Written unescaped into the CSV header, so a name must hold no comma or quote.
    const char* name;
    enum kind { text, number, flag } form;
    bool always;  // false: a JSON record leaves it out when it is empty
    std::string (*value)(const run_facts&, const line_run&);
};

// The order here is the file format: other_form compares a CSV header as a whole, so a column
// added, renamed or moved makes older CSV reports refuse --append. For JSON Lines the order is
// free, but a new column with `always` true makes older rows fail the check, while an optional one
// does not. resume.cpp looks up "label", "line" and "flashed" by name.
const column columns[] = {
    {"label", column::text, true, [](const run_facts&, const line_run& l) { return l.entry.label; }},
    {"line", column::text, true, [](const run_facts&, const line_run& l) { return l.entry.value; }},
    {"exit", column::number, true, [](const run_facts&, const line_run& l) { return std::to_string(l.exit); }},
    {"message", column::text, true, [](const run_facts&, const line_run& l) { return l.shown_message(); }},
    {"tries", column::number, true, [](const run_facts&, const line_run& l) { return std::to_string(l.tries); }},
    {"seconds", column::number, true, [](const run_facts&, const line_run& l) { return seconds_text(l.seconds()); }},
    {"bytes_sent", column::number, true,
     [](const run_facts&, const line_run& l) { return std::to_string(l.bytes_sent); }},
    {"xoff_pauses", column::number, true,
     [](const run_facts&, const line_run& l) { return std::to_string(l.xoff_pauses); }},
    {"id", column::text, true, [](const run_facts&, const line_run& l) { return l.id; }},
    {"ending", column::text, true, [](const run_facts&, const line_run& l) { return l.ending; }},
    {"stage", column::text, true, [](const run_facts&, const line_run& l) { return where(l); }},
    {"stopped", column::flag, true,
     [](const run_facts&, const line_run& l) { return std::string(l.stopped ? "1" : "0"); }},
    {"flashed", column::flag, true,
     [](const run_facts&, const line_run& l) { return std::string(l.flashed() ? "1" : "0"); }},
    {"flash", column::text, false, [](const run_facts&, const line_run& l) { return l.flash; }},
    {"time", column::text, true, [](const run_facts&, const line_run&) { return now_text(); }},
    {"run", column::text, true, [](const run_facts& f, const line_run&) { return f.run_id; }},
    {"flx_options", column::text, true,
     [](const run_facts& f, const line_run& l) {
         // The run's options come first, then the line's own, joined by single blanks without
         // quoting.
         std::vector<std::string> all = f.flx_options;
         all.insert(all.end(), l.entry.options.begin(), l.entry.options.end());
         return joined(all);
     }},
    // Which unit got which image (identity.h).
    {"usb_serial", column::text, false, [](const run_facts&, const line_run& l) { return l.identity.usb_serial; }},
    {"by_id", column::text, false, [](const run_facts&, const line_run& l) { return l.identity.by_id; }},
    {"by_path", column::text, false, [](const run_facts&, const line_run& l) { return l.identity.by_path; }},
    {"host", column::text, false, [](const run_facts&, const line_run& l) { return l.identity.host; }},
    {"flx_version", column::text, false, [](const run_facts&, const line_run& l) { return l.identity.version; }},
    {"image_sha256", column::text, false, [](const run_facts&, const line_run& l) { return l.identity.image_sha256; }},
    {"image_bytes", column::number, false,
     [](const run_facts&, const line_run& l) {
         // A negative size means unknown. The empty text leaves the key out of a JSON record,
         // where a number column could not stand empty, and leaves an empty cell in CSV.
         return l.identity.image_bytes < 0 ? std::string() : std::to_string(l.identity.image_bytes);
     }},
};

// The closing table's columns; `drop` is the order in which they are left
// out to fit a terminal (0: never).
struct table_column {
    const char* head;
    bool right;
    int drop;
    // Takes the line alone: the table shows nothing that belongs to the whole run.
    std::string (*cell)(const line_run&);
};

// With a narrow terminal XOFF goes first, then bytes sent, id, line, time s and tries; label, exit
// and message stay.
const table_column table_columns[] = {
    {"label", false, 0, [](const line_run& l) { return l.entry.label; }},
    {"line", false, 4, [](const line_run& l) { return l.entry.value; }},
    {"id", false, 3, [](const line_run& l) { return l.id.empty() ? std::string("-") : l.id; }},
    {"exit", true, 0, [](const line_run& l) { return l.tries ? std::to_string(l.exit) : std::string("-"); }},
    {"message", false, 0,
     [](const line_run& l) {
         std::string msg = l.shown_message();
         // A line stopped during a try says where it was; one that was never tried has only its
         // message, and "-" as its exit.
         if (l.stopped && l.tries) msg = where(l) + ": " + msg;
         return ascii(msg);
     }},
    {"tries", true, 6, [](const line_run& l) { return std::to_string(l.tries); }},
    {"time s", true, 5, [](const line_run& l) { return seconds_text(l.seconds()); }},
    {"bytes sent", true, 2, [](const line_run& l) { return std::to_string(l.bytes_sent); }},
    {"XOFF", true, 1, [](const line_run& l) { return std::to_string(l.xoff_pauses); }},
};
// The index of "message" in table_columns, counted from 0; it must follow if columns are added or
// moved before it.
constexpr std::size_t message_column = 4;
constexpr std::size_t message_longest = 72;  // the whole of it is in the report
constexpr std::size_t message_fewest = 16;

// Keeps the result within `w` characters, the dots included: at 10, "Modem platform" becomes
// "Modem p...". Below 4 there is no room for dots and a letter, so the text is simply cut.
std::string cut_message(const std::string& m, std::size_t w) {
    if (m.size() <= w) return m;
    return w < 4 ? m.substr(0, w) : m.substr(0, w - 3) + "...";
}

}  // namespace

std::string new_run_id() {
    char when[32];
    std::time_t t = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", std::gmtime(&t));
    unsigned char random[3] = {0, 0, 0};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // Without three random bytes the process id mixed with the time stands in, so an id is made in
    // any case and two runs begun in the same second still tend to differ.
    if (fd < 0 || ::read(fd, random, sizeof random) != static_cast<ssize_t>(sizeof random)) {
        unsigned v = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(t);
        random[0] = static_cast<unsigned char>(v), random[1] = static_cast<unsigned char>(v >> 8),
        random[2] = static_cast<unsigned char>(v >> 16);
    }
    if (fd >= 0) ::close(fd);
    char id[64];
    std::snprintf(id, sizeof id, "%s-%02x%02x%02x", when, random[0], random[1], random[2]);
    return id;
}

// Builds all cells first, the heads as row 0, then measures, drops columns, shrinks the message
// and prints. Widths depend on every row, so no line can be written before all are known.
std::string result_table(const std::vector<line_run>& lines, std::size_t width) {
    constexpr std::size_t n = sizeof table_columns / sizeof table_columns[0];
    std::vector<std::vector<std::string>> rows(1);
    for (const table_column& c : table_columns) rows[0].push_back(c.head);
    for (const line_run& l : lines) {
        rows.emplace_back();
        for (const table_column& c : table_columns) rows.back().push_back(c.cell(l));
    }
    std::vector<std::size_t> w(n, 0);
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < n; ++i) w[i] = std::max(w[i], r[i].size());
    }
    // The limit holds even when `width` is 0, so one long message cannot stretch the table.
    w[message_column] = std::min(w[message_column], message_longest);
    std::vector<bool> shown(n, true);
    // Each shown column counts its width and a gap of two; the last gap is taken off again. Widths
    // of 5, 4 and 20 give 7 + 6 + 22 - 2 = 33.
    auto total = [&] {
        std::size_t t = 0;
        for (std::size_t i = 0; i < n; ++i) t += shown[i] ? w[i] + 2 : 0;
        return t - 2;
    };
    // One round per drop number, measured again before each, so no more columns go than needed.
    // Numbers that no column has do nothing, and the loop gives up once they exceed the column
    // count.
    for (int drop = 1; width && total() > width; ++drop) {
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (table_columns[i].drop == drop) shown[i] = false, any = true;
        }
        if (!any && drop > static_cast<int>(n)) break;
    }
    if (width && total() > width) {
        std::size_t over = total() - width;
        // What is still too much comes off the message: 20 over with a message of 50 leaves 30.
        // The comparison comes first because an unsigned subtraction below zero would wrap to a
        // huge width.
        w[message_column] = std::max(message_fewest, w[message_column] > over ? w[message_column] - over : 0);
    }
    std::size_t last = 0;
    // The last shown column is not padded when left-aligned, so rows carry no trailing blanks
    // there.
    for (std::size_t i = 0; i < n; ++i) last = shown[i] ? i : last;
    std::string out;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::string line;
        for (std::size_t i = 0; i < n; ++i) {
            if (!shown[i]) continue;
            std::string cell = i == message_column ? cut_message(rows[k][i], w[i]) : rows[k][i];
            // The inner minimum keeps the unsigned subtraction from wrapping, should a cell be
            // longer than its column.
            std::string pad(w[i] - std::min(w[i], cell.size()), ' ');
            cell = table_columns[i].right ? pad + cell : cell + (i == last ? "" : pad);
            line += (line.empty() && i == 0 ? "" : "  ") + cell;
        }
        out += line + "\n";
        // The rule under the heads is as long as the fitted table, since total() sees the final
        // widths.
        if (k == 0) out += std::string(total(), '-') + "\n";
    }
    std::size_t ok = 0;
    for (const line_run& l : lines) ok += l.flashed();
    out += std::to_string(ok) + " of " + std::to_string(lines.size()) + " flashed\n";
    return out;
}

std::vector<std::string> report_columns() {
    std::vector<std::string> names;
    for (const column& c : columns) names.push_back(c.name);
    return names;
}

// Text values are escaped by json_string, while numbers go in as they are, so a number column must
// yield a valid JSON number or, if optional, nothing.
std::string json_record(const run_facts& facts, const line_run& l) {
    std::string r;
    for (const column& c : columns) {
        std::string v = c.value(facts, l);
        // Only columns marked optional vanish when empty; an empty "id", for example, is still
        // written as "".
        if (!c.always && v.empty()) continue;
        r += (r.empty() ? "{" : ",") + json_string(c.name) + ":";
        if (c.form == column::text) r += json_string(v);
        else if (c.form == column::flag) r += v == "1" ? "true" : "false";
        else r += v;
    }
    return r + "}";
}

std::string csv_header() {
    std::string h;
    for (const column& c : columns) h += (h.empty() ? "" : ",") + std::string(c.name);
    return h;
}

// Writes a cell for each column, empty or not, so that the cell count matches the header, as
// --resume demands.
std::string csv_record(const run_facts& facts, const line_run& l) {
    std::string r;
    // A flag rather than a test for an empty `r`: with an empty label the row is still empty at
    // the second column, and its comma would be lost.
    bool first = true;
    for (const column& c : columns) {
        std::string v = c.value(facts, l);
        r += (first ? "" : ",") + (c.form == column::text ? csv_field(v) : v);
        first = false;
    }
    return r;
}

namespace {

// Why an existing report cannot take this run's records, or empty.
std::string other_form(const std::string& path, bool csv) {
    std::ifstream in(path);
    std::string row;
    // For CSV the first row decides, and must match to the letter. JSON Lines has no header, so
    // there each row is read and checked.
    if (csv) {
        if (!std::getline(in, row)) return "";  // empty: the header comes first
        if (row == csv_header()) return "";
        return "its first row is not the header of this run's columns (" + csv_header() + ")";
    }
    std::set<std::string> known, always;
    for (const column& c : columns) {
        known.insert(c.name);
        // Two sets, since optional columns may be missing from a row but must be known when
        // present.
        if (c.always) always.insert(c.name);
    }
    // Counts blank rows too, so the number in the message is the row's place in the file. An empty
    // file passes.
    for (int n = 1; std::getline(in, row); ++n) {
        if (row.empty()) continue;
        auto record = parse_json_object(row);
        if (!record) return "row " + std::to_string(n) + " is not a JSON object";
        for (const auto& [key, value] : record->items()) {
            if (!known.count(key)) return "row " + std::to_string(n) + " has a column this run has not (" + key + ")";
        }
        for (const std::string& key : always) {
            if (!record->count(key)) return "row " + std::to_string(n) + " lacks the column " + key;
        }
    }
    return "";
}

}  // namespace

bool report_file::open(const std::string& path, bool append, const run_facts& facts, std::string& error) {
    path_ = path;
    facts_ = facts;
    // The ending is case-sensitive, and a bare ".csv" with nothing before it counts as JSON Lines.
    csv_ = path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // A path that does not exist yet counts as regular, because the open below will create a plain
    // file. A pipe or a device is neither checked for old contents nor held to --append.
    regular_ = !exists || S_ISREG(st.st_mode);
    if (exists && S_ISREG(st.st_mode)) {
        if (!append) {
            error = "the report " + path + " exists: give --append to add this run's records to it, or a new name";
            return false;
        }
        std::string why = other_form(path, csv_);
        if (!why.empty()) {
            error = "the report " + path + " holds another form or other columns than this run writes (" +
                    (csv_ ? "CSV" : "JSON Lines") + "): " + why + "; give a new name";
            return false;
        }
    }
    // Not inherited by the children.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = "cannot write the report " + path + ": " + std::strerror(errno);
        return false;
    }
    // Taken from the open descriptor, not from the path, so device and inode name the very file
    // the records go to; write_all compares the path with them.
    struct stat opened{};
    ::fstat(fd_, &opened);
    dev_ = static_cast<unsigned long>(opened.st_dev);
    ino_ = static_cast<unsigned long>(opened.st_ino);
    // A file that already holds rows gets no second header, while a pipe or device gets one each
    // run, as its size says nothing about what was written.
    if (csv_ && (!regular_ || opened.st_size == 0) && !write_all(csv_header() + "\n")) {
        error = "cannot write the report " + path + ": " + problem_;
        return false;
    }
    return true;
}

report_file::~report_file() { close(); }

// write() may take only part of the text, so the rest is sent in turns. A result of 0 counts as a
// failure, or the loop could spin forever.
bool report_file::write_all(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only the first reason is kept: later failures are mostly its consequences.
            if (problem_.empty()) problem_ = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (regular_) {
        // Written into a file that is still the report: one whose file or
        // folder was removed or replaced takes writes that nobody will read.
        struct stat now{};
        // Writes to a deleted or renamed file still succeed, so success alone proves little. The
        // path must still lead to the device and inode that open() noted.
        if (::stat(path_.c_str(), &now) != 0 || static_cast<unsigned long>(now.st_dev) != dev_ ||
            static_cast<unsigned long>(now.st_ino) != ino_) {
            if (problem_.empty()) problem_ = "the file is no longer there (its file or folder was removed or replaced)";
            return false;
        }
    }
    return true;
}

// Without an open report this is a success that counts nothing, so a caller need not ask whether
// --report was given.
bool report_file::add(const line_run& l) {
    if (fd_ < 0) return true;
    // Record and line feed go out in one call, so the descriptor's append mode puts them at the
    // file's end together unless the write is split.
    if (write_all((csv_ ? csv_record(facts_, l) : json_record(facts_, l)) + "\n")) {
        ++written_;
        return true;
    }
    ++lost_;
    return false;
}

// Can be called again, as the destructor does: with no descriptor left it repeats whether records
// were lost.
bool report_file::close() {
    if (fd_ < 0) return lost_ == 0;
    int r = ::close(fd_);
    // Forgotten even if close() failed, since the number may soon belong to another file and must
    // not be closed twice.
    fd_ = -1;
    if (r != 0 && problem_.empty()) problem_ = std::string("closing it: ") + std::strerror(errno);
    return r == 0 && lost_ == 0;
}

}  // namespace many
