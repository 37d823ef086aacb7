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
    for (int k = 2; labels_.count(label); ++k) label = base + "-" + std::to_string(k);
    labels_.insert(label);
    l.label = label;
    p.line = static_cast<int>(runner_.lines().size());
    runner_.add(l);
}

bool port_watch::enter_pressed() {
    bool enter = entered_;
    entered_ = false;
    if (!reads_stdin) return enter;
    pollfd in{0, POLLIN, 0};
    while (::poll(&in, 1, 0) > 0 && (in.revents & POLLIN)) {
        char buf[64];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;  // the end of standard input presses nothing
        for (ssize_t i = 0; i < n; ++i) enter = enter || buf[i] == '\n' || buf[i] == '\r';
    }
    return enter;
}

void port_watch::poll() {
    std::set<std::string> now;
    glob_t g{};
    if (::glob(pattern_.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) now.insert(g.gl_pathv[i]);
    }
    ::globfree(&g);
    const bool enter = enter_pressed();
    for (auto& [path, p] : ports_) {
        if (!now.count(path) && p.present) {
            p.present = false;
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
            }
            continue;
        }
        if (!last || last->at != line_run::state::done) continue;
        if (p.back_during_run) {  // as if it came back now
            p.back_during_run = false;
            if (!last->flashed() || again_) flash(path, p);
            continue;
        }
        // The run on it has ended and it stays: the next modem, by DSR or Enter.
        if (!p.dsr_tried) {
            p.dsr_tried = true;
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
            if (p.dsr_was && !dsr) p.dsr_dropped = true;
            p.dsr_was = dsr;
            if (p.dsr_dropped && dsr) flash(path, p);
        } else if (enter) {
            flash(path, p);
        }
    }
}

}  // namespace many
