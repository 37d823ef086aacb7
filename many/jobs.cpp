#include "jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "child_environment.h"
#include "run_folder.h"
#include "statuses.h"

namespace many {

namespace fs = std::filesystem;

void view::notice(const std::string& text) {
    std::string t = "flx-many: " + text + "\n";
    (void)!::write(2, t.data(), t.size());
}

// Counts from the first try, so a retried line includes its earlier tries and the waits between
// them. A line that was never started gives 0, and one not yet done is measured up to now.
double line_run::seconds() const {
    if (first_start == steady::time_point{}) return 0;
    steady::time_point end = at == state::done ? finished : steady::now();
    return std::chrono::duration<double>(end - first_start).count();
}

std::string line_run::shown_message() const { return message.empty() ? exit_meaning(exit) : message; }

namespace {

void drop_leading_blanks(std::string& s) { s.erase(0, std::min(s.find_first_not_of(' '), s.size())); }

// Written by the signal handler and read by run; -1 means the pipe has not been made yet.
int signal_pipe[2] = {-1, -1};

// The open-file limit as flx-many found it: each running line holds the
// read end of its event stream here, and a bank of a thousand lines passes
// the usual soft limit of 1024, so the runs raise it to the hard limit; each
// child gets the limit back as it was.
rlimit found_file_limit{};
bool file_limit_raised = false;

// The flag guards found_file_limit: a second call would otherwise record the raised limit as the
// one found, and the children would be given that one. When either call fails the flag stays false
// and start leaves the child's limit alone.
void raise_file_limit() {
    if (file_limit_raised || ::getrlimit(RLIMIT_NOFILE, &found_file_limit) != 0) return;
    rlimit raised = found_file_limit;
    raised.rlim_cur = raised.rlim_max;
    file_limit_raised = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
}

// A handler may use only async-signal-safe calls, so it does no more than write the signal number
// as one byte. The pipe does not block, so a full pipe loses the byte rather than hanging the
// process. errno is put back because the interrupted code may be about to read it.
void on_signal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(signal_pipe[1], &b, 1);
    errno = saved;
}

// The reason a run gave on standard error: its last "flx: ..." line that
// is not a warning.
std::string reason_in(const std::string& path) {
    // A file that cannot be opened yields no lines and so an empty reason, which child_ended takes
    // as none given.
    std::ifstream in(path);
    std::string reason;
    for (std::string l; std::getline(in, l);) {
        // Each match replaces the one before, so the last wins; "flx: no answer" is kept as "no
        // answer", without its five-character prefix.
        if (l.rfind("flx: ", 0) == 0 && l.rfind("flx: warning: ", 0) != 0) reason = l.substr(5);
    }
    return reason;
}

// The last line with something on it in a file, at most 200 characters.
std::string last_words_in(const std::string& path) {
    std::ifstream in(path);
    std::string last;
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
        std::size_t from = l.find_first_not_of(' ');
        if (from != std::string::npos) last = l.substr(from);
    }
    if (last.size() > 200) last = last.substr(0, 197) + "...";
    return last;
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    default: return "a signal";
    }
}

}  // namespace

void restore_file_limit() {
    if (file_limit_raised) ::setrlimit(RLIMIT_NOFILE, &found_file_limit);
}

// Can be called again: once the pipe exists the same read end is returned. It gives -1 if the pipe
// cannot be made, and then no handler is installed.
int install_signal_pipe() {
    if (signal_pipe[0] >= 0) return signal_pipe[0];
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Most interrupted system calls resume by themselves; poll does not, and the byte in the pipe
    // makes it readable in any case.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) ::sigaction(s, &sa, nullptr);
    // Writing to a pipe whose reader has gone then returns an error instead of ending the process.
    // Ignored signals stay ignored across exec, so start sets this one back in the child.
    std::signal(SIGPIPE, SIG_IGN);
    return signal_pipe[0];
}

runner::runner(run_options o, std::vector<line_entry> lines, view& v, std::function<void(const line_run&)> on_end)
    : o_(std::move(o)), view_(v), on_end_(std::move(on_end)) {
    for (line_entry& s : lines) add(std::move(s));
}

void runner::add(line_entry s) {
    line_run r;
    r.entry = std::move(s);
    r.folder = o_.work_dir + "/" + r.entry.label;
    if (o_.name_port) o_.name_port(r.identity, r.entry.device);
    lines_.push_back(std::move(r));
    if (halted_) end_halted(lines_.back());  // a port that appears once the runs have halted
}

namespace {

// The line's folder for a try: made, and the configuration file copied in.
std::string prepare_folder(line_run& l, const run_options& o) {
    std::error_code ec;
    if (!fs::create_directories(l.folder, ec) && ec) return "cannot make its folder " + l.folder + ": " + ec.message();
    ++l.tries;
    const std::string config = l.entry.config.empty() ? o.config : l.entry.config;
    fs::remove(l.folder + "/nvk.cfg", ec);
    // A modem flashed without its configuration would be left unconfigured.
    if (!config.empty() && !fs::copy_file(config, l.folder + "/nvk.cfg", fs::copy_options::overwrite_existing, ec))
        return "cannot copy the configuration file " + config + " into its folder: " + ec.message();
    return {};
}

// flx on the line's port, with FLX's options: every line's, then its own.
std::vector<std::string> flx_arguments(const line_run& l, const run_options& o) {
    std::vector<std::string> args{o.flx};
    for (const std::string& a : line_arguments(l.entry)) args.push_back(a);
    args.push_back("/p");
    for (const std::string& a : o.flx_options) args.push_back(a);
    for (const std::string& a : l.entry.options) args.push_back(a);
    return args;
}

// flx-many's environment without what belongs to one run alone, and the
// try's own: its event stream on descriptor 3, its wall limit, its report
// and trace in the line's folder (run_folder.h), or the trace in --trace-dir.
std::vector<std::string> flx_environment(const line_run& l, const run_options& o) {
    std::map<std::string, std::string> env;
    for (const std::string& kv : one_run_free_environment()) {
        std::size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : line_environment(l.entry, l.folder)) env[k] = v;
    env["FLX_EVENTS"] = "/dev/fd/3";
    env["FLX_NO_TERMINAL"] = "1";
    env["FLX_WALL_LIMIT"] = std::to_string(o.wall_limit);
    env["FLX_REPORT"] = try_file(l.folder, l.tries, "report");
    if (!o.trace_dir.empty())
        env["FLX_TRACE"] = o.trace_dir + "/" + l.entry.label + (l.tries > 1 ? ".try" + std::to_string(l.tries) : "") +
                           ".trace";
    else if (o.traces)
        env["FLX_TRACE"] = try_file(l.folder, l.tries, "trace");
    if (env.count("FLX_TRACE") && !o.full_traces) env["FLX_TRACE_SUMMARY"] = "1";
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    return env_text;
}

// In the child: flx in `folder`, in a process group of its own,
// its standard streams in files there and its event stream on `events`.
[[noreturn]] void become_flx(const std::string& folder, const std::string& out, const std::string& err, pid_t parent,
                             int events, std::vector<char*>& argv, std::vector<char*>& envp) {
    // Its own process group: a Ctrl-C at the terminal reaches flx-many,
    // which passes it on and then waits for the child to hand back.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    signal(SIGPIPE, SIG_DFL);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    // Close-on-exec: flx holds its standard streams and the event
    // stream alone (dup2 clears the flag on each copy).
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int o1 = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int o2 = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || o1 < 0 || o2 < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o1, 1);
    ::dup2(o2, 2);
    ::dup2(events, 3);
    // Lowered last: what flx-many holds open closes with the exec.
    restore_file_limit();
    ::execve(argv[0], argv.data(), envp.data());
    const char msg[] = "flx: flx-many cannot run the flx program\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
}

// Forks the child that becomes flx; its process and the read end of its
// event stream (not blocking) in `pid` and `events`. Empty, or why not.
std::string fork_flx(const line_run& l, std::vector<std::string> args, std::vector<std::string> env, pid_t& pid,
                     int& events) {
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::string("cannot start flx: ") + std::strerror(errno);
    const std::string out = l.folder + "/stdout.txt", err = l.folder + "/stderr.txt";
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        return std::string("cannot start flx: ") + std::strerror(e);
    }
    if (pid == 0) become_flx(l.folder, out, err, parent, p[1], argv, envp);
    ::close(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    events = p[0];
    return {};
}

// The try's state, fresh: running as `pid`, its events on `events`.
void begin_try(line_run& l, pid_t pid, int events) {
    l.pid = pid;
    l.fd = events;
    l.pending.clear();
    l.at = line_run::state::running;
    l.try_start = steady::now();
    if (l.tries == 1) l.first_start = l.try_start;
    l.stage.clear();
    l.last_stage.clear();
    l.bytes = l.total = l.percent = l.rate = 0;
    l.progress_wall = -1;
    l.decile = -1;
    l.got_end = false;
    l.lost = false;
    l.exit = -1;
    l.ending.clear();
    l.message.clear();
    l.flash.clear();
    l.term_signal = 0;
}

}  // namespace

std::string runner::start(line_run& l) {
    std::string why = prepare_folder(l, o_);
    if (!why.empty()) return why;
    pid_t pid = -1;
    int events = -1;
    why = fork_flx(l, flx_arguments(l, o_), flx_environment(l, o_), pid, events);
    if (!why.empty()) return why;
    begin_try(l, pid, events);
    view_.update(lines_, &l, view::what::started);
    return {};
}

void runner::event(line_run& l, const json_object& e) {
    const std::string kind = text_of(e, "event");
    if (kind == "stage") {
        if (text_of(e, "state") == "begun") {
            l.stage = text_of(e, "stage");
            l.last_stage = l.stage;
            l.bytes = l.percent = 0;
            l.decile = -1;
            l.progress_wall = -1;
            view_.update(lines_, &l, view::what::stage);
        } else {
            l.stage.clear();
            if (!text_of(e, "id").empty()) l.id = text_of(e, "id");
        }
    } else if (kind == "progress") {
        double wall = number_of(e, "wall"), bytes = number_of(e, "bytes");
        // The rate over half a second or more (the stream tells its wall time in ms).
        if (l.progress_wall >= 0 && wall - l.progress_wall >= 0.5) {
            double r = (bytes - l.progress_bytes) / (wall - l.progress_wall);
            l.rate = l.rate > 0 ? 0.5 * l.rate + 0.5 * r : r;
        }
        if (l.progress_wall < 0 || wall - l.progress_wall >= 0.5) {
            l.progress_wall = wall;
            l.progress_bytes = bytes;
        }
        l.bytes = bytes;
        l.total = number_of(e, "total");
        l.percent = number_of(e, "percent");
        int decile = static_cast<int>(l.percent / 10);
        if (decile != l.decile) {
            l.decile = decile;
            view_.update(lines_, &l, view::what::progress);
        }
    } else if (kind == "start") {
        take_start_identity(l.identity, e);
    } else if (kind == "message") {
        l.last_message = text_of(e, "text");
        drop_leading_blanks(l.last_message);
    } else if (kind == "line-lost") {
        // Nothing more can come over it: the try ends now rather than at
        // FLX's own time-out, and the retries go on.
        l.last_message = "the line was lost";
        if (!stopping_ && l.pid > 0 && !l.lost) {
            l.lost = true;
            ::kill(l.pid, SIGTERM);
        }
        view_.update(lines_, &l, view::what::lost);
    } else if (kind == "end") {
        l.got_end = true;
        l.exit = static_cast<int>(number_of(e, "exit", -1));
        l.ending = text_of(e, "ending");
        l.message = text_of(e, "message");
        if (!text_of(e, "id").empty()) l.id = text_of(e, "id");
        l.flash = text_of(e, "flash");
        l.bytes_sent += static_cast<long long>(number_of(e, "bytes_out"));
        l.xoff_pauses += static_cast<int>(number_of(e, "xoff_pauses"));
    }
}

// Reads until the non-blocking pipe is empty or closed. A read may stop in the middle of a line,
// so the rest stays in pending until its newline comes; a line that does not parse is dropped.
void runner::read_events(line_run& l) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(l.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // nothing more for now
        if (n == 0) {
            ::close(l.fd);
            l.fd = -1;
            child_ended(l);
            return;
        }
        l.pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = l.pending.find('\n')) != std::string::npos) {
            std::string line = l.pending.substr(0, nl);
            l.pending.erase(0, nl + 1);
            if (auto e = parse_json_object(line)) event(l, *e);
        }
    }
}

void runner::child_ended(line_run& l) {
    int status = 0;
    while (::waitpid(l.pid, &status, 0) < 0 && errno == EINTR) {
    }
    l.pid = -1;
    if (WIFEXITED(status)) {
        l.exit = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        l.term_signal = WTERMSIG(status);
        l.exit = 128 + l.term_signal;
    }
    const std::string err = l.folder + "/stderr.txt";
    if (l.lost && l.exit != 0) {
        l.message = "the line was lost" + (l.last_stage.empty() ? std::string() : " in " + l.last_stage) +
                    "; flx-many ended the try";
    } else if (!l.got_end) {
        // Not a run of flx as flx-many knows it: said as such, with its code
        // and its last words.
        std::string last = last_words_in(err);
        if (last.empty()) last = last_words_in(l.folder + "/stdout.txt");
        if (l.term_signal && !stopping_) {
            l.message = "the flx process crashed (signal " + std::to_string(l.term_signal) + ")";
        } else {
            l.message = "flx ended with exit " + std::to_string(l.exit) + " without its event stream" +
                        (last.empty() ? "; it said nothing" : "; its last words: " + last);
        }
    } else if (l.ending == "signal") {
        // Where it stood, from its events.
        l.message = std::string("ended by ") + signal_name(l.exit - 128);
        if (!l.last_stage.empty()) l.message += " in " + l.last_stage;
        if (l.total > 0) l.message += " at byte " + std::to_string(static_cast<long long>(l.bytes)) + " of " +
                                      std::to_string(static_cast<long long>(l.total));
    } else if (l.exit == 3) {
        l.message = exit_meaning(l.exit);  // FLX's own word for it is " OK"
    } else if (l.exit == 250 || l.message.empty()) {
        std::string why = reason_in(err);
        if (!why.empty()) l.message = why;
    }
    drop_leading_blanks(l.message);
    l.try_exits.push_back(l.exit);
    if (stopping_ && l.exit != 0) l.stopped = true;  // one that ended flashed as the signal came was not stopped
    const bool mendable = worth_retrying(l.exit) || (l.lost && l.exit != 0);
    if (!stopping_ && !halted_ && mendable && l.tries <= o_.retry) {
        l.at = line_run::state::waiting;
        l.not_before = steady::now() + std::chrono::milliseconds(static_cast<long long>(o_.retry_delay * 1000));
        view_.update(lines_, &l, view::what::retry);
        return;
    }
    l.at = line_run::state::done;
    l.finished = steady::now();
    view_.update(lines_, &l, view::what::ended);
    if (on_end_) on_end_(l);
    count_failure(l);
}

void runner::count_failure(const line_run& l) {
    if (!l.flashed() && !l.stopped && !l.halted && o_.halt > 0 && ++failures_ >= o_.halt && !halted_) halt();
}

void runner::halt() {
    halted_ = true;
    // Lines waiting for a try are not started; one between tries ends with its last.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].at == line_run::state::waiting) end_halted(lines_[i]);
    }
}

void runner::end_halted(line_run& w) {
    w.at = line_run::state::done;
    w.halted = w.tries == 0;
    if (w.halted) w.message = "not started: halted after " + std::to_string(failures_) + " failed line" + (failures_ == 1 ? "" : "s") + " (--halt)";
    w.finished = steady::now();
    view_.update(lines_, &w, view::what::ended);
    if (on_end_) on_end_(w);
}

void runner::stop_all(int sig) {
    for (line_run& l : lines_) {
        // The test matters: pid is -1 while no child runs, and kill with -1 would signal every
        // process it may reach.
        if (l.pid > 0) ::kill(l.pid, sig);
    }
}

// Above this many lines running, the events are taken in batches.
constexpr std::size_t crowd = 64;

int runner::run() {
    const int signals = install_signal_pipe();
    raise_file_limit();
    const std::size_t jobs = o_.jobs > 0 ? static_cast<std::size_t>(o_.jobs) : SIZE_MAX;
    steady::time_point kill_at{}, next_tick = steady::now();
    for (;;) {
        std::size_t running = 0;
        for (const line_run& l : lines_) running += l.at == line_run::state::running;
        if (!stopping_) {
            const steady::time_point now = steady::now();
            for (line_run& l : lines_) {
                if (running >= jobs || halted_) break;
                if (l.at != line_run::state::waiting || now < l.not_before) continue;
                std::string why = start(l);
                if (why.empty()) {
                    ++running;
                } else {
                    l.at = line_run::state::done;
                    l.exit = 127;
                    l.message = why;
                    l.finished = steady::now();
                    view_.update(lines_, &l, view::what::ended);
                    if (on_end_) on_end_(l);
                    count_failure(l);
                }
            }
        }
        bool waiting = false;  // a retry waiting out --retry-delay
        for (const line_run& l : lines_) waiting = waiting || l.at == line_run::state::waiting;
        if (running == 0 && (stopping_ || ((!watcher || watch_ended_) && !waiting))) break;

        std::vector<pollfd> fds{{signals, POLLIN, 0}, {view_.key_fd(), POLLIN, 0}};
        std::vector<line_run*> who{nullptr, nullptr};
        for (line_run& l : lines_) {
            if (l.fd >= 0) {
                fds.push_back({l.fd, POLLIN, 0});
                who.push_back(&l);
            }
        }
        ::poll(fds.data(), fds.size(), 200);
        if (fds.size() > crowd && !(fds[0].revents & POLLIN)) {
            // Many lines at once: their events are taken together, at most
            // every 20 ms, rather than a pass over every line for each one
            // (a signal still ends the pause at once).
            ::poll(fds.data(), 1, 20);
            ::poll(fds.data(), fds.size(), 0);
        }
        if (fds[0].revents & POLLIN) {
            unsigned char sig;
            while (::read(signals, &sig, 1) == 1) {
                if (sig == SIGWINCH) {
                    view_.update(lines_, nullptr, view::what::resized);
                } else if (!stopping_) {
                    stopping_ = sig;
                    stop_all(sig);
                    kill_at = steady::now() + std::chrono::seconds(20);
                } else {
                    stop_all(SIGKILL);  // asked twice: no more waiting
                }
            }
        }
        if (fds[1].revents & POLLIN) view_.update(lines_, nullptr, view::what::keys);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_events(*who[i]);
        }
        if (stopping_ && steady::now() > kill_at) {
            stop_all(SIGKILL);
            kill_at = steady::now() + std::chrono::hours(1);
        }
        if (watcher && !stopping_ && !watch_ended_) watcher();
        if (each_round) each_round();
        if (steady::now() >= next_tick) {
            view_.update(lines_, nullptr, view::what::tick);
            next_tick = steady::now() + std::chrono::milliseconds(250);
        }
    }
    // Lines never started because the runs were stopped.
    for (line_run& l : lines_) {
        if (l.at != line_run::state::waiting) continue;
        l.at = line_run::state::done;
        l.stopped = true;
        if (l.tries == 0) l.message = "not started";
        l.finished = steady::now();
        if (on_end_) on_end_(l);
    }
    return stopping_;
}

}  // namespace many
