/*
 * Reads a number of seconds, fraction allowed, within a closed range.
 */
#include "extra_options.h"

#include <cstdlib>

namespace many {

bool seconds_number(const std::string& text, double low, double high, double& out) {
    std::string digits = text;
    // One point is dropped before the digit check: ".5" passes, "." and "1.2.3" fail.
    if (std::size_t point = digits.find('.'); point != std::string::npos) digits.erase(point, 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    double v = std::strtod(text.c_str(), nullptr);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace many
