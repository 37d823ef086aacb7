#include "run_folder.h"

#include <cstdio>
#include <filesystem>

namespace many {

void remove_if_empty(const std::string& dir) {
    std::error_code ec;
    if (std::filesystem::is_empty(dir, ec) && !ec) std::filesystem::remove(dir, ec);
}

std::string try_file(const std::string& folder, int try_number, const char* kind) {
    return folder + "/try" + std::to_string(try_number) + "." + kind;
}

}  // namespace many
