// Each input of a whole-run target runs in a fresh child process, as every
// run of the program starts from program start. The children are forked
// from a small process (the fork server) that the target starts before the
// fuzzer grows, so that a fork costs the same on the millionth input as on
// the first; the fuzzer's own process only sends the input and waits. The
// child's coverage counters are handed back to the fuzzer in the parent
// through shared memory, so the fuzzer sees what the child reached.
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

// Starts the fork server with `fn` as the work of every child. Call it from
// LLVMFuzzerInitialize, while the process is small.
void start_server(child_fn fn);

// Runs `fn` for one input in a fresh child of the fork server, waits for it
// and joins its counters; returns its wait status.
int run_in_child(const std::uint8_t* data, std::size_t size, const std::string& dir);

// In the child, as its run ends: its counters go to the shared copy.
void child_counters_out();

// The same for a whole run of the program (harness.h): `p` is the plan that
// `fn` runs in the child for the same input. A violation or a crash of the
// child is reported and aborts, which the fuzzer records with the input.
// `allowed` lists endings other than "program" that are no fault.
harden::outcome run_checked(const harden::plan& p, const std::uint8_t* data, std::size_t size,
                            const std::vector<std::string>& allowed = {});

}  // namespace fuzz

#endif
