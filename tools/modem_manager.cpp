#include "modem_manager.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace modem_manager {

const char warning[] =
    "ModemManager is running: it probes new serial ports with AT commands and can spoil a download "
    "or hold the port; the udev rule tools/udev/99-flx-no-modemmanager.rules keeps it off them "
    "(docs/many.md, ModemManager)";

bool running(const std::string& proc) {
    std::error_code ec;
    // With ec, a folder that cannot be opened yields no entries, hence false.
    for (const auto& e : std::filesystem::directory_iterator(proc, ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::string comm;
        // If the process has just exited, comm stays empty and matches nothing.
        std::getline(std::ifstream(e.path() / "comm"), comm);
        // Linux cuts comm to 15 characters; this name's 12 fit.
        if (comm == "ModemManager") return true;
    }
    return false;
}

}  // namespace modem_manager
