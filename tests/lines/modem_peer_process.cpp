#include "modem_peer_process.h"

#include "child_process.h"
#include "modem_report.h"
#include "run_flx.h"

namespace flxtest {

modem_peer::modem_peer(const std::string& kind, const std::vector<std::string>& options) {
    report_path_ = make_temp_dir() + "/peer_report.txt";
    std::vector<std::string> args{FLX_MODEM_PEER_PATH, kind, "--report", report_path_};
    if (kind == "modem-tcp") args = {FLX_MODEM_TCP_PATH, "--report", report_path_};
    if (kind == "modem-tcp-small") args = {FLX_MODEM_TCP_SMALL_PATH, "--report", report_path_};
    if (kind == "pty-small") args = {FLX_MODEM_PEER_SMALL_PATH, "pty", "--report", report_path_};
    args.insert(args.end(), options.begin(), options.end());
    started_child child = start_reading_first_line(args);
    pid_ = child.pid;
    ends_by_itself_ = kind.rfind("modem-tcp", 0) == 0;
    line_ = kind.rfind("pty", 0) == 0 ? child.first_line : "tcp:127.0.0.1:" + child.first_line;
}

modem_peer::~modem_peer() { finish(); }

std::map<std::string, std::string> modem_peer::finish() {
    if (pid_ > 0) {
        // flx_modem_tcp writes its report when flx has closed the connection;
        // one that does not end on SIGTERM (held up in its own work) is
        // killed within 10 s, so that it fails its test rather than hangs it.
        peak_kib_ = end_child(pid_, ends_by_itself_ ? 5000 : 0).peak_kib;
        pid_ = -1;
    }
    return read_key_values(read_file(report_path_));
}

}  // namespace flxtest
