// flx-many: flashes the modem on each of many lines at once, one flx
// process per line (one emulated PC per modem), with one screen, one table
// and one report. docs/many.md tells how to use it.
//
//   flx-many [options] LINE... [-- FLX options]
//   flx-many [options] --lines FILE [-- FLX options]
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "flx_options.h"
#include "identity.h"
#include "jobs.h"
#include "lines.h"
#include "metrics.h"
#include "modem_manager.h"
#include "on_end.h"
#include "report.h"
#include "resume.h"
#include "run_folder.h"
#include "screen.h"
#include "usb_ports.h"
#include "watch.h"

namespace {

namespace fs = std::filesystem;

constexpr int exit_refused = 250;
constexpr int exit_report_lost = 251;  // every line ran, but the report is not whole

// Ends the process through std::exit, so callers need no return after it. main calls it only
// before the signal pipe and curses are set up, which is why plain stderr output is enough.
[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "flx-many: %s\n", why.c_str());
    std::exit(exit_refused);
}

std::string beside_me(const std::string& name) {
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it. A program at
    // /opt/flx/flx-many gives /opt/flx/flx for "flx"; when the link cannot be read the bare name
    // is returned, and main then looks for it in the current folder.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = '\0';
    return (fs::path(self).parent_path() / name).string();
}

// Empty when `path` is a file that can be read; else why not.
std::string unreadable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st{};
    char byte;
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "it is not a file";
    else if (::read(fd, &byte, 1) < 0) why = std::strerror(errno);
    ::close(fd);
    return why;
}

void absolute(std::string& path) {
    if (!path.empty()) path = fs::absolute(path).string();
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// FLX's options of every distinct set the lines run with, checked once
// each by flx itself; refused with FLX's own words. A simulated line is
// asked about as itself (its fault, FLX_MODEM and FLX_MODEM_SET are read
// then); a device or a connection is not opened for it.
void check_every_option_set(const many::command_line& c) {
    using key = std::pair<std::string, std::vector<std::string>>;  // the line asked with, the options
    std::map<key, std::string> sets;                                 // -> the first line with them
    auto options_of = [&](const std::vector<std::string>& own) {
        std::vector<std::string> o{"/p"};
        o.insert(o.end(), c.run.flx_options.begin(), c.run.flx_options.end());
        o.insert(o.end(), own.begin(), own.end());
        return o;
    };
    for (const many::line_entry& l : c.lines)
        sets.emplace(key{l.type == many::line_type::sim ? l.value : "none", options_of(l.options)}, l.label);
    // FLX's options of every line, even with no line left (--shard, --resume).
    if (!c.watch_pattern.empty() || c.lines.empty()) sets.emplace(key{"none", options_of({})}, "");
    for (const auto& [asked, label] : sets) {
        const std::vector<std::string>& options = asked.second;
        many::options_verdict v = many::check_flx_options(c.run.flx, asked.first, options);
        if (v.code == 0) continue;
        std::string whose = label.empty() || c.lines.size() == 1 ? "" : " (line " + label + ")";
        if (v.code < 0 || v.code == 127 || v.words.empty()) {
            refuse("cannot check FLX's options with " + c.run.flx + ": it ended with exit " + std::to_string(v.code) +
                   (v.words.empty() ? " and said nothing" : ": " + v.words) + "; is it flx? (--flx PATH)");
        }
        // 250: the emulated PC's refusal (a setting, a port base none of its ports has).
        refuse(std::string(v.code == 250 ? "flx refuses to run FLX with " : "FLX refuses its options ") +
               joined(options) + whose + ": " + v.words + (v.code == 3 ? "" : " (exit " + std::to_string(v.code) + ")"));
    }
}

// The question before anything is sent; true on y or Y.
bool ask(const std::vector<many::line_entry>& lines, const std::string& watch) {
    // With a pattern the number of modems is not known yet, so the question names the pattern, and
    // lines given besides it are only "these modems", already listed above the question.
    if (!watch.empty()) {
        std::printf("Flash %severy modem that appears on %s ? (Y/N) ", lines.empty() ? "" : "these modems and ",
                    watch.c_str());
        std::fflush(stdout);
        std::string answer;
        return std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }
    std::string names;
    // Names four values at most, so six lines read "a, b, c, d and 2 more".
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) names += (i ? ", " : "") + lines[i].value;
    if (lines.size() > 4) names += " and " + std::to_string(lines.size() - 4) + " more";
    std::printf("Flash %zu modem%s on %s ? (Y/N) ", lines.size(), lines.size() == 1 ? "" : "s", names.c_str());
    std::fflush(stdout);
    std::string answer;
    // End of input, as with a closed standard input, counts as no; the newline finishes the
    // prompt's row.
    if (!std::getline(std::cin, answer)) {
        std::printf("\n");
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::size_t terminal_width() {
    winsize ws{};
    if (::isatty(1) != 1 || ::ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 0;
    return ws.ws_col;
}

// ---- the steps of a run, in order ----

// The flx program and the configuration files, each made absolute and
// found readable; and a run with something to do.
void settle_program_and_files(many::command_line& c) {
    many::run_options& o = c.run;
    if (c.lines.empty() && c.watch_pattern.empty()) refuse("no lines to flash\n" + many::usage_text());
    if (c.append && c.report_path.empty()) refuse("--append adds to a report: give --report FILE with it");
    if (o.flx.empty()) o.flx = beside_me("flx");
    if (::access(o.flx.c_str(), X_OK) != 0) refuse("cannot run the flx program " + o.flx + " (--flx PATH)");
    if (!c.config_given && fs::exists("nvk.cfg")) o.config = "nvk.cfg";  // as flx itself would take it
    absolute(o.config);
    absolute(o.flx);
    std::string why;
    if (!o.config.empty() && !(why = unreadable(o.config)).empty())
        refuse("cannot read the configuration file " + o.config + ": " + why);
    for (many::line_entry& l : c.lines) {
        absolute(l.config);
        if (!l.config.empty() && !(why = unreadable(l.config)).empty())
            refuse(l.value + ": cannot read its configuration file " + l.config + ": " + why);
    }
}

// The lines this host runs checked (one device or place twice, a USB
// serial number), and FLX's options checked by flx: only those --shard and
// --resume left, so that a line another host runs, or one already flashed,
// refuses nothing here.
void check_lines_and_options(many::command_line& c) {
    bool any_usb = false;
    for (const many::line_entry& l : c.lines) any_usb = any_usb || l.type == many::line_type::usb;
    std::string why = many::check_lines(c.lines, any_usb ? many::usb_serial_ports() : decltype(many::usb_serial_ports()){});
    if (!why.empty()) refuse(why);
    check_every_option_set(c);
}

// Every line of the whole list labelled (a line keeps its label whichever
// host runs it), then the part of the lines this host takes (--shard),
// without those a report already shows flashed (--resume); returns the lines
// left out for that.
std::vector<std::string> take_lines_left(many::command_line& c) {
    const many::extra_options& x = c.extra;
    many::give_folder_labels(c.lines);
    if (x.sharded) c.lines = many::lines_of_shard(c.lines, x.part);
    std::vector<std::string> resumed;
    if (!x.resume.empty()) {
        std::set<std::pair<std::string, std::string>> flashed;
        std::string why;
        if (!many::flashed_in_report(x.resume, flashed, why)) refuse(why);
        c.lines = many::not_yet_flashed(c.lines, flashed, resumed);
    }
    return resumed;
}

// The working folder (by default named after the run) and --trace-dir.
void make_folders(many::run_options& o, const std::string& run_id) {
    std::error_code ec;
    if (o.work_dir.empty()) o.work_dir = "flx-many-" + run_id;  // kept: each try's trace and report
    if (!fs::create_directories(o.work_dir, ec) && ec) {
        refuse("cannot make the working folder " + o.work_dir + ": " + ec.message());
    }
    absolute(o.work_dir);
    if (!o.trace_dir.empty()) {
        fs::create_directories(o.trace_dir, ec);
        absolute(o.trace_dir);
        if (!fs::is_directory(o.trace_dir)) refuse("cannot make the trace folder " + o.trace_dir);
    }
}

void open_report(const many::command_line& c, const many::run_facts& facts, many::report_file& report) {
    std::string why;
    if (!c.report_path.empty() && !report.open(c.report_path, c.append, facts, why)) {
        many::remove_if_empty(c.run.work_dir);
        refuse(why);
    }
}

// What --shard and --resume left out.
void say_lines_left_out(const many::extra_options& x, const std::vector<std::string>& resumed) {
    if (x.sharded) std::printf("part %lld of %lld of the lines\n", x.part.k, x.part.n);
    if (!x.resume.empty()) {
        std::string skipped;
        for (std::size_t i = 0; i < resumed.size() && i < 8; ++i) skipped += (i ? ", " : "") + resumed[i];
        if (resumed.size() > 8) skipped += " and " + std::to_string(resumed.size() - 8) + " more";
        std::printf("resumed from %s: %zu line%s flashed there, not run again%s%s\n", x.resume.c_str(),
                    resumed.size(), resumed.size() == 1 ? "" : "s", resumed.empty() ? "" : ": ", skipped.c_str());
    }
}

// The listing before the question: each line with its options and what it
// is, the configuration file, a warning of ModemManager, the watch. Whether
// traces are kept is settled here too (by how many lines run at once).
void list_the_lines(many::command_line& c, const many::run_facts& facts) {
    many::run_options& o = c.run;
    const std::vector<many::line_entry>& lines = c.lines;
    std::printf("run %s, %zu line%s:\n", facts.run_id.c_str(), lines.size(), lines.size() == 1 ? "" : "s");
    const std::size_t at_once = o.jobs > 0 ? std::min<std::size_t>(lines.size(), static_cast<std::size_t>(o.jobs)) : lines.size();
    o.traces = c.extra.traces == 1 || (c.extra.traces < 0 && at_once <= many::traces_at_once);
    for (const many::line_entry& l : lines) {
        std::string options;
        for (const std::string& x : l.options) options += " " + x;
        std::string note = many::line_note(l);
        std::printf("  %-12s %s%s%s%s\n", l.label.c_str(), l.value.c_str(), options.c_str(),
                    note.empty() ? "" : "  ", note.c_str());
    }
    if (!o.config.empty()) std::printf("configuration file for all: %s\n", o.config.c_str());
    bool any_device = !c.watch_pattern.empty();  // the ports that appear are devices
    for (const many::line_entry& l : lines) any_device = any_device || !l.device.empty();
    if (any_device && modem_manager::running()) std::printf("warning: %s\n", modem_manager::warning);
    std::fflush(stdout);
    if (!c.watch_pattern.empty()) {
        std::printf("watching %s: every port that appears is flashed, until Ctrl-C\n", c.watch_pattern.c_str());
        std::fflush(stdout);
    }
}

// How the runs went, for the table and the exit code.
struct runs_ended {
    int stopped_by = 0;              // the signal that stopped them, or 0
    bool halted = false;             // --halt's count was reached
    std::vector<many::line_run> lines;
    std::vector<std::string> notes;  // said as they came, said again under the table
};

// Every line run, on the live screen or as plain lines, each ended line's
// record in the report, its --on-end command and the metrics; with --watch,
// every port that appears too. Waits for the --on-end commands still running.
runs_ended run_the_lines(const many::command_line& c, const many::run_facts& facts, many::report_file& report,
                         many::metrics_file& metrics) {
    const many::extra_options& x = c.extra;
    runs_ended ended;
    many::install_signal_pipe();  // before curses, which leaves handlers already set alone
    std::unique_ptr<many::view> screen;
    many::plain_view plain_out(1);
    if (!c.plain && ::isatty(1) == 1) screen = many::make_live_screen();
    many::view& v = screen ? *screen : static_cast<many::view&>(plain_out);
    many::on_end_commands on_end(x.on_end);
    std::vector<std::string>& notes = ended.notes;
    auto say = [&](const std::string& text) {
        notes.push_back(text);
        if (screen) v.notice(text);
        else many::write_line(1, text);
    };
    on_end.say = say;
    many::runner* runs = nullptr;
    std::string metrics_problem;
    auto write_metrics = [&] {
        std::string w;
        if (runs && !metrics.write(runs->lines(), static_cast<int>(on_end.failures().size()), w) && w != metrics_problem)
            say(metrics_problem = w);
    };
    many::runner r(c.run, c.lines, v, [&](const many::line_run& l) {
        if (!report.add(l) && report.lost() == 1) {
            v.notice("the report " + report.path() + " cannot be written: " + report.problem() +
                     "; the lines go on, and the table at the end has every one");
        }
        if (!x.on_end.empty()) on_end.start(l.entry.label, l.folder, many::json_record(facts, l));
        write_metrics();
    });
    runs = &r;
    write_metrics();
    r.each_round = [&] {
        std::size_t had = on_end.failures().size();
        on_end.poll();
        if (on_end.failures().size() != had) write_metrics();
    };
    std::unique_ptr<many::port_watch> watch;
    if (!c.watch_pattern.empty()) {
        watch = std::make_unique<many::port_watch>(c.watch_pattern, c.again, r);
        r.watcher = [&watch] { watch->poll(); };
        watch->say = say;
        if (v.key_fd() >= 0) {
            watch->reads_stdin = false;  // the screen reads the keys, and passes the others on
            v.on_key = [&watch](int key) { watch->key(key); };
        }
    }
    ended.stopped_by = r.run();
    watch.reset();
    many::end_live_screen();
    on_end.poll();
    if (on_end.still_running()) {
        on_end.say = [&](const std::string& s) { notes.push_back(s); };
        if (!screen) many::write_line(1, "waiting for the --on-end commands still running (30 s at most; Ctrl-C ends them)");
        on_end.finish(std::chrono::seconds(30), many::install_signal_pipe());
    }
    write_metrics();
    ended.halted = r.halted();
    ended.lines = r.lines();
    return ended;
}

// The table of every line, and under it the notes, each broken to the
// terminal's width as the table is.
void show_the_table(const many::command_line& c, const runs_ended& ended) {
    const many::run_options& o = c.run;
    const std::size_t width = terminal_width();
    std::string table = many::result_table(ended.lines, width);
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::string after;
    if (ended.halted)
        after += many::wrapped("halted after " + std::to_string(o.halt) + " failed line" + (o.halt == 1 ? "" : "s") +
                                   " (--halt): no line was started after that",
                               width);
    for (const std::string& n : ended.notes) after += many::wrapped(n, width);
    after += many::wrapped(std::string("the lines' folders, by label, each try's report") +
                               (o.traces && o.trace_dir.empty() ? " and trace" : "") + " in each: " + o.work_dir,
                           width);
    if (c.extra.traces < 0 && !o.traces)
        after += many::wrapped("(no traces: more than " + std::to_string(many::traces_at_once) +
                                   " lines at once; --traces keeps them, some 70 MB of memory each while it runs)",
                               width);
    std::fputs(after.c_str(), stdout);
    std::fflush(stdout);
}

// The report closed; the exit code: the signal, a report not whole, or the
// count of lines not flashed.
int close_report_and_count(many::report_file& report, const runs_ended& ended) {
    const bool report_whole = report.close();
    if (!report_whole) {
        std::fprintf(stderr, "flx-many: the report %s is not whole: %s; %zu of %zu records were not written\n",
                     report.path().c_str(), report.problem().c_str(), report.lost(), report.lost() + report.written());
    }
    if (ended.stopped_by) return 128 + ended.stopped_by;
    if (!report_whole) return exit_report_lost;
    std::size_t failed = 0;
    for (const many::line_run& l : ended.lines) failed += !l.flashed();
    return static_cast<int>(std::min<std::size_t>(failed, 127));
}

}  // namespace

int main(int argc, char** argv) {
    many::command_line c;
    std::string why;
    if (!many::read_command_line(argc, argv, c, why)) refuse(why);
    if (c.help) {
        std::fputs(many::usage_text().c_str(), stdout);
        return 0;
    }
    settle_program_and_files(c);
    const std::vector<std::string> resumed = take_lines_left(c);
    check_lines_and_options(c);
    many::metrics_file metrics;
    if (!c.extra.metrics.empty() && !metrics.open(c.extra.metrics, why)) refuse(why);
    const many::run_facts facts{many::new_run_id(), c.run.flx_options};
    make_folders(c.run, facts.run_id);
    many::report_file report;
    open_report(c, facts, report);
    many::port_names names([] { return many::usb_serial_ports(); });
    c.run.name_port = [&names](many::line_identity& who, const std::string& device) { names.name(who, device); };

    say_lines_left_out(c.extra, resumed);
    if (c.lines.empty() && c.watch_pattern.empty()) {
        std::printf("Nothing left to flash.\n");
        many::remove_if_empty(c.run.work_dir);
        if (!metrics.write({}, 0, why)) refuse(why);
        return 0;
    }
    list_the_lines(c, facts);
    if (!c.yes && !ask(c.lines, c.watch_pattern)) {
        std::printf("Nothing was sent.\n");
        many::remove_if_empty(c.run.work_dir);
        return 1;
    }
    const runs_ended ended = run_the_lines(c, facts, report, metrics);
    show_the_table(c, ended);
    return close_report_and_count(report, ended);
}
