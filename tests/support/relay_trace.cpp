/*
 * Builds a wire trace in memory and writes it to a file on request. The constructor fixes the time
 * origin and puts down the column header; add and modem_closed then append lines in the order they
 * are called. Nothing reaches the disk before write.
 */
#include "relay_trace.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace flxtest {

relay_trace::relay_trace() {
    // origin_ is still 0 here, so now_ns gives the raw steady clock reading.
    origin_ = now_ns();
    text_ = "# flx wire trace recorded by a TCP relay between the PC and the modem: both times are\n"
            "# wall times since the recording began, when the relay read the bytes; no bit rate\n"
            "# travels over TCP\n"
            "#   virtual s       wall s  port  dir      bps  byte\n";
}

long long relay_trace::now_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           origin_;
}

void relay_trace::add(bool from_pc, const std::uint8_t* bytes, std::size_t n) {
    // Taken once a call, so all bytes of one read share a time.
    const double t = static_cast<double>(now_ns()) / 1e9;
    for (std::size_t i = 0; i < n; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%13.6f %12.6f  %-4s  %-3s  %7u  %02X\n", t, t, "COM2", from_pc ? "out" : "in",
                      0u, bytes[i]);
        text_ += line;
    }
}

void relay_trace::modem_closed() {
    const double t = static_cast<double>(now_ns()) / 1e9;
    char line[128];
    // "lost" and one space fill the direction column and its gap, keeping "-" under the bit rate.
    std::snprintf(line, sizeof line, "%13.6f %12.6f  %-4s  lost %7s  %s\n", t, t, "COM2", "-",
                  "the modem closed the connection");
    text_ += line;
}

bool relay_trace::write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << text_;
    // Flushing first brings out a failed disk write that buffering would hide.
    return static_cast<bool>(out.flush());
}

}  // namespace flxtest
