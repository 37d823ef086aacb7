// A helper program of a test started as a child: its standard output to a
// pipe, of which the first line (a device path, a port) is read; and its end,
// bounded, so that a child held up in its own work fails its test rather
// than hangs it. Uses no test framework: the fault campaign links it too.
#ifndef FLX_TEST_CHILD_PROCESS_H
#define FLX_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace flxtest {

struct started_child {
    pid_t pid = -1;          // -1: not started (see trouble)
    std::string first_line;  // without its newline; empty when it wrote none
    std::string trouble;     // why it could not be started
};
// Runs `argv` (argv[0] is the program's path) with its standard output to a
// pipe and reads the first line. The arguments are made ready before the
// fork and the pipe is close-on-exec, so that it may be called from several
// threads at once.
started_child start_reading_first_line(std::vector<std::string> argv);

struct ended_child {
    int status = -1;    // as wait4 gives it
    bool killed = false;  // it did not end on SIGTERM within 10 s
    long peak_kib = 0;  // its peak resident memory (ru_maxrss)
};
// Waits up to `own_end_ms` for it to end by itself, then sends SIGTERM,
// waits up to 10 s, then SIGKILL.
ended_child end_child(pid_t pid, int own_end_ms = 0);

}  // namespace flxtest

#endif
