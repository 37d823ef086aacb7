/*
 * Checks the whole text of a number before converting it, and writes `out` only when the value
 * lies within both bounds.
 */
#include "option_number.h"

#include <cstdlib>

namespace many {

bool whole_number(const std::string& text, long long low, long long high, long long& out) {
    // At most 18 digits, so strtoll cannot overflow; a sign or a blank is refused too.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

bool decimal_number(const std::string& text, double low, double high, double& out) {
    std::size_t point = text.find('.');
    std::string digits = text;
    // One point is taken out first: "1.5" is checked as "15", while "1.2.3" keeps a point and
    // fails.
    if (point != std::string::npos) digits.erase(point, 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos ||
        text == ".")
        return false;
    double v = std::strtod(text.c_str(), nullptr);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace many
