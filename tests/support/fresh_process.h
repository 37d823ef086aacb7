// Each run of the program starts from program start: a test that drives the
// system's code in-process does it in a forked child, whose static data is
// the program's initial data. GoogleTest failures in the child are printed
// there and fail the test in the parent.
#ifndef FLX_TEST_FRESH_PROCESS_H
#define FLX_TEST_FRESH_PROCESS_H

#include <functional>
#include <optional>
#include <string>

namespace flxtest {

struct child_result {
    bool failed = true;           // an assertion failed, or the child crashed
    std::optional<int> dos_exit;  // the code, when the program ended by DOS exit
};

// Runs `body` in a child. If the program ends through DOS exit inside it,
// `at_exit` (if given) runs with the exit code before the child ends.
// A child that runs longer than wall_limit_seconds is stopped and fails the
// test, saying where the run stood.
child_result in_fresh_process(const std::function<void()>& body,
                              const std::function<void(int)>& at_exit = {});

// The wall time a fresh process or a run of flx may take in a test: 20 s,
// or FLX_TEST_WALL_LIMIT seconds.
extern int wall_limit_seconds;

// `text` with each mangled C++ name in it ("_Z...") demangled.
std::string demangled(const std::string& text);

}  // namespace flxtest

// Runs the statements in a fresh process and fails the test if they fail,
// or if the program ended (DOS exit) before they were all run: a test that
// expects the end uses in_fresh_process and checks dos_exit.
#define FLX_FRESH(...)                                                        \
    do {                                                                      \
        auto flx_fresh_result = ::flxtest::in_fresh_process([&] { __VA_ARGS__; }); \
        EXPECT_FALSE(flx_fresh_result.failed) << "see the child's output above"; \
        EXPECT_FALSE(flx_fresh_result.dos_exit.has_value())                     \
            << "the program ended with exit code " << *flx_fresh_result.dos_exit \
            << " before the test's statements were done";                      \
    } while (0)

#endif
