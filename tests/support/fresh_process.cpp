#include "fresh_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine.h"

namespace flxtest {

child_result in_fresh_process(const std::function<void()>& body,
                              const std::function<void(int)>& at_exit) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int out = fds[1];
        auto finish = [out](const char* what, int code) {
            std::string msg = std::string(what) + " " + std::to_string(code) + " " +
                              (::testing::Test::HasFailure() ? "1" : "0");
            (void)!::write(out, msg.data(), msg.size());
            std::fflush(nullptr);
            std::_Exit(0);
        };
        host::machine& m = host::machine::get();
        m.dos.on_exit = [&](int code) {
            if (at_exit) at_exit(code);
            finish("exit", code);
        };
        body();
        finish("return", 0);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[128];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    child_result r;
    char what[16] = {};
    int code = 0, failed = 1;
    if (std::sscanf(msg.c_str(), "%15s %d %d", what, &code, &failed) == 3) {
        r.failed = failed != 0;
        if (std::string(what) == "exit") r.dos_exit = code;
    } else {
        ADD_FAILURE() << "the child process ended without a result (crash or abort), status " << st;
    }
    return r;
}

}  // namespace flxtest
