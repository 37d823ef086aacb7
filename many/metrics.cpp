/*
 * Turns the present state of a run's lines into Prometheus text and swaps it in for the
 * collector's file in one step. The figures are counted afresh from the lines at each call, so
 * nothing carries over from one write to the next. open has to succeed before write does anything:
 * it alone sets path_, and while path_ is empty write returns true and touches no file. Both build
 * the same temporary name from the target's path and the process number.
 */
#include "metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace many {

namespace {

// For a done line the order of the tests matters: one without a try is not_started even if it was
// stopped, and stopped separates only lines that were tried and not flashed. The words must match
// the keys metrics_text seeds its map with.
std::string state_of(const line_run& l) {
    switch (l.at) {
    case line_run::state::waiting: return "waiting";
    case line_run::state::running: return "running";
    case line_run::state::done: break;
    }
    if (l.tries == 0) return "not_started";
    if (l.flashed()) return "flashed";
    return l.stopped ? "stopped" : "failed";
}

void family(std::string& out, const std::string& name, const char* type, const std::string& help) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Prints three decimals and cuts the trailing zeros: 12.500 gives 12.5 and 100.000 gives 100. The
// loop halts at the point, so zeros of the whole part survive, and the point then goes too.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

std::string metrics_text(const std::vector<line_run>& lines, int on_end_failures) {
    // Seeded with zeros so that a state no line is in still gets a sample; an exit code appears
    // only once a line has ended with it.
    std::map<std::string, long long> states{{"waiting", 0}, {"running", 0}, {"flashed", 0},
                                            {"failed", 0},  {"stopped", 0}, {"not_started", 0}};
    std::map<int, long long> exits;
    long long tries = 0, bytes = 0, ended = 0;
    double seconds = 0;
    for (const line_run& l : lines) {
        ++states[state_of(l)];
        tries += l.tries;
        // Tries are added before this test, the other sums after it: a done line with 2 tries and
        // a running one with 1 give 3 tries but 1 ended line.
        if (l.at != line_run::state::done || l.tries == 0) continue;
        ++exits[l.exit];
        ++ended;
        bytes += l.bytes_sent;
        seconds += l.seconds();
    }
    std::string out;
    family(out, "flx_many_lines", "gauge", "Lines of this run by state.");
    for (const auto& [s, n] : states) out += "flx_many_lines{state=\"" + s + "\"} " + std::to_string(n) + "\n";
    family(out, "flx_many_line_exits_total", "counter", "Ended lines by the exit code of their last try.");
    for (const auto& [code, n] : exits)
        out += "flx_many_line_exits_total{exit=\"" + std::to_string(code) + "\"} " + std::to_string(n) + "\n";
    family(out, "flx_many_tries_total", "counter", "Tries started, retries included.");
    out += "flx_many_tries_total " + std::to_string(tries) + "\n";
    family(out, "flx_many_bytes_sent_total", "counter", "Bytes sent to the modems by the ended lines, every try.");
    out += "flx_many_bytes_sent_total " + std::to_string(bytes) + "\n";
    family(out, "flx_many_line_seconds", "summary", "Wall seconds of each ended line, its first try to its end.");
    out += "flx_many_line_seconds_sum " + number(seconds) + "\nflx_many_line_seconds_count " + std::to_string(ended) +
           "\n";
    family(out, "flx_many_on_end_failures_total", "counter", "--on-end commands that failed or were killed.");
    out += "flx_many_on_end_failures_total " + std::to_string(on_end_failures) + "\n";
    return out;
}

namespace {

// The file written before it is renamed over `path`: beside it, under a name
// the collector does not read (not *.prom).
std::string temporary_for(const std::string& path) {
    // The folder stays the same because rename cannot cross file systems. With process number 42,
    // out/a.prom gives out/.a.prom.tmp42, and a.prom gives ./.a.prom.tmp42.
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + (slash == std::string::npos ? "/" : "") + "." + base + ".tmp" + std::to_string(::getpid());
}

}  // namespace

bool metrics_file::open(const std::string& path, std::string& error) {
    // Only whether it can be written there: the file of an earlier run stays
    // as it is until this run's lines start (a run refused or answered N
    // leaves it alone).
    const std::string tmp = temporary_for(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write the metrics " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(tmp.c_str());
    path_ = path;
    return true;
}

bool metrics_file::write(const std::vector<line_run>& lines, int on_end_failures, std::string& error) {
    if (path_.empty()) return true;
    const std::string tmp = temporary_for(path_);
    const std::string text = metrics_text(lines, on_end_failures);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    // A short write continues from done and an interrupted one is repeated; another error, or a
    // write of nothing, ends the loop with ok false.
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Taken before close and unlink can change errno. A failed close counts as a failed write,
    // since an error may surface only there, and then the rename is skipped and the old file
    // stays.
    int saved = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && ::rename(tmp.c_str(), path_.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        if (fd >= 0) ::unlink(tmp.c_str());
        error = "cannot write the metrics " + path_ + ": " + std::strerror(saved);
    }
    return ok;
}

}  // namespace many
