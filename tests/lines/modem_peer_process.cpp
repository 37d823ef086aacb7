#include "modem_peer_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "run_flx.h"

namespace flxtest {

modem_peer::modem_peer(const std::string& kind, const std::vector<std::string>& options) {
    report_path_ = make_temp_dir() + "/peer_report.txt";
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> args{FLX_MODEM_PEER_PATH, kind, "--report", report_path_};
        if (kind == "modem-tcp") args = {FLX_MODEM_TCP_PATH, "--report", report_path_};
        if (kind == "modem-tcp-small") args = {FLX_MODEM_TCP_SMALL_PATH, "--report", report_path_};
        if (kind == "pty-small") args = {FLX_MODEM_PEER_SMALL_PATH, "pty", "--report", report_path_};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string first;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
    ::close(out[0]);
    ends_by_itself_ = kind.rfind("modem-tcp", 0) == 0;
    line_ = kind.rfind("pty", 0) == 0 ? first : "tcp:127.0.0.1:" + first;
}

modem_peer::~modem_peer() { finish(); }

std::map<std::string, std::string> modem_peer::finish() {
    if (pid_ > 0) {
        int st = 0;
        rusage used{};
        auto ended = [&] { return ::wait4(pid_, &st, WNOHANG, &used) != 0; };
        // flx_modem_tcp writes its report when flx has closed the connection.
        bool gone = false;
        for (int i = 0; ends_by_itself_ && i < 100 && !(gone = ended()); ++i) ::usleep(50000);
        if (!gone) {
            ::kill(pid_, SIGTERM);
            // One that does not end on SIGTERM (held up in its own work) is
            // killed within 10 s, so that it fails its test rather than hangs it.
            for (int i = 0; i < 200 && !(gone = ended()); ++i) ::usleep(50000);
        }
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::wait4(pid_, &st, 0, &used);
        }
        peak_kib_ = used.ru_maxrss;
        pid_ = -1;
    }
    std::map<std::string, std::string> fields;
    std::ifstream in(report_path_);
    std::string text;
    while (std::getline(in, text)) {
        std::size_t sp = text.find(' ');
        fields[text.substr(0, sp)] = sp == std::string::npos ? "" : text.substr(sp + 1);
    }
    return fields;
}

}  // namespace flxtest
