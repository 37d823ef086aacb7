/*
 * Starts the simulator program as a child and learns from its port file where it listens. The
 * constructor forks, then polls for the file and for an early end. Whichever method reaps the
 * child sets pid_ to -1 and keeps the status in ended_, so the destructor signals only a child not
 * yet reaped.
 */
#include "modem_tcp_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace flxtest {

namespace {

// A child ended by SIGTERM (15) gives 143.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

modem_tcp_program::modem_tcp_program(const std::string& program, const std::vector<std::string>& args,
                                     const modem_tcp_start& s) {
    std::vector<std::string> a{program, "--port-file", s.port_file};
    a.insert(a.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (std::string& v : a) argv.push_back(v.data());
        argv.push_back(nullptr);
        if (s.quiet) {
            ::dup2(::open("/dev/null", O_WRONLY), 1);
        } else if (!s.log.empty()) {
            int out = ::open(s.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (s.nice != 0) ::setpriority(PRIO_PROCESS, 0, s.nice);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The program writes the file whole once it listens (a rename).
    std::string text;
    // 1000 tries 10 ms apart make the 10 s limit. A failed fork leaves pid_ at -1 and skips the
    // loop.
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
        std::ifstream in(s.port_file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!text.empty()) break;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it ended without listening
            pid_ = -1;
            ended_ = exit_status(status);
        } else {
            ::usleep(10000);
        }
    }
    where_ = text.substr(0, text.find('\n'));
    // Reading stops at the first text that is no number: "5001\n5002\n" gives two ports, while
    // "/dev/pts/3" gives none and is found only in where_.
    std::istringstream numbers(text);  // none in a device path
    for (int p; numbers >> p;) ports_.push_back(p);
}

modem_tcp_program::~modem_tcp_program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

int modem_tcp_program::wait_for_end(int seconds) {
    // Twenty polls 50 ms apart make one second. With 0 seconds nothing is polled, and only an end
    // already noted is returned.
    for (int i = 0; pid_ > 0 && i < seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ended_ = exit_status(status);
            break;
        }
        ::usleep(50000);
    }
    return pid_ > 0 ? -1 : ended_;
}

}  // namespace flxtest
