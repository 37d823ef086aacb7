#include "run_folder.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

namespace many {

std::string new_run_id() {
    char when[32];
    std::time_t t = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", std::gmtime(&t));
    std::random_device rd;
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04x", static_cast<unsigned>(rd() & 0xFFFF));
    return std::string(when) + "-" + tail;
}

void remove_if_empty(const std::string& dir) {
    std::error_code ec;
    if (std::filesystem::is_empty(dir, ec) && !ec) std::filesystem::remove(dir, ec);
}

std::string try_file(const std::string& folder, int try_number, const char* kind) {
    return folder + "/try" + std::to_string(try_number) + "." + kind;
}

}  // namespace many
