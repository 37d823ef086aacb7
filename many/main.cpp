// flx-many: flashes the modem on each of many lines at once, one flx
// process per line (one emulated PC per modem), with one screen, one table
// and one report. docs/many.md tells how to use it.
//
//   flx-many [options] LINE... [-- FLX options]
//   flx-many [options] --lines FILE [-- FLX options]
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "extra_options.h"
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

const char usage_text[] =
    "usage: flx-many [options] LINE... [-- FLX options]\n"
    "       flx-many [options] --lines FILE [-- FLX options]\n"
    "LINE: [label=]value, value as FLX_COMn takes it (/dev/ttyUSB0, /dev/serial/by-id/...,\n"
    "      tcp:host:port, rfc2217://host:port, sim) or sim:<fault>, usb:<serial>\n"
    "options:\n"
    "  --lines FILE      one line per row: [label] value [/option ...] [config=FILE]\n"
    "  --config FILE     the nvk.cfg for every line (default: ./nvk.cfg when there is one)\n"
    "  --jobs N          at most N at once (default: all)\n"
    "  --retry K         run a failed line again up to K times when its status can mend\n"
    "  --report FILE     add one record per line as it ends: JSON Lines, or CSV for *.csv\n"
    "  --trace-dir DIR   a wire trace per line there (summaries; --full-traces for all bytes)\n"
    "  --wall-limit S    wall seconds each try may take (default 900)\n"
    "  --work-dir DIR    the lines' folders there (default: ./flx-many-<run id>), kept\n"
    "  --flx PATH        the flx program (default: the one beside flx-many)\n"
    "  --watch PATTERN   flash every port that appears and matches (a glob), until Ctrl-C;\n"
    "                    the next modem on a port when its DSR drops and rises, or on Enter\n"
    "  --again           with --watch: a port back after a success is flashed again\n"
    "  --yes             do not ask before flashing\n"
    "  --plain           plain lines even at a terminal\n";

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "flx-many: %s\n", why.c_str());
    std::exit(exit_refused);
}

std::string beside_me(const std::string& name) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = '\0';
    return (fs::path(self).parent_path() / name).string();
}

// The question before anything is sent; true on y or Y.
bool ask(const std::vector<many::line_entry>& lines, const std::string& watch) {
    if (!watch.empty()) {
        std::printf("Flash %severy modem that appears on %s ? (Y/N) ", lines.empty() ? "" : "these modems and ",
                    watch.c_str());
        std::fflush(stdout);
        std::string answer;
        return std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }
    std::string names;
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) names += (i ? ", " : "") + lines[i].value;
    if (lines.size() > 4) names += " and " + std::to_string(lines.size() - 4) + " more";
    std::printf("Flash %zu modem%s on %s ? (Y/N) ", lines.size(), lines.size() == 1 ? "" : "s", names.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::printf("\n");
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

int main(int argc, char** argv) {
    many::run_options o;
    std::vector<many::line_entry> lines;
    std::string report_path, lines_file, watch_pattern;
    bool again = false;
    bool yes = false, plain = false, config_given = false;
    many::extra_options x;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) refuse(a + " needs a value");
            return argv[++i];
        };
        if (a == "--") {
            for (++i; i < argc; ++i) o.flx_options.push_back(argv[i]);
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            std::fputs(many::extra_usage, stdout);
            return 0;
        } else if (a == "--lines") {
            lines_file = value();
            std::string why;
            if (!many::read_line_file(lines_file, lines, why)) refuse(why);
        } else if (a == "--config") {
            o.config = value();
            config_given = true;
        } else if (a == "--jobs") {
            o.jobs = std::atoi(value().c_str());
        } else if (a == "--retry") {
            o.retry = std::max(0, std::atoi(value().c_str()));
        } else if (a == "--report") {
            report_path = value();
        } else if (a == "--trace-dir") {
            o.trace_dir = value();
        } else if (a == "--full-traces") {
            o.full_traces = true;
        } else if (a == "--wall-limit") {
            o.wall_limit = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--work-dir") {
            o.work_dir = value();
        } else if (a == "--flx") {
            o.flx = value();
        } else if (a == "--watch") {
            watch_pattern = value();
        } else if (a == "--again") {
            again = true;
        } else if (a == "--yes" || a == "-y") {
            yes = true;
        } else if (a == "--plain") {
            plain = true;
        } else if (std::string bad; many::take_extra_option(a, value, x, o, bad)) {
            if (!bad.empty()) refuse(bad);
        } else if (a.rfind("--", 0) == 0) {
            refuse("unknown option " + a + "\n" + usage_text);
        } else {
            many::line_entry l;
            std::string why;
            if (!many::parse_line_argument(a, l, why)) refuse(why);
            lines.push_back(l);
        }
    }
    if (lines.empty() && watch_pattern.empty()) refuse("no lines to flash\n" + std::string(usage_text));
    if (o.flx.empty()) o.flx = beside_me("flx");
    if (::access(o.flx.c_str(), X_OK) != 0) refuse("cannot run the flx program " + o.flx + " (--flx PATH)");
    if (!config_given && fs::exists("nvk.cfg")) o.config = "nvk.cfg";  // as flx itself would take it
    auto absolute = [](std::string& p) {
        if (!p.empty()) p = fs::absolute(p).string();
    };
    absolute(o.config);
    absolute(o.flx);
    if (!o.config.empty() && !fs::is_regular_file(o.config)) refuse("cannot read the configuration file " + o.config);
    for (many::line_entry& l : lines) {
        absolute(l.config);
        if (!l.config.empty() && !fs::is_regular_file(l.config)) refuse(l.value + ": cannot read its configuration file " + l.config);
    }
    many::settle_labels(lines);
    bool any_usb = false;
    for (const many::line_entry& l : lines) any_usb = any_usb || l.type == many::line_type::usb;
    std::string why = many::check_lines(lines, any_usb ? many::usb_serial_ports() : decltype(many::usb_serial_ports()){});
    if (!why.empty()) refuse(why);
    // The part of this host, then what a report already shows flashed.
    if (x.sharded) lines = many::lines_of_shard(lines, x.part);
    std::vector<std::string> resumed;
    if (!x.resume.empty()) {
        std::set<std::pair<std::string, std::string>> flashed;
        if (!many::flashed_in_report(x.resume, flashed, why)) refuse(why);
        lines = many::not_yet_flashed(lines, flashed, resumed);
    }
    many::metrics_file metrics;
    if (!x.metrics.empty() && !metrics.open(x.metrics, why)) refuse(why);

    std::error_code ec;
    const std::string run_id = many::new_run_id();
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
    many::report_file report;
    if (!report_path.empty() && !report.open(report_path, why)) refuse(why);
    const auto usb_listing = [] { return many::usb_serial_ports(); };
    many::port_names names(usb_listing);
    o.name_port = [&names](many::line_identity& who, const std::string& device) { names.name(who, device); };

    // The listing, then the one question for all.
    if (x.sharded)
        std::printf("part %lld of %lld of the lines\n", x.part.k, x.part.n);
    if (!x.resume.empty()) {
        std::string names;
        for (std::size_t i = 0; i < resumed.size() && i < 8; ++i) names += (i ? ", " : "") + resumed[i];
        if (resumed.size() > 8) names += " and " + std::to_string(resumed.size() - 8) + " more";
        std::printf("resumed from %s: %zu line%s flashed there, not run again%s%s\n", x.resume.c_str(),
                    resumed.size(), resumed.size() == 1 ? "" : "s", resumed.empty() ? "" : ": ", names.c_str());
    }
    if (lines.empty() && watch_pattern.empty()) {
        std::printf("Nothing left to flash.\n");
        std::string w;
        if (!metrics.write({}, 0, w)) refuse(w);
        return 0;
    }
    std::printf("%zu line%s:\n", lines.size(), lines.size() == 1 ? "" : "s");
    for (const many::line_entry& l : lines) {
        std::string options;
        for (const std::string& x : l.options) options += " " + x;
        std::string note = many::line_note(l);
        std::printf("  %-12s %s%s%s%s\n", l.label.c_str(), l.value.c_str(), options.c_str(),
                    note.empty() ? "" : "  ", note.c_str());
    }
    if (!o.config.empty()) std::printf("configuration file for all: %s\n", o.config.c_str());
    bool any_device = !watch_pattern.empty();  // the ports that appear are devices
    for (const many::line_entry& l : lines) any_device = any_device || !l.device.empty();
    if (any_device && modem_manager::running()) std::printf("warning: %s\n", modem_manager::warning);
    std::fflush(stdout);
    if (!watch_pattern.empty()) {
        std::printf("watching %s: every port that appears is flashed, until Ctrl-C\n", watch_pattern.c_str());
        std::fflush(stdout);
    }
    if (!yes && !ask(lines, watch_pattern)) {
        std::printf("Nothing was sent.\n");
        many::remove_if_empty(o.work_dir);
        return 1;
    }

    many::install_signal_pipe();  // before curses, which leaves handlers already set alone
    std::unique_ptr<many::view> screen;
    many::plain_view plain_out(1);
    if (!plain && ::isatty(1) == 1) screen = many::make_live_screen();
    many::view& v = screen ? *screen : static_cast<many::view&>(plain_out);
    many::on_end_commands on_end(x.on_end);
    std::vector<std::string> notes;  // said again after the table
    on_end.say = [&](const std::string& s) {
        notes.push_back(s);
        if (!screen) many::write_line(1, s);
    };
    many::runner* runs = nullptr;
    auto write_metrics = [&] {
        std::string w;
        if (runs && !metrics.write(runs->lines(), static_cast<int>(on_end.failures().size()), w) &&
            (notes.empty() || notes.back() != w))
            on_end.say(w);
    };
    many::runner r(o, lines, v, [&](const many::line_run& l) {
        report.add(l);
        if (!x.on_end.empty()) on_end.start(l.entry.label, l.folder, many::json_record(l));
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
    if (!watch_pattern.empty()) {
        watch = std::make_unique<many::port_watch>(watch_pattern, again, r);
        r.watcher = [&watch] { watch->poll(); };
        watch->say = on_end.say;  // said at once in plain lines, and again after the table
    }
    int stopped_by = r.run();
    watch.reset();
    many::end_live_screen();
    if (on_end.started()) {
        on_end.say = [&](const std::string& s) { notes.push_back(s); };
        on_end.finish(std::chrono::seconds(30));
    }
    write_metrics();

    std::string table = many::result_table(r.lines());
    std::fwrite(table.data(), 1, table.size(), stdout);
    if (r.halted()) std::printf("halted after %d failed lines (--halt): no line was started after that\n", o.halt);
    for (const std::string& n : notes) std::printf("%s\n", n.c_str());
    std::printf("each line's folder, with each try's trace and report: %s/<label>\n", o.work_dir.c_str());
    std::fflush(stdout);
    if (stopped_by) return 128 + stopped_by;
    std::size_t failed = 0;
    for (const many::line_run& l : r.lines()) failed += !l.flashed();
    return static_cast<int>(std::min<std::size_t>(failed, 127));
}
