/*
 * Small helpers for a run's folder: removing it when unused, naming the files of a try, and
 * breaking messages to a width.
 */
#include "run_folder.h"

#include <cstdio>
#include <filesystem>

namespace many {

void remove_if_empty(const std::string& dir) {
    std::error_code ec;
    // With an error code these calls do not throw; a missing folder sets it and is left alone.
    if (std::filesystem::is_empty(dir, ec) && !ec) std::filesystem::remove(dir, ec);
}

std::string wrapped(const std::string& text, std::size_t width) {
    if (width == 0) return text + "\n";
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // At width 5, "aa bb cc" gives "aa bb", then "  cc". An empty `line` takes any word,
        // however long.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = "  ";
        }
        line += (line.empty() || line == "  " ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::string try_file(const std::string& folder, int try_number, const char* kind) {
    return folder + "/try" + std::to_string(try_number) + "." + kind;
}

}  // namespace many
