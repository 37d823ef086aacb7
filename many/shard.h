// --shard K/N: the K-th of N parts of the lines, so that several hosts
// share one list (each its own part): line i (from 0, in the order given)
// belongs to part i mod N + 1. The same list gives the same parts, and the
// labels are settled over the whole list first, so that a line keeps its
// label (and folder, and report row) whichever host runs it.
#ifndef FLX_MANY_SHARD_H
#define FLX_MANY_SHARD_H

#include <string>
#include <vector>

#include "lines.h"

namespace many {

struct shard {
    long long k = 1, n = 1;
};

// "K/N" with 1 <= K <= N; false, with the reason, otherwise.
bool parse_shard(const std::string& text, shard& out, std::string& error);

std::vector<line_entry> lines_of_shard(const std::vector<line_entry>& lines, shard s);

}  // namespace many

#endif
