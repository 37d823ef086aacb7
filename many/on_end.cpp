/*
 * Runs a shell command in the background for an ended line, handing it the line's record through
 * the environment and collecting its output in the line's folder. start forks and enters the child
 * in running_ under its pid; poll, to be called regularly, reaps those that ended and passes their
 * status to ended, which notes a failure and drops the entry. finish comes last: it polls for a
 * limited time, then kills and reaps what is left. Failures gather in failures_ and are also told
 * through say when it is set.
 */
#include "on_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "jobs.h"
#include "json_lines.h"

extern char** environ;

namespace many {

// Merges through a map, so a name occurs once and a later value replaces an earlier one. FLX_MANY_
// names in base are dropped, which keeps those of an enclosing run from showing through. A record
// key exit-code becomes FLX_MANY_EXIT_CODE; null, a list or an object gives an empty value. A
// record that does not parse still arrives whole in FLX_MANY_RECORD.
std::vector<std::string> on_end_commands::environment(const std::vector<std::string>& base, const std::string& record,
                                                      const std::string& folder) {
    std::map<std::string, std::string> env;
    for (const std::string& kv : base) {
        std::size_t eq = kv.find('=');
        if (eq != std::string::npos && kv.rfind("FLX_MANY_", 0) != 0) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (auto o = parse_json_object(record)) {
        for (const auto& [k, v] : o->items()) {
            std::string name = "FLX_MANY_";
            for (char c : k) name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
            std::string text;
            if (v.is_string()) {
                text = bytes_of(v);
            } else if (v.is_boolean()) {
                text = v.get<bool>() ? "1" : "0";
            } else if (v.is_number()) {
                // 115200 prints as 115200 and 2.5 as 2.5; a whole number of more than 15 digits is
                // rounded and takes an exponent.
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.15g", v.get<double>());
                text = buf;
            }
            env[name] = text;
        }
    }
    // Set after the record's own keys, so a key named record or folder cannot replace these two.
    env["FLX_MANY_RECORD"] = record;
    env["FLX_MANY_FOLDER"] = folder;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) {
        // The strings passed to execve end at the first zero byte, so a value holding one is left
        // out rather than cut short.
        if (v.find('\0') == std::string::npos) out.push_back(k + "=" + v);
    }
    return out;
}

void on_end_commands::start(const std::string& label, const std::string& folder, const std::string& record) {
    std::vector<std::string> base;
    for (char** e = environ; *e; ++e) base.emplace_back(*e);
    std::vector<std::string> env = environment(base, record, folder);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must stay unchanged until the fork.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a line never started has none yet
    const std::string out = folder + "/on-end.txt";
    std::string sh = "/bin/sh", dash_c = "-c";
    char* argv[] = {sh.data(), dash_c.data(), command_.data(), nullptr};
    ++started_;
    pid_t pid = ::fork();
    if (pid < 0) {
        failures_.push_back(label + ": --on-end not started: " + std::strerror(errno));
        if (say) say(failures_.back());
        return;
    }
    // The child leads its own process group, so finish can kill the shell together with what it
    // started, and a Ctrl-C at the terminal does not reach it. Ignored signals and the signal mask
    // outlive execve, hence the resets. A setup step that fails exits with 127, which the parent
    // reports like any other failing exit.
    if (pid == 0) {
        ::setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Close-on-exec: the command holds its standard streams alone (dup2
        // clears the flag on each copy; one already in place is cleared here).
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Opened before the chdir, so a relative folder still resolves. Appending keeps output
        // already in the file.
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (o < 0) o = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (in < 0 || o < 0) ::_exit(127);
        auto onto = [](int fd, int to) {
            if (fd == to) ::fcntl(fd, F_SETFD, 0);
            else ::dup2(fd, to);
        };
        onto(in, 0);
        onto(o, 1);
        onto(o, 2);
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // Lowered last, as for flx: the open-file limit as flx-many found it.
        restore_file_limit();
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    running_[pid] = {label, folder};
}

// A pid not in running_ is ignored, and exit 0 leaves no note. The label and folder are read
// before the erase that destroys them.
void on_end_commands::ended(pid_t pid, int status) {
    auto it = running_.find(pid);
    if (it == running_.end()) return;
    std::string why;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) why = "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) why = "ended by signal " + std::to_string(WTERMSIG(status));
    if (!why.empty()) {
        failures_.push_back(it->second.label + ": --on-end failed: " + why + " (its output: " + it->second.folder +
                            "/on-end.txt)");
        if (say) say(failures_.back());
    }
    running_.erase(it);
}

void on_end_commands::poll() {
    for (auto it = running_.begin(); it != running_.end();) {
        pid_t pid = it->first;
        ++it;  // ended() erases the one it is given
        int status = 0;
        // Waiting for each pid by itself leaves the status of other children, such as the flx
        // processes, to whoever waits for them.
        if (::waitpid(pid, &status, WNOHANG) == pid) ended(pid, status);
    }
}

// Returns as soon as no command is left. Otherwise the grace running out, or a signal byte other
// than SIGWINCH on wake_fd, ends the waiting, and the rest are killed; a grace of zero kills at
// once.
void on_end_commands::finish(std::chrono::seconds grace, int wake_fd) {
    auto until = std::chrono::steady_clock::now() + grace;
    bool woken = false;
    while (!running_.empty() && !woken && std::chrono::steady_clock::now() < until) {
        poll();
        if (running_.empty()) break;
        pollfd wake{wake_fd, POLLIN, 0};
        unsigned char sig = 0;
        // The 20 ms timeout paces the loop. With a negative wake_fd no descriptor is watched and
        // the call only sleeps.
        if (::poll(&wake, wake_fd >= 0 ? 1 : 0, 20) > 0 && ::read(wake_fd, &sig, 1) == 1)
            woken = sig != SIGWINCH;  // a resize is no reason to stop
    }
    // The negative pid addresses the whole group. The wait that follows may block, since SIGKILL
    // cannot be caught, and it leaves no zombie. Entries are cleared after the loop because
    // erasing here would upset the iteration.
    for (auto& [pid, r] : running_) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        failures_.push_back(r.label + ": --on-end killed, still running " +
                            (woken ? std::string("when stopped") : std::to_string(grace.count()) + " s") +
                            " after the last line ended (its output: " + r.folder + "/on-end.txt)");
        if (say) say(failures_.back());
    }
    running_.clear();
}

}  // namespace many
