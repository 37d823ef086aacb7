#include "report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "json.h"
#include "json_string.h"
#include "screen.h"
#include "statuses.h"

namespace many {

namespace {

std::string message_of(const line_run& l) {
    std::string m = l.message.empty() ? exit_meaning(l.exit) : l.message;
    while (!m.empty() && m.front() == ' ') m.erase(0, 1);
    return m;
}

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

std::string now_text() {
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string where(const line_run& l) {
    if (l.stopped) return l.tries == 0 ? "not started" : "stopped in " + (l.last_stage.empty() ? "start" : l.last_stage);
    return l.last_stage;
}

}  // namespace

std::string result_table(const std::vector<line_run>& lines) {
    std::vector<std::vector<std::string>> rows{
        {"label", "line", "id", "exit", "message", "tries", "time s", "bytes sent", "XOFF"}};
    for (const line_run& l : lines) {
        std::string msg = message_of(l);
        if (l.stopped && l.tries) msg = where(l) + ": " + msg;
        if (msg.size() > 72) msg = msg.substr(0, 69) + "...";  // the whole of it is in the report
        rows.push_back({l.entry.label, l.entry.value, l.id.empty() ? "-" : l.id, l.tries ? std::to_string(l.exit) : "-", ascii(msg),
                        std::to_string(l.tries), seconds_text(l.seconds()), std::to_string(l.bytes_sent),
                        std::to_string(l.xoff_pauses)});
    }
    std::vector<std::size_t> w(rows[0].size(), 0);
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], r[i].size());
    }
    std::string out;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::string line;
        for (std::size_t i = 0; i < rows[k].size(); ++i) {
            bool right = i == 3 || i >= 5;
            std::string pad(w[i] - rows[k][i].size(), ' ');
            std::string cell = right ? pad + rows[k][i] : rows[k][i] + (i + 1 < rows[k].size() ? pad : "");
            line += (i ? "  " : "") + cell;
        }
        out += line + "\n";
        if (k == 0) {
            std::size_t total = 0;
            for (std::size_t x : w) total += x + 2;
            out += std::string(total - 2, '-') + "\n";
        }
    }
    std::size_t ok = 0;
    for (const line_run& l : lines) ok += l.flashed();
    out += std::to_string(ok) + " of " + std::to_string(lines.size()) + " flashed\n";
    return out;
}

std::string json_record(const line_run& l) {
    std::string r = "{\"label\":" + json_string(l.entry.label) + ",\"line\":" + json_string(l.entry.value) +
                    ",\"exit\":" + std::to_string(l.exit) + ",\"message\":" + json_string(message_of(l)) +
                    ",\"tries\":" + std::to_string(l.tries) + ",\"seconds\":" + seconds_text(l.seconds()) +
                    ",\"bytes_sent\":" + std::to_string(l.bytes_sent) + ",\"xoff_pauses\":" +
                    std::to_string(l.xoff_pauses) + ",\"id\":" + json_string(l.id) + ",\"ending\":" +
                    json_string(l.ending) + ",\"stage\":" + json_string(where(l)) + ",\"stopped\":" +
                    (l.stopped ? "true" : "false") + ",\"flashed\":" + (l.flashed() ? "true" : "false");
    if (!l.flash.empty()) r += ",\"flash\":" + json_string(l.flash);
    return r + ",\"time\":" + json_string(now_text()) + "}";
}

std::string csv_header() {
    return "label,line,exit,message,tries,seconds,bytes_sent,xoff_pauses,id,ending,stage,stopped,flashed,flash,time";
}

std::string csv_record(const line_run& l) {
    return csv_field(l.entry.label) + "," + csv_field(l.entry.value) + "," + std::to_string(l.exit) + "," +
           csv_field(message_of(l)) + "," + std::to_string(l.tries) + "," + seconds_text(l.seconds()) + "," +
           std::to_string(l.bytes_sent) + "," + std::to_string(l.xoff_pauses) + "," + csv_field(l.id) + "," +
           csv_field(l.ending) + "," + csv_field(where(l)) + "," + (l.stopped ? "1" : "0") + "," +
           (l.flashed() ? "1" : "0") + "," + csv_field(l.flash) + "," + now_text();
}

bool report_file::open(const std::string& path, std::string& error) {
    csv_ = path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
    f_ = std::fopen(path.c_str(), "ae");  // not inherited by the children
    if (!f_) {
        error = "cannot write the report " + path + ": " + std::strerror(errno);
        return false;
    }
    if (csv_ && std::ftell(f_) == 0) {
        std::fputs((csv_header() + "\n").c_str(), f_);
        std::fflush(f_);
    }
    return true;
}

report_file::~report_file() {
    if (f_) std::fclose(f_);
}

void report_file::add(const line_run& l) {
    if (!f_) return;
    std::fputs(((csv_ ? csv_record(l) : json_record(l)) + "\n").c_str(), f_);
    std::fflush(f_);
}

}  // namespace many
