/*
 * Turns K/N into a part of the list by index modulo N, so the N parts never overlap and together
 * cover it.
 */
#include "shard.h"

#include "command_line.h"

namespace many {

bool parse_shard(const std::string& text, shard& out, std::string& error) {
    std::size_t slash = text.find('/');
    error = "--shard takes K/N, whole numbers with 1 <= K <= N, not \"" + text + "\"";
    if (slash == std::string::npos) return false;
    long long k = 0, n = 0;
    if (!whole_number(text.substr(0, slash), 1, 1000000, k) || !whole_number(text.substr(slash + 1), 1, 1000000, n) ||
        k > n)
        return false;
    out = {k, n};
    error.clear();
    return true;
}

std::vector<line_entry> lines_of_shard(const std::vector<line_entry>& lines, shard s) {
    std::vector<line_entry> mine;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // For 2/3, indexes 1, 4 and 7 are taken (i % 3 == 1); parse_shard keeps n at 1 or more, so
        // the divisor is not zero.
        if (static_cast<long long>(i % static_cast<std::size_t>(s.n)) == s.k - 1) mine.push_back(lines[i]);
    }
    return mine;
}

}  // namespace many
