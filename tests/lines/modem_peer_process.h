// The simulated modem on a real line as a child process of a test, in real
// time: flx_modem_peer behind a pseudo-terminal or a loopback TCP port, or
// the simulator's own TCP program (flx_modem_tcp).
#ifndef FLX_TEST_MODEM_PEER_PROCESS_H
#define FLX_TEST_MODEM_PEER_PROCESS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace flxtest {

class modem_peer {
public:
    // `kind` is "pty" or "tcp" (flx_modem_peer), "pty-small" (the same
    // modem holding the small images, for flx_small), or "modem-tcp"
    // (flx_modem_tcp, which ends by itself when the connection closes), or
    // "modem-tcp-small" (the same holding the small images);
    // `options` go to the program as they are.
    modem_peer(const std::string& kind, const std::vector<std::string>& options = {});
    ~modem_peer();
    modem_peer(const modem_peer&) = delete;
    modem_peer& operator=(const modem_peer&) = delete;

    // The device path (pty) or "tcp:127.0.0.1:PORT", for FLX_COMn.
    const std::string& line() const { return line_; }
    // Ends the peer and returns its report: the modem's lines and peer_...
    std::map<std::string, std::string> finish();
    // The program's peak resident memory in KiB (wait4's ru_maxrss), once
    // it has been finished.
    long peak_kib() const { return peak_kib_; }

private:
    pid_t pid_ = -1;
    bool ends_by_itself_ = false;
    long peak_kib_ = 0;
    std::string line_;
    std::string report_path_;
};

}  // namespace flxtest

#endif
