// Each input of a whole-run target runs in a fresh child process, as every
// run of the program starts from program start. The child's coverage
// counters are handed back to the fuzzer in the parent through shared
// memory, so the fuzzer sees what the child reached.
#ifndef FLX_FUZZ_COVERAGE_H
#define FLX_FUZZ_COVERAGE_H

#include <string>
#include <vector>

#include "harness.h"

namespace fuzz {

// In the child, as its run ends: its counters go to the shared copy.
void child_counters_out();
// In the parent, after the child: the shared copy joins the counters.
void counters_in();

// Runs `p` in a child with its counters handed back; a violation or a
// crash of the child is reported and aborts, which the fuzzer records with
// the input. `allowed` lists endings other than "program" that are no fault.
harden::outcome run_checked(harden::plan p, const std::vector<std::string>& allowed = {});

}  // namespace fuzz

#endif
