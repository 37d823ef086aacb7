/*
 * Runs a build of flx-many in a child process with its three standard streams on pipes, gathers
 * both outputs until they end, and returns them with an exit code. The short form only fills in
 * the default program. While the child runs, the caller's callback sees the standard output so
 * far, may write to the input and may choose one signal to send. Two readers turn the report a run
 * leaves on disk into objects, or into exit codes by label.
 */
#include "many_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace flxtest {

many_run run_many(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env,
                  const std::function<int(const std::string&, int)>& watch) {
    return run_many_program(FLX_MANY_PATH, args, cwd, env, watch);
}

many_run run_many_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::map<std::string, std::string>& env,
                          const std::function<int(const std::string&, int)>& watch) {
    int out[2], err[2], in[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    EXPECT_EQ(::pipe(in), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::dup2(in[0], 0);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        // The child changes folder before the exec, so a relative program path counts from `cwd`.
        // Exit 126 means the folder failed, 127 the exec.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    if (!watch) ::close(in[1]);  // standard input ends at once
    many_run r;
    bool signalled = false;
    // The poll below wakes at least every 200 ms, so this limit and `watch` are seen to even when
    // the child is silent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(fds, 2, 200);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // `poll` passes over a negative descriptor, so a stream that has ended is not
                // reported again while the other is still read.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        if (watch && !signalled) {
            if (int sig = watch(r.out, in[1])) {
                ::kill(pid, sig);
                signalled = true;
            }
        }
    }
    // An output still open here means the time ran out; without the kill, `waitpid` could block
    // for good.
    if (open_fds > 0) ::kill(pid, SIGKILL);
    if (watch) ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is told as a shell does: SIGKILL (9) gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::vector<many::json_object> report_of(const std::string& path) {
    std::vector<many::json_object> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        auto o = many::parse_json_object(l);
        EXPECT_TRUE(o) << l;
        if (o) out.push_back(*o);
    }
    return out;
}

std::map<std::string, int> exits_by_label(const std::string& path) {
    std::map<std::string, int> exits;
    // If a label occurs twice, the later record wins.
    for (const auto& rec : report_of(path)) exits[many::text_of(rec, "label")] = static_cast<int>(many::number_of(rec, "exit"));
    return exits;
}

}  // namespace flxtest
