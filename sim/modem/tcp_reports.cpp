#include "tcp_reports.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace sim {

std::string cpu_text() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    char line[120];
    std::snprintf(line, sizeof line, "modem_cpu user %.3f sys %.3f\n", u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6,
                  u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6);
    return line;
}

std::string bank_report_path(const std::string& folder, int modem) {
    return folder.empty() ? "" : folder + "/modem-" + std::to_string(modem) + ".txt";
}

std::string program_report_path(const std::string& folder) { return folder.empty() ? "" : folder + "/program.txt"; }

void write_report(const std::string& path, const std::string& text) {
    if (path.empty()) {
        static std::mutex out;
        std::lock_guard<std::mutex> hold(out);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary) << text;
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace sim
