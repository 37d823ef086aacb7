// The simulator's TCP program (flx_modem_tcp, or a build of it with other
// images) started for a test: it writes where it can be reached to its
// --port-file (the ports it listens on, one a line, or with --replay --pty
// its pseudo-terminal's path), which the test reads before it connects.
#ifndef FLX_TEST_MODEM_TCP_PROGRAM_H
#define FLX_TEST_MODEM_TCP_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace flxtest {

struct modem_tcp_start {
    std::string port_file;      // where it writes its ports
    bool quiet = false;         // its standard output to /dev/null
    int nice = 0;               // started at this nice value
    std::string log = {};       // unless quiet, its standard output and error to this file (empty: the test's)
};

class modem_tcp_program {
public:
    // Runs `program` with `args` and --port-file, and waits (10 s at most,
    // less when it ends first) for its port file; none when it did not
    // listen.
    modem_tcp_program(const std::string& program, const std::vector<std::string>& args, const modem_tcp_start& s);
    // Ends it (SIGTERM) if it still runs.
    ~modem_tcp_program();
    modem_tcp_program(const modem_tcp_program&) = delete;
    modem_tcp_program& operator=(const modem_tcp_program&) = delete;

    // The port file's first line: a port, or a device path; empty when it
    // did not listen.
    const std::string& where() const { return where_; }
    const std::vector<int>& ports() const { return ports_; }
    int port() const { return ports_.empty() ? 0 : ports_.front(); }  // 0: it did not listen
    pid_t pid() const { return pid_; }  // -1 once it has ended
    // Its exit status once it has ended by itself (within `seconds`, or
    // before it listened): the exit code, or 128 + the signal; -1 when it
    // still runs.
    int wait_for_end(int seconds);

private:
    pid_t pid_ = -1;
    int ended_ = -1;  // its exit status, once it has ended
    std::string where_;
    std::vector<int> ports_;
};

}  // namespace flxtest

#endif
