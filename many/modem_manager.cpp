/*
 * Walks the proc entries whose names begin with a digit, comparing their comm with ModemManager
 * until one matches; a folder that cannot be opened counts as no match.
 */
#include "modem_manager.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace many {

bool modem_manager_running(const std::string& proc) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc, ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::string comm;
        std::getline(std::ifstream(e.path() / "comm"), comm);
        if (comm == "ModemManager") return true;
    }
    return false;
}

}  // namespace many
