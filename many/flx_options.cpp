/*
 * Runs the flx program once with --check-options and turns its exit status and output into a
 * verdict. Standard output and standard error share one pipe, which is read until end of file or a
 * 20-second deadline; the child is then reaped and its text joined into one string.
 */
#include "flx_options.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "child_environment.h"

namespace many {

options_verdict check_flx_options(const std::string& flx, const std::string& line,
                                  const std::vector<std::string>& options) {
    std::vector<std::string> args{flx, "--check-options", "--port", line};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> env = one_run_free_environment();
    // These pointers lead into `args` and `env`, so neither may change before execve, which needs
    // the null at the end of each list.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    options_verdict v;
    int p[2];
    // Close-on-exec drops the pipe's own descriptors at execve, while the dup2 copies on 1 and 2
    // stay open for flx.
    if (::pipe2(p, O_CLOEXEC) != 0) {
        v.code = -1;
        v.words = std::strerror(errno);
        return v;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(p[1], 1);
        ::dup2(p[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(p[1]);
    if (pid < 0) {
        ::close(p[0]);
        v.code = -1;
        v.words = std::strerror(errno);
        return v;
    }
    std::string said;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd f{p[0], POLLIN, 0};
        // Worked out anew each round, so output that trickles in cannot stretch the 20 seconds.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || ::poll(&f, 1, left) <= 0) {
            ::kill(pid, SIGKILL);
            said += "(no answer in 20 s)";
            break;
        }
        char buf[1024];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as by the kill above, gives -1; a failed execve gives 127.
    v.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Its lines, each without the blanks around it and "flx: ".
    for (std::size_t at = 0; at < said.size();) {
        std::size_t end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        std::string line = said.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
        // Tested after the leading blanks are gone, so "  flx: bad value" becomes "bad value".
        if (line.rfind("flx: ", 0) == 0) line.erase(0, 5);
        if (!line.empty()) v.words += (v.words.empty() ? "" : "; ") + line;
    }
    return v;
}

}  // namespace many
