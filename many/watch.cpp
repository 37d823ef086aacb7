/*
 * Compares the paths a glob finds now with the ports known from earlier rounds, and adds a run to
 * the runner for each port that is due. Each round takes in the keys first, then marks vanished
 * ports, then judges the ones present. A port's entry outlives its absence, so its last run still
 * decides what happens when it returns. The DSR descriptor is held just between runs: flash closes
 * it before adding a run.
 */
#include "watch.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace many {

port_watch::port_watch(std::string pattern, bool again, runner& r)
    : pattern_(std::move(pattern)), again_(again), runner_(r) {
    // Labels already in the runner count as taken, so a port found later cannot share one.
    for (const line_run& l : r.lines()) labels_.insert(l.entry.label);
}

port_watch::~port_watch() {
    for (auto& [path, p] : ports_) close_dsr(p);
}

void port_watch::close_dsr(port& p) {
    if (p.dsr_fd >= 0) ::close(p.dsr_fd);
    p.dsr_fd = -1;
    p.dsr_tried = p.dsr_works = p.dsr_was = p.dsr_dropped = false;
}

void port_watch::flash(const std::string& path, port& p) {
    close_dsr(p);  // flx takes the device for itself
    line_entry l;
    std::string why;
    if (!parse_line_argument(path, l, why)) return;
    std::string base = std::filesystem::path(path).filename().string();
    for (char& c : base) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    }
    if (base.empty() || base[0] == '.') base = "port";
    std::string label = base;
    // With "ttyUSB0" taken, the next run on that port is "ttyUSB0-2", then "ttyUSB0-3".
    for (int k = 2; labels_.count(label); ++k) label = base + "-" + std::to_string(k);
    labels_.insert(label);
    l.label = label;
    // The size before add is the index the new run gets; poll finds the port's last run by it.
    p.line = static_cast<int>(runner_.lines().size());
    runner_.add(l);
}

port_watch::keys port_watch::keys_pressed() {
    std::string typed;
    typed.swap(typed_);
    pollfd in{0, POLLIN, 0};
    // A timeout of 0 takes what is already typed without holding up the runner.
    while (reads_stdin && ::poll(&in, 1, 0) > 0 && (in.revents & POLLIN)) {
        char buf[64];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;  // the end of standard input presses nothing
        typed.append(buf, static_cast<std::size_t>(n));
    }
    keys k = keys::none;
    for (char c : typed) {
        if (c == 'q' || c == 'Q') return keys::quit;
        // Enter never weakens an earlier key: Enter then x gives all, and so does x then Enter. A
        // q anywhere wins at once.
        if (c == '\n' || c == '\r') k = k == keys::none ? keys::failed : k;
        else if (c > ' ' && c < 0x7F) k = keys::all;
    }
    return k;
}

void port_watch::skipped(const std::string& path, const port& p) {
    const line_run& last = runner_.lines()[static_cast<std::size_t>(p.line)];
    if (say) say(last.entry.label + ": skipped: already flashed (" + path + " came back; --again flashes it again)");
}

void port_watch::poll() {
    std::set<std::string> now;
    glob_t g{};
    if (::glob(pattern_.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) now.insert(g.gl_pathv[i]);
    }
    ::globfree(&g);
    // Keys count for this round only: a port whose run is still under way does not see them later.
    const keys pressed = keys_pressed();
    if (pressed == keys::quit) {
        if (say) say("q: the watch ends once the runs under way have ended");
        runner_.stop_watching();
        return;
    }
    for (auto& [path, p] : ports_) {
        if (!now.count(path) && p.present) {
            p.present = false;
            // Forgets the DSR history too, so a port that returns starts from a fresh reading.
            close_dsr(p);
        }
    }
    for (const std::string& path : now) {
        port& p = ports_[path];
        const line_run* last = p.line >= 0 ? &runner_.lines()[static_cast<std::size_t>(p.line)] : nullptr;
        if (!p.present) {
            p.present = true;
            if (last && last->at != line_run::state::done) {
                p.back_during_run = true;  // judged when that run has ended
            } else if (!last || !last->flashed() || again_) {
                flash(path, p);
            } else {
                skipped(path, p);
            }
            continue;
        }
        if (!last || last->at != line_run::state::done) continue;
        if (p.back_during_run) {  // as if it came back now
            p.back_during_run = false;
            if (!last->flashed() || again_) flash(path, p);
            else skipped(path, p);
            continue;
        }
        // The run on it has ended and it stays: again by a key, or the next modem by DSR.
        if (pressed == keys::all || (pressed == keys::failed && !last->flashed())) {
            flash(path, p);
            continue;
        }
        if (!p.dsr_tried) {
            p.dsr_tried = true;
            // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
            // becoming the controlling terminal.
            p.dsr_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            int bits = 0;
            p.dsr_works = p.dsr_fd >= 0 && ::ioctl(p.dsr_fd, TIOCMGET, &bits) == 0;
            if (!p.dsr_works && p.dsr_fd >= 0) {
                ::close(p.dsr_fd);
                p.dsr_fd = -1;
            }
            p.dsr_was = p.dsr_works && (bits & TIOCM_DSR);
        }
        if (p.dsr_works) {
            int bits = 0;
            if (::ioctl(p.dsr_fd, TIOCMGET, &bits) != 0) continue;
            bool dsr = bits & TIOCM_DSR;
            // The drop is remembered across rounds: readings high, low, low, high flash at the
            // last one. A port first read low must go high and drop before a rise counts.
            if (p.dsr_was && !dsr) p.dsr_dropped = true;
            p.dsr_was = dsr;
            if (p.dsr_dropped && dsr) flash(path, p);
        }
    }
}

}  // namespace many
