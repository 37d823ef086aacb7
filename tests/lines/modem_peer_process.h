// flx_modem_peer as a child process of a test: the simulated modem behind
// a pseudo-terminal or a loopback TCP port, in real time.
#ifndef FLX_TEST_MODEM_PEER_PROCESS_H
#define FLX_TEST_MODEM_PEER_PROCESS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace flxtest {

class modem_peer {
public:
    // `kind` is "pty" or "tcp"; `options` go to the program as they are.
    modem_peer(const std::string& kind, const std::vector<std::string>& options = {});
    ~modem_peer();
    modem_peer(const modem_peer&) = delete;
    modem_peer& operator=(const modem_peer&) = delete;

    // The device path (pty) or "tcp:127.0.0.1:PORT", for FLX_COMn.
    const std::string& line() const { return line_; }
    // Ends the peer and returns its report: the modem's lines and peer_...
    std::map<std::string, std::string> finish();

private:
    pid_t pid_ = -1;
    std::string line_;
    std::string report_path_;
};

}  // namespace flxtest

#endif
