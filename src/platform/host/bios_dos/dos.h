// The DOS services the program uses (int 21h), with DOS's rules for when a
// Ctrl-C or Ctrl-Break is seen, and what the program leaves behind.
#ifndef FLX_HOST_BIOS_DOS_DOS_H
#define FLX_HOST_BIOS_DOS_DOS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "linux_io/terminal.h"
#include "pc/bios_cpu.h"
#include "pc/keyboard.h"
#include "pc/screen.h"
#include "platform.h"

namespace host {

// Exit code of the host process when the program waits for a key after
// standard input has ended: the run cannot go on.
constexpr int exit_no_more_keys = 255;
// Exit codes of runs the emulated PC ends: virtual time passed FLX_TIME_LIMIT,
// or nothing is left that could happen.
constexpr int exit_time_limit = 254;
constexpr int exit_idle = 253;
// Exit code of a run refused before the program starts (a setting of the
// emulated PC, or a command line longer than DOS passes).
constexpr int exit_refused = 250;
// Exit code of a run stopped by its wall-time limit (FLX_WALL_LIMIT).
constexpr int exit_wall_limit = 252;

// DOS error codes of the file calls.
constexpr std::uint16_t dos_error_access_denied = 5;
constexpr std::uint16_t dos_error_invalid_handle = 6;

class dos {
public:
    // DOS runs on `cpu`, reads keys from `kb` (and the host terminal), and
    // writes the console on `scr`.
    dos(bios_cpu& cpu, host::keyboard& kb, host::screen& scr, host::terminal& term);

    // Where keys and standard output go, chosen at start-up from the host's
    // file descriptors: keys from standard input bytes when it is not a
    // terminal (as `FLX < KEYS.TXT`), else from the emulated keyboard;
    // standard output to the emulated screen when the host's is a terminal
    // (the console), else byte for byte to the host's (redirected).
    void set_keys_from_stdin(bool on) { keys_from_stdin_ = on; }
    void set_stdout_is_console(bool on) { stdout_console_ = on; }
    bool stdout_is_console() const { return stdout_console_; }
    // Host descriptor that redirected standard output is copied to; -1
    // records it only (the default, for tests inside a process).
    void set_stdout_fd(int fd) { stdout_fd_ = fd; }

    // Services
    void set_break_check(std::uint8_t on);
    void set_break_handler(break_fn fn);
    std::int16_t key_pending();
    std::uint8_t read_key();
    void console_out(std::uint8_t ch);
    void write_stdout(const char* bytes, std::uint16_t count);
    std::int16_t open(const char* name);
    std::uint16_t read(std::int16_t handle, void* buffer, std::uint16_t count,
                       std::uint16_t* done);
    void close(std::int16_t handle);
    [[noreturn]] void exit(std::uint8_t code) { exit(code, "program"); }
    // Ends the run for a reason of the host's, named by `ending`: refused,
    // time-limit, idle, no-keys ("program" is the program's own exit).
    [[noreturn]] void exit(std::uint8_t code, const char* ending);

    // Observation
    std::uint8_t break_check() const { return break_check_; }
    break_fn break_handler() const { return break_handler_; }
    const std::string& stdout_bytes() const { return stdout_; }
    // What the program printed from byte `from` of its standard output on,
    // with Linux line ends (its CRs taken out).
    std::string stdout_text_since(std::size_t from) const;
    int breaks_seen() const { return breaks_seen_; }
    std::optional<int> exit_code() const { return exit_code_; }
    // How the run ended (see exit); "program" until then.
    const char* ending() const { return ending_; }
    int open_files() const { return static_cast<int>(files_.size()); }
    // The scan code of an extended key whose 0 a 07h read has returned, kept
    // for the next read (at exit it would reach the command prompt).
    std::optional<std::uint8_t> held_scan_code() const { return held_scan_; }

    // Called at exit (normal or not): a report for tests when FLX_REPORT
    // names a file, then the terminal is given back.
    std::function<void(int code)> on_exit;

private:
    // DOS looks for a break at the start of a call: always in the character
    // I/O calls that check, in every call when extended checking is on.
    enum class check { always, extended_only, never };
    void enter(check c);
    bool stdin_byte_ready();
    void stdin_read_byte_into_peek();
    int stdin_read_byte();  // -1 at the end
    std::uint16_t wait_bios_key();  // the BIOS entry: scan code high, ASCII low
    [[noreturn]] void no_more_keys();
    void emit(const char* bytes, std::uint16_t count);

    bios_cpu& cpu_;
    host::keyboard& keyboard_;
    host::screen& screen_;
    host::terminal& terminal_;
    std::uint8_t break_check_ = 0;  // DOS's BREAK, off as DOS boots
    break_fn break_handler_ = nullptr;
    bool keys_from_stdin_ = false;
    bool stdout_console_ = false;
    int stdout_fd_ = -1;
    std::optional<int> stdin_peek_;
    std::optional<std::uint8_t> held_scan_;
    bool stdin_ended_ = false;
    bool in_break_ = false;
    std::string stdout_;
    int breaks_seen_ = 0;
    std::optional<int> exit_code_;
    const char* ending_ = "program";
    std::map<std::int16_t, std::FILE*> files_;
    std::int16_t next_handle_ = 5;
};

}  // namespace host

#endif
