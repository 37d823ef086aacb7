// A recorded conversation played against flx: flx_modem_tcp --replay on a
// loopback TCP port or a pseudo-terminal, flx's COM2 on it, and what both
// ended with.
#ifndef FLX_TEST_REPLAY_RUN_H
#define FLX_TEST_REPLAY_RUN_H

#include <map>
#include <string>
#include <vector>

#include "run_flx.h"

namespace flxtest {

struct replay_outcome {
    flx_run flx;
    int replay_exit = -1;
    std::map<std::string, std::string> replay;  // its report: replay_result, replay_why, ...
    std::string replay_err;                     // its standard error
};

// Plays `trace` with the program `modem_tcp` (its --pty form when `pty`)
// to `flx_program` run with `args`.
replay_outcome replay_against_flx(const std::string& modem_tcp, const std::string& flx_program,
                                  const std::string& trace, const std::vector<std::string>& args, bool pty = false);

}  // namespace flxtest

#endif
