// How a whole-run target runs each input. By default in place, in the
// fuzzer's own process: the system's static data is put back to its initial
// bytes first (program_state.h) and the emulated PC, the lines and the
// simulator are made anew for the run and ended after it, so that each run
// starts as a fresh process does (tests/fuzz/reset, the FuzzReset tests,
// show it for a set of inputs that end in every way).
//
// FLX_FUZZ_FORK=1 runs each input in a fresh child process instead, for
// anyone who doubts the reset. The children are forked from a small process
// (the fork server) that the target starts before the fuzzer grows, so that
// a fork costs the same on the millionth input as on the first; the fuzzer's
// own process only sends the input and waits. The child's coverage counters
// are handed back to the fuzzer in the parent through shared memory, so the
// fuzzer sees what the child reached.
//
// FLX_FUZZ_COMPARE=1 runs each input both ways, in place and in a fresh
// child, and aborts when the two differ in anything the run gives (exit
// code, ending, virtual time, output, characters each way, the simulator's
// report and flash, what was not handed back).
#ifndef FLX_FUZZ_COVERAGE_H
#define FLX_FUZZ_COVERAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace fuzz {

// The work of one input in its child: `dir` is a folder for the run. It may
// end the process itself; if it returns, the child ends with exit 0. Either
// way the child's counters go to the shared copy as it ends.
using child_fn = void (*)(const std::uint8_t* data, std::size_t size, const std::string& dir);

// Call it from LLVMFuzzerInitialize, with its arguments, before the program
// first runs: saves the program's initial static data, starts the fork
// server (with `fn` as the work of every child) when a mode above needs it,
// and makes the fuzzer's artifact prefix absolute (a run in place works in a
// folder of its own, where a crash would otherwise leave its input).
void start(child_fn fn, int* argc, char*** argv);

// True when inputs run in a fresh child (FLX_FUZZ_FORK=1); false in place.
bool forked();
// True when each input runs both ways (FLX_FUZZ_COMPARE=1).
bool comparing();
// The folder of the runs in place: one for the process, kept until it ends.
const std::string& place_folder();
// Before a run in place: the program's static data as at program start.
void before_run_in_place();
// After one: the emulated PC of the run is ended.
void after_run_in_place();

// Runs `fn` for one input in a fresh child of the fork server, waits for it
// and joins its counters; returns its wait status.
int run_in_child(const std::uint8_t* data, std::size_t size, const std::string& dir);

// In the child, as its run ends: its counters go to the shared copy.
void child_counters_out();

// A whole run of the program (harness.h) by the mode above, unchecked.
harden::outcome run_whole(const harden::plan& p, const std::uint8_t* data, std::size_t size);

// A whole run of the program (harness.h) by the mode above: `p` is the plan
// that `fn` runs in the child for the same input. A violation or a crash of
// the child is reported and aborts, which the fuzzer records with the input.
// `allowed` lists endings other than "program" that are no fault (what
// such a run did not hand back is none either).
harden::outcome run_checked(const harden::plan& p, const std::uint8_t* data, std::size_t size,
                            const std::vector<std::string>& allowed = {});

}  // namespace fuzz

#endif
