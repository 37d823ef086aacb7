/*
 * Turns the text of a wire trace into trace_entry values, one line per call of next(). Each line
 * is cut into columns by words(), and parse_seconds() and parse_format() check and convert the
 * ones that need more than strtoul. The first line that does not fit sets error_, and from then on
 * next() returns false without reading further. The caller's entry is filled in column by column,
 * so its fields count only after next() has returned true.
 */
#include "trace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace flxtrace {

// Builds the LCR value field by field: "7E2" gives 2 for seven data bits, 0x18 for even parity and
// 0x04 for the longer stop, together 0x1E. `format` is left alone when the text is refused.
bool parse_format(const std::string& text, std::uint8_t& format) {
    if (text.size() < 3 || text[0] < '5' || text[0] > '8') return false;
    std::uint8_t f = static_cast<std::uint8_t>(text[0] - '5');
    switch (text[1]) {
    case 'N': break;
    case 'O': f |= 0x08; break;
    case 'E': f |= 0x18; break;
    case 'M': f |= 0x28; break;
    case 'S': f |= 0x38; break;
    default: return false;
    }
    const std::string stop = text.substr(2);
    // One LCR bit stands for both long stops, so "2" and "1.5" give the same value.
    if (stop == "2" || stop == "1.5") f |= 0x04;
    else if (stop != "1") return false;
    format = f;
    return true;
}

bool parse_seconds(const std::string& text, nanos& t) {
    std::size_t i = 0;
    // The sign is kept apart from the digits because "-0.5" has a whole part of 0, which could not
    // carry it.
    bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    nanos whole = 0, frac = 0;
    int digits = 0, frac_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) whole = whole * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Decimals after the ninth are read but dropped, not rounded.
            if (frac_digits < 9) {
                frac = frac * 10 + (text[i] - '0');
                ++frac_digits;
            }
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (i != text.size() || digits + frac_digits == 0) return false;
    // Scales the fraction to nine places: "1.208418" has six, so 208418 becomes 208418000 and t
    // 1208418000.
    for (int d = frac_digits; d < 9; ++d) frac *= 10;
    t = (whole * 1000000000 + frac) * (negative ? -1 : 1);
    return true;
}

trace_reader::trace_reader(const std::string& path) {
    if (path == "-") {
        file_ = stdin;
        return;
    }
    file_ = std::fopen(path.c_str(), "r");
    // Standard input is never owned, so the destructor leaves it open.
    owned_ = file_ != nullptr;
    if (!file_) error_ = "cannot read the trace " + path + ": " + std::strerror(errno);
}

trace_reader::~trace_reader() {
    if (owned_) std::fclose(file_);
    std::free(line_);
}

namespace {

// The line's words, split at runs of spaces; at most `most`, the last one
// taking the rest of the line.
std::vector<std::string> words(const char* p, std::size_t most) {
    std::vector<std::string> w;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        if (w.size() + 1 == most) {
            w.emplace_back(p);
            break;
        }
        const char* q = p;
        while (*q && *q != ' ') ++q;
        w.emplace_back(p, q);
        p = q;
    }
    return w;
}

}  // namespace

bool trace_reader::next(trace_entry& e) {
    if (!file_ || !error_.empty()) return false;
    while (::getline(&line_, &capacity_, file_) >= 0) {
        // Blank and comment lines count too, so the number in an error is the line's place in the
        // file.
        ++line_number_;
        char* buf = line_;
        std::size_t n = std::strlen(buf);
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        if (n == 0) continue;
        if (buf[0] == '#') {
            // From this line on comments no longer go into the header.
            if (std::strcmp(buf, "# summary") == 0) in_summary_ = true;
            if (!in_summary_) header_ += std::string(buf) + "\n";
            continue;
        }
        // Six columns and a remainder, so that a byte's name keeps its inner spaces.
        std::vector<std::string> w = words(buf, 7);
        bool ok = w.size() >= 6 && parse_seconds(w[0], e.at) && parse_seconds(w[1], e.wall);
        if (ok) {
            e.port = w[2];
            e.text.clear();
            const std::string& dir = w[3];
            char* end = nullptr;
            if (dir == "out" || dir == "in") {
                e.what = trace_entry::kind::byte;
                e.out = dir == "out";
                e.bit_rate = static_cast<std::uint32_t>(std::strtoul(w[4].c_str(), &end, 10));
                unsigned long v = std::strtoul(w[5].c_str(), nullptr, 16);
                // strtoul must have used up the whole rate column, and the value must be two
                // characters long.
                ok = *end == '\0' && w[5].size() == 2 && v < 256;
                e.value = static_cast<std::uint8_t>(v);
                if (w.size() > 6) e.text = w[6];
            } else if (dir == "rate") {
                e.what = trace_entry::kind::rate;
                e.out = false;
                e.bit_rate = static_cast<std::uint32_t>(std::strtoul(w[4].c_str(), &end, 10));
                ok = *end == '\0' && parse_format(w[5], e.format);
            } else if (dir == "lost") {
                e.what = trace_entry::kind::lost;
                e.out = false;
                e.bit_rate = 0;
                // The reason starts in the sixth column, so its first word is joined to the rest
                // again.
                e.text = w[5] + (w.size() > 6 ? " " + w[6] : "");
            } else {
                ok = false;
            }
        }
        if (!ok) {
            error_ = "line " + std::to_string(line_number_) + " is not a line of a wire trace: " + buf;
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace flxtrace
