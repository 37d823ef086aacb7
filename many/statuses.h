// What an flx exit code says, for flx-many: whether another try can help
// (the table of docs/many.md), and its words when the run left none.
#ifndef FLX_MANY_STATUSES_H
#define FLX_MANY_STATUSES_H

#include <string>

namespace many {

// True for the statuses another try can mend: no modem or no answer, and
// faults of the line (a damaged or stalled stream, a stray byte).
bool worth_retrying(int exit_code);

// The meaning of an exit code, in a few words.
std::string exit_meaning(int exit_code);

}  // namespace many

#endif
