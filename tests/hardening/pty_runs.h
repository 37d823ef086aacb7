// Campaign runs on a real line: flx_small (the program on the small images)
// against the simulated modem behind a pseudo-terminal that it reads no
// faster than the line's rate (flx_modem_peer_small --paced), in real time,
// with a stream fault placed in the last 16 bytes of one stage's stream. What
// is checked is what the emulated runs check of the end of a stream: the
// run ends by itself, exits 0 only over a flash that holds the image, and a
// verdict that came before the line could have carried the stream is early.
#ifndef FLX_HARDENING_PTY_RUNS_H
#define FLX_HARDENING_PTY_RUNS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace harden {

struct pty_draw {
    std::string fault;     // the modem's fault (a stream fault, or none)
    bool in_loader = false;
    int before_end = 1;    // where it acts: this many stream bytes before the end
    std::uint32_t rate = 115200;
    std::string told;      // the draw in words
};
pty_draw draw_pty(std::uint64_t seed);

struct pty_outcome {
    int exit_code = -1;  // -1: did not end by itself within its bound, or did not start
    std::string trouble;  // why the run could not be started (no folder, no pipe, no device)
    std::string flash;   // the modem's code flash: equal, differs, empty
    std::string modem_note;  // the modem's first note
    std::string out;
};
// Runs one draw with the programs at `flx` and `peer`.
pty_outcome run_pty(const pty_draw& d, const std::string& flx, const std::string& peer);
// What is wrong with how it ended, one line each.
std::vector<std::string> check_pty(const pty_draw& d, const pty_outcome& o);

// Runs every draw, `jobs` at a time; `done` is called with each as it ends.
void run_all_pty(const std::vector<pty_draw>& draws, int jobs, const std::string& flx, const std::string& peer,
                 const std::function<void(std::size_t, const pty_outcome&)>& done);

}  // namespace harden

#endif
