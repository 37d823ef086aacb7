/*
 * Plays a recorded conversation to a fresh run of flx and gathers what both sides reported. The
 * replay program starts first, because flx needs the address it listens on. Its report and log are
 * read after it has been waited for.
 */
#include "replay_run.h"

#include <cstdio>

#include "modem_report.h"
#include "modem_tcp_program.h"

namespace flxtest {

replay_outcome replay_against_flx(const std::string& modem_tcp, const std::string& flx_program,
                                  const std::string& trace, const std::vector<std::string>& args, bool pty) {
    replay_outcome o;
    const std::string dir = make_temp_dir();
    const std::string report = dir + "/replay.report", err = dir + "/replay.err";
    std::vector<std::string> replay_args = {"--replay", trace, "--report", report, "--time-limit", "60"};
    if (pty) replay_args.push_back("--pty");
    std::fflush(nullptr);
    {
        // The block bounds the program's life: its destructor ends a replay still running before
        // the files below are read.
        modem_tcp_program replay(modem_tcp, replay_args, {dir + "/line", false, 0, err});
        const std::string& line = replay.where();
        // With no address flx is not run, and the wait below is 0 seconds.
        if (!line.empty())
            o.flx = run_flx(args, "", flx_program, "", {{"FLX_COM2", pty ? line : "tcp:127.0.0.1:" + line}});
        // It ends by itself (its own time limit is 60 s); else it is ended
        // here and its exit reads as -1.
        o.replay_exit = replay.wait_for_end(line.empty() ? 0 : 70);
    }
    o.replay_err = read_file(err);
    o.replay = read_key_values(read_file(report));
    return o;
}

}  // namespace flxtest
