/*
 * Starts a helper program with its output on a pipe and later reaps it in bounded time.
 * start_reading_first_line returns once a line or end of file arrives. The caller then hands the
 * pid to end_child, which collects the exit status and peak memory.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flxtest {

started_child start_reading_first_line(std::vector<std::string> argv) {
    started_child c;
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    // The copy that dup2 puts on descriptor 1 does not inherit close-on-exec, so the program keeps
    // its standard output while both original ends close.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        c.trouble = std::string("no pipe for ") + argv[0] + ": " + std::strerror(errno);
        return c;
    }
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(out[1], 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (c.pid < 0) {
        c.trouble = std::string("could not start ") + argv[0] + ": " + std::strerror(errno);
        ::close(out[0]);
        return c;
    }
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') c.first_line += ch;
    ::close(out[0]);
    return c;
}

ended_child end_child(pid_t pid, int own_end_ms) {
    ended_child e;
    if (pid <= 0) return e;
    rusage used{};
    // An error from wait4 is nonzero too, so a pid that is no child counts as gone and status
    // stays -1.
    auto ended = [&] { return ::wait4(pid, &e.status, WNOHANG, &used) != 0; };
    bool gone = false;
    for (int waited = 0; waited < own_end_ms && !(gone = ended()); waited += 50) ::usleep(50000);
    if (!gone) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && !(gone = ended()); ++i) ::usleep(50000);
    }
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &e.status, 0, &used);
        e.killed = true;
    }
    e.peak_kib = used.ru_maxrss;
    return e;
}

}  // namespace flxtest
