// The static data of the system's own code, put back to its initial bytes
// before each input, so that an input run in the fuzzer's own process starts
// from the state a fresh process starts from. That code keeps all its state
// in static data (it has no heap and no static constructors); the link
// gathers that data into two sections (program_state.ld), whose bytes are
// saved once, before the program first runs.
#ifndef FLX_FUZZ_PROGRAM_STATE_H
#define FLX_FUZZ_PROGRAM_STATE_H

#include <cstddef>

namespace fuzz {

// Saves the initial bytes; call it before the program first runs.
void save_program_state();
// Puts them back.
void restore_program_state();
// The bytes of both sections.
std::size_t program_state_size();

}  // namespace fuzz

#endif
