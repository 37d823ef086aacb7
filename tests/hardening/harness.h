// Whole runs of the program on the emulated PC, each in a fresh child
// process, with the simulated modem behind a line that can be made to fail:
// cut, a modem that restarts, bytes lost, noise, a wrong bit rate. Every run
// is checked the same way (check_outcome): it ends by itself within its
// bound, hands the machine back in full, exits with a code that its status
// can give, and exits 0 only over a flash that holds the image.
#ifndef FLX_HARDENING_HARNESS_H
#define FLX_HARDENING_HARNESS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"

namespace harden {

using host::nanos;

// One tick period of the BIOS timer, in nanoseconds (rounded down).
constexpr nanos tick_ns = 54925401;
constexpr nanos ticks(double n) { return static_cast<nanos>(n * static_cast<double>(tick_ns)); }

// Bytes put on the line toward the PC at `at`, back to back, at `bit_rate`.
struct injection {
    nanos at = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t bit_rate = 57600;
};

struct plan {
    std::vector<std::string> args;  // the command line after the program name
    std::string keys;               // standard input: the keys typed
    std::optional<std::string> config;  // "nvk.cfg", absent when empty
    bool com2 = true;               // a serial card at 0x2F8, IRQ 3, with the modem on it
    std::string fault = "none";     // the simulated modem's fault
    std::string modem_set;          // its settings, as FLX_MODEM_SET
    std::string cost;               // the emulated PC's cost model, "" for its default

    // Line faults. Times are virtual; a character belongs to the time its
    // start bit begins.
    nanos cut_at = -1;          // from here on nothing passes either way
    nanos reset_at = -1;        // the modem restarts here (its flash keeps what it held)
    std::int64_t lose_to_modem = -1;  // index of a character to the modem that is lost
    std::int64_t lose_to_pc = -1;     // index of a character to the PC that is lost
    nanos drop_from = -1, drop_to = -1;  // in this window each character is lost
    double drop_chance = 0;              //   with this chance (drawn from drop_seed)
    std::uint64_t drop_seed = 0;
    nanos misrate_from = -1, misrate_to = -1;  // characters to the PC in this window
    std::uint32_t misrate = 0;                 //   are clocked at this rate instead
    std::vector<injection> injections;

    // In place of the simulated modem: a script that plays the modem's side
    // (script_line below); the faults above do not apply to it.
    std::vector<std::uint8_t> script;
    bool scripted = false;

    nanos bound = 0;        // the run must have ended by then (0: no check)
    nanos time_limit = 0;   // where the emulated PC stops a run that goes on (0: bound + 10 s)
    bool trace = false;     // record every character each way
    // Called in the child as the run ends, after its outcome is written.
    std::function<void()> at_exit;
};

struct wire_event {
    nanos start;
    std::uint32_t bit_rate;
    std::uint8_t value;
    bool to_modem;
};

struct outcome {
    int exit_code = -1;        // of the child process
    std::string ending;        // program, time-limit, idle, no-keys, refused, crash
    nanos virtual_ns = 0;
    std::vector<std::string> hand_back;  // what was not handed back
    std::string flash;         // the modem's code flash: equal, differs, empty, unchecked, none
    bool code_verdict_20_over_bad_flash = false;  // the modem said 20 with a flash that differs
    bool unknown_bytes = false;   // the PC may have received bytes that nobody sent
    bool sent_to_pc[256] = {};    // byte values put on the line toward the PC
    std::int64_t sent_to_modem = 0;  // characters the PC's UART sent
    std::string out;              // standard output as DOS wrote it
    std::string modem_report;     // the simulator's report lines
    std::vector<wire_event> trace;
};

// The modem's side of the line played from a script of two-byte steps
// (op, value), each run in virtual time after the one before it:
//   op 00rrdddd  send `value` after delays[dddd], at the rate rr: 0 the
//                user's (from /b, else 57600), 1 9600, 2 19200, 3 the rate of
//                the PC's last character
//   op 01xxxxxx  wait until the PC has sent `value` more characters (0: one)
//   op 10xxxxxx  wait until the PC has sent `value` x 256 more characters
//   op 11xxdddd  wait until the PC has sent nothing for delays[dddd]
// The script ends where its bytes do; the line is quiet from then on.
constexpr nanos script_delays[16] = {
    0, 50'000, 100'000, 500'000, 1'000'000, 2'000'000, 5'000'000, 10'000'000,
    tick_ns, 2 * tick_ns, 3 * tick_ns, 5 * tick_ns, 9 * tick_ns, 20 * tick_ns, 100 * tick_ns, 200 * tick_ns};
// The most virtual time a script can take besides waiting for the PC.
nanos script_span(const std::vector<std::uint8_t>& script);

struct plan;
class script_line : public host::line {
public:
    // Plays `p.script`; the user's rate is `user_rate`.
    script_line(host::clock& clock, const plan& p, std::uint32_t user_rate);
    void send(const host::wire_char& c) override;

    bool sent_to_pc[256] = {};     // values the script sent
    std::int64_t sent_to_modem = 0;
    std::vector<struct wire_event> trace;  // when the plan asks for one

private:
    void step();
    void wait_quiet(host::nanos quiet);

    host::clock& clock_;
    const plan& p_;
    std::uint32_t user_rate_;
    std::uint32_t last_rate_ = 0;
    host::nanos last_pc_ = 0;
    host::nanos tx_free_ = 0;
    std::size_t pos_ = 0;
    std::int64_t waiting_count_ = 0;
};

// Runs `p` in a fresh child process and waits for it.
outcome run(const plan& p);

// The parts of run(), for a caller that makes the child process its own
// way (the fuzz targets fork it from a small process started early): a new
// folder for one run; the child's whole work in that folder, which ends the
// process; and, in the caller, the outcome read back from the folder with
// the child's wait status (the folder is then removed).
std::string run_folder();
[[noreturn]] void run_child(const plan& p, const std::string& dir);
outcome run_outcome(const std::string& dir, int wait_status);

// Runs `p` in this process, in the folder `dir` (kept), and returns its
// outcome as run() would give it. The caller restores the program's static
// data to its initial bytes first (tests/fuzz/program_state.h); the machine
// is made anew and ended again here. Standard input and output are the
// run's while it lasts; standard error stays the caller's.
outcome run_in_place(const plan& p, const std::string& dir);

// Runs every plan, `jobs` children at a time; `done` is called in the parent
// with each plan's index and outcome as it ends, in any order.
void run_all(const std::vector<plan>& plans, int jobs,
             const std::function<void(std::size_t, const outcome&)>& done);

// What is wrong with how a run ended, one line each; empty when nothing is.
// A modem that reports 20 over a flash that differs is not counted here:
// no downloader that trusts its device can see it (see trusted_lie).
std::vector<std::string> check_outcome(const plan& p, const outcome& o);
bool trusted_lie(const outcome& o);

// A short word for an outcome: "exit 0", "exit 15", or the ending.
std::string outcome_name(const outcome& o);

// The number of processors to use by default.
int default_jobs();
// Processor seconds (user and system) that the runs' children have taken.
double children_cpu_seconds();

}  // namespace harden

#endif
