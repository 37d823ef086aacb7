/*
 * Runs a test body in a forked child and brings its verdict back over a pipe as one short text: a
 * word, a code and a failure flag. The child ends in one of three reported ways: the body returns,
 * the program makes a DOS exit, or the alarm fires. The parent reads until the pipe closes, reaps
 * the child and parses the text. Text that does not parse means the child died early, and counts
 * as a failure.
 */
#include "fresh_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <cstdlib>
#include <string>

#include "pc/machine.h"

namespace flxtest {

// Read once during static initialisation. An unset, non-numeric, zero or negative value gives 20.
int wall_limit_seconds = [] {
    const char* v = std::getenv("FLX_TEST_WALL_LIMIT");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 20;
}();

// Copies the text between names unchanged and replaces each name in place: "from _Z3foov" becomes
// "from foo()". A piece that does not demangle is kept as it was.
std::string demangled(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t z = text.find("_Z", at);
        if (z == std::string::npos) break;
        std::size_t end = z;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        out += text.substr(at, z - at);
        std::string name = text.substr(z, end - z);
        int status = 0;
        char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        out += status == 0 && plain ? plain : name;
        std::free(plain);
        at = end;
    }
    return out + text.substr(at);
}

namespace {

// Global because a signal handler takes no context. It is set in the child before the alarm is
// armed.
int guard_fd = -1;

// The child ran past its wall time: where it stood goes to the parent, for
// the developer: its virtual time, platform calls, and the function of the
// last (its symbol, which the test programs export, or its address).
void on_wall_limit(int) {
    const host::machine& m = host::machine::get();
    const void* site = m.last_call_site();
    Dl_info info{};
    char function[160] = "nowhere yet";
    if (site && ::dladdr(site, &info) != 0 && info.dli_sname) std::snprintf(function, sizeof function, "%s", info.dli_sname);
    else if (site) std::snprintf(function, sizeof function, "%p", site);
    long long now = static_cast<long long>(m.clock.now());
    char msg[300];
    // The prefix "guard 0 1 " has the same three fields as the other results, with the failure
    // flag already set; the rest is for people to read.
    std::snprintf(msg, sizeof msg, "guard 0 1 virtual time %lld.%09lld s, platform call %llu from %s", now / 1'000'000'000,
                  now % 1'000'000'000, static_cast<unsigned long long>(m.call_count()), function);
    (void)!::write(guard_fd, msg, std::strlen(msg));
    std::_Exit(0);
}

}  // namespace

child_result in_fresh_process(const std::function<void()>& body,
                              const std::function<void(int)>& at_exit) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    // Text still buffered at the fork would be copied into the child and printed a second time
    // when the child flushes.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int out = fds[1];
        guard_fd = out;
        std::signal(SIGALRM, on_wall_limit);
        ::alarm(static_cast<unsigned>(wall_limit_seconds));
        // Ends the child without returning, so no code after a DOS exit runs. _Exit skips static
        // destructors and exit handlers, and does not flush stdio, hence the flush before it.
        auto finish = [out](const char* what, int code) {
            std::string msg = std::string(what) + " " + std::to_string(code) + " " +
                              (::testing::Test::HasFailure() ? "1" : "0");
            (void)!::write(out, msg.data(), msg.size());
            std::fflush(nullptr);
            std::_Exit(0);
        };
        host::machine& m = host::machine::get();
        m.dos.on_exit = [&](int code) {
            // Runs before finish reads the failure flag, so a failed assertion in at_exit counts.
            if (at_exit) at_exit(code);
            finish("exit", code);
        };
        body();
        finish("return", 0);
    }
    ::close(fds[1]);
    // The read loop stops only when no write end is open, which is why the parent closes its own
    // copy first.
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
        if (std::string(what) == "guard") {
            const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
            // Ten characters are skipped, the length of "guard 0 1 ", so the message goes on with
            // "virtual time".
            ADD_FAILURE() << "wall-time guard: " << (test ? test->test_suite_name() : "?") << "."
                          << (test ? test->name() : "?") << " ran past " << wall_limit_seconds
                          << " s in a fresh process; the last " << demangled(msg.substr(10));
        }
    } else {
        ADD_FAILURE() << "the child process ended without a result (crash or abort), status " << st;
    }
    return r;
}

}  // namespace flxtest
