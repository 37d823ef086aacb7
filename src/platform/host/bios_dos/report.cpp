/*
 * Formats the state of the emulated PC as lines of text, and separately writes such a text to a
 * file. Building the report only reads the machine; writing knows nothing of it and hands a
 * failure back as a message.
 */
#include "bios_dos/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hex_bytes.h"
#include "pc/machine.h"

namespace host {

std::string machine_report(const machine& m, int exit_code) {
    std::string out;
    char buf[256];
    // The buffer cuts a formatted line at 255 characters, so the writes and faults, whose texts
    // have no fixed length, are appended to `out` directly.
    auto line = [&](const char* fmt, auto... args) {
        std::snprintf(buf, sizeof buf, fmt, args...);
        out += buf;
        out += '\n';
    };
    line("exit %d", exit_code);
    line("ending %s", m.dos.ending());
    line("virtual_ns %lld", static_cast<long long>(m.clock.now()));
    line("break_check %d", m.dos.break_check());
    line("breaks_seen %d", m.dos.breaks_seen());
    line("open_files %d", m.dos.open_files());
    if (auto scan = m.dos.held_scan_code()) line("held_scan_code %02X", *scan);
    else line("%s", "held_scan_code -");
    line("pic_imr %02X", m.pic.imr());
    for (int n = 0; n < 256; ++n) {
        far_handler h = m.vector(static_cast<std::uint8_t>(n));
        std::string name = m.code_name(h);
        // Only vectors whose handler has another name, or none, get a line.
        if (name == "bios_iret") continue;
        line("vector %02X %04X:%04X %s", n, h.segment, h.offset,
             name.empty() ? "-" : name.c_str());
    }
    line("video_mode %02X", m.screen.video_mode());
    line("mode_sets %d", m.screen.mode_sets());
    line("cursor %d %d", m.screen.cursor_row(), m.screen.cursor_column());
    line("cursor_shape %02X %02X", m.screen.cursor_start(), m.screen.cursor_end());
    // Each cell's character and attribute as two hexadecimal digits.
    for (int r = 0; r < screen::rows; ++r) {
        std::string chars, attrs;
        chars.reserve(2 * screen::columns);
        attrs.reserve(2 * screen::columns);
        for (int c = 0; c < screen::columns; ++c) {
            // Cell c starts at digit 2 * c in both rows: an A with attribute 07 gives 41 in chars
            // and 07 in attrs.
            chars += hex_byte(m.screen.at(r, c).ch);
            attrs += hex_byte(m.screen.at(r, c).attr);
        }
        out += "chars " + std::to_string(r) + " " + chars + "\n";
        out += "attrs " + std::to_string(r) + " " + attrs + "\n";
    }
    for (const auto& w : m.writes) out += "write " + w.what + (w.interrupts_on ? " if 1\n" : " if 0\n");
    for (const auto& f : m.faults) out += "fault " + f + "\n";
    return out;
}

bool write_report(const std::string& path, const std::string& text, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        why = "cannot write the report " + path + ": " + std::strerror(errno);
        return false;
    }
    int err = 0;
    // Buffered bytes may reach the disk only at the flush, so a full disk can show there first.
    // errno is saved at once, before fclose can change it.
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) err = errno;
    // The file is closed even after a failed write, and the first error is the one reported.
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (err != 0) why = "cannot write the report " + path + ": " + std::strerror(err);
    return err == 0;
}

}  // namespace host
