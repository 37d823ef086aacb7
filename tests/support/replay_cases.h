// The conversations of FLX.EXE in DOSBox with the simulated modem that are
// kept as recordings (tests/lines/recorded): the modem's fault and
// settings each was recorded against, and the exit code it ended with.
#ifndef FLX_TEST_REPLAY_CASES_H
#define FLX_TEST_REPLAY_CASES_H

#include <ostream>
#include <string>
#include <vector>

namespace flxtest {

struct recorded_case {
    const char* name;
    const char* file;      // in tests/lines/recorded
    const char* fault;     // the modem's
    const char* settings;  // the modem's
    int exit_code;
};

inline const recorded_case recorded_cases[] = {
    {"good", "good.trace", "", "", 0},
    {"bad_crc", "bad-crc.trace", "bad-crc", "fault_in=code,fault_after=40", 25},
    // The modem programs slowly behind a small buffer: it asks for a pause
    // every few bytes of both images.
    {"xoff_heavy", "xoff-heavy.trace", "", "write_time=1ms,buffer_size=64,xoff_at=24,xon_at=8", 0},
};

inline void PrintTo(const recorded_case& c, std::ostream* os) { *os << c.name; }

// FLX's command line in each.
inline std::vector<std::string> recorded_args() { return {"/q", "/b=115200"}; }

}  // namespace flxtest

#endif
