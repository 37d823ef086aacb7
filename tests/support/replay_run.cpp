#include "replay_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace flxtest {

replay_outcome replay_against_flx(const std::string& modem_tcp, const std::string& flx_program,
                                  const std::string& trace, const std::vector<std::string>& args, bool pty) {
    replay_outcome o;
    const std::string dir = make_temp_dir();
    const std::string where = dir + "/line", report = dir + "/replay.report", err = dir + "/replay.err";
    std::vector<std::string> argv = {modem_tcp, "--replay", trace, "--port-file", where, "--report", report,
                                     "--time-limit", "60"};
    if (pty) argv.push_back("--pty");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(e, 1);
        ::dup2(e, 2);
        std::vector<char*> a;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        std::_Exit(127);
    }
    std::string line;
    for (int i = 0; i < 500 && (line = read_file(where)).empty(); ++i) ::usleep(10'000);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) {
        ::kill(pid, SIGKILL);
    } else {
        o.flx = run_flx(args, "", flx_program, "", {{"FLX_COM2", pty ? line : "tcp:127.0.0.1:" + line}});
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.replay_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.replay_err = read_file(err);
    std::istringstream lines(read_file(report));
    std::string l;
    while (std::getline(lines, l)) {
        const auto space = l.find(' ');
        o.replay[l.substr(0, space)] = space == std::string::npos ? "" : l.substr(space + 1);
    }
    return o;
}

}  // namespace flxtest
