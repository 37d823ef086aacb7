#include "bios_dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios_dos/stop_signals.h"
#include "linux_io/real_line.h"
#include "linux_io/serial_device_line.h"

namespace host {

dos::dos(bios_cpu& cpu, host::keyboard& kb, host::screen& scr, host::terminal& term)
    : cpu_(cpu), keyboard_(kb), screen_(scr), terminal_(term) {}

void dos::enter(check c) {
    bool look = c == check::always || (c == check::extended_only && break_check_);
    if (!look || in_break_) return;
    keyboard& kb = keyboard_;
    bool ctrl_c = !kb.buffer_empty() && (kb.buffer_peek() & 0xFF) == 0x03;
    bool ctrl_break = kb.take_break();
    if (!ctrl_c && !ctrl_break) return;
    if (ctrl_c) kb.buffer_pop();  // DOS consumes the ^C it saw
    // and the 0000 word that the BIOS stuffs into the buffer for Ctrl-Break.
    if (ctrl_break && !kb.buffer_empty() && kb.buffer_peek() == 0x0000) kb.buffer_pop();
    ++breaks_seen_;
    // DOS shows the break on the screen before it calls int 23h.
    for (char ch : {'^', 'C', '\r', '\n'}) screen_.teletype(static_cast<std::uint8_t>(ch));
    terminal_.refresh();
    in_break_ = true;
    std::int16_t resume = break_handler_ ? break_handler_() : 0;
    in_break_ = false;
    if (!resume) exit(0);  // DOS ends the program, return code 0
}

void dos::set_break_check(std::uint8_t on) {
    enter(check::extended_only);
    break_check_ = on ? 1 : 0;
}

void dos::set_break_handler(break_fn fn) {
    enter(check::extended_only);
    break_handler_ = fn;
    cpu_.set_vector(0x23, cpu_.bios_code(0x0023, "program_break_handler", [] {}));
}

bool dos::stdin_byte_ready() {
    if (stdin_peek_) return true;
    if (stdin_ended_) return false;
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    stdin_read_byte_into_peek();
    return stdin_peek_.has_value();
}

void dos::stdin_read_byte_into_peek() {
    unsigned char b;
    flush_lines();  // what the UART sent leaves before the wait for a key
    // The wait for a key is made in slices, so that a stop signal ends the
    // run here whenever it came.
    for (;;) {
        stop_point();
        pollfd p{0, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r > 0 || (r < 0 && errno != EINTR)) break;  // a byte, the end, or no poll: read
    }
    ssize_t n;
    while ((n = ::read(0, &b, 1)) < 0 && errno == EINTR) stop_point();
    if (n == 1) stdin_peek_ = b;
    else stdin_ended_ = true;
}

int dos::stdin_read_byte() {
    if (!stdin_peek_ && !stdin_ended_) stdin_read_byte_into_peek();  // blocks
    if (!stdin_peek_) return -1;
    int b = *stdin_peek_;
    stdin_peek_.reset();
    return b;
}

std::int16_t dos::key_pending() {
    enter(check::always);
    if (keys_from_stdin_) {
        // As DOS does for a redirected file: "ready" also at its end, so the
        // read that follows learns that the keys have run out.
        return stdin_byte_ready() || stdin_ended_ ? -1 : 0;
    }
    if (held_scan_) return -1;
    terminal_.poll_input(0);
    return keyboard_.buffer_empty() ? 0 : -1;
}

[[noreturn]] void dos::no_more_keys() {
    std::fprintf(stderr,
                 "\nflx: a key was awaited, but no key can come any more "
                 "(standard input has ended)\n");
    exit(exit_no_more_keys, "no-keys");
}

std::uint16_t dos::wait_bios_key() {
    keyboard& kb = keyboard_;
    while (kb.buffer_empty()) {
        if (terminal_.keys_from_terminal()) {
            terminal_.refresh(true);
            terminal_.poll_input(20);
        } else if (kb.queued() == 0 && !kb.output_pending() && kb.keys_to_come() == 0) {
            no_more_keys();
        }
        cpu_.relax();
    }
    return kb.buffer_pop();
}

std::uint8_t dos::read_key() {
    enter(check::never);  // 07h does not look for ^C
    if (keys_from_stdin_) {
        int b = stdin_read_byte();
        if (b < 0) no_more_keys();
        return static_cast<std::uint8_t>(b);
    }
    if (held_scan_) {
        std::uint8_t scan = *held_scan_;
        held_scan_.reset();
        return scan;
    }
    // An extended key gives 0 now and its scan code at the next read.
    std::uint16_t entry = wait_bios_key();
    std::uint8_t ch = static_cast<std::uint8_t>(entry & 0xFF);
    if (ch == 0) held_scan_ = static_cast<std::uint8_t>(entry >> 8);
    return ch;
}

std::string dos::stdout_text_since(std::size_t from) const {
    std::string text;
    for (std::size_t i = from; i < stdout_.size(); ++i) {
        if (stdout_[i] != '\r') text += stdout_[i];
    }
    return text;
}

void dos::emit(const char* bytes, std::uint16_t count) {
    stdout_.append(bytes, count);
    if (stdout_console_) {
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint8_t ch = static_cast<std::uint8_t>(bytes[i]);
            if (ch == '\t') {  // the CON device expands tabs to 8 columns
                do screen_.teletype(' ');
                while (screen_.cursor_column() % 8 != 0);
            } else {
                screen_.teletype(ch);
            }
        }
        terminal_.refresh();
    } else if (stdout_fd_ >= 0) {
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(stdout_fd_, bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE) {
                // The reader has gone (SIGPIPE is ignored): the run goes on
                // to its end without standard output, and says so once.
                stdout_fd_ = -1;
                std::fprintf(stderr, "flx: standard output was closed by its reader; what FLX prints from now on "
                                     "is dropped, and the run goes on to its end\n");
                break;
            }
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
}

void dos::console_out(std::uint8_t ch) {
    enter(check::never);  // 06h does not look for ^C
    char c = static_cast<char>(ch);
    emit(&c, 1);
}

void dos::write_stdout(const char* bytes, std::uint16_t count) {
    enter(check::extended_only);
    emit(bytes, count);
}

namespace {
// DOS file names are not case-sensitive: find the entry of the current
// folder that matches `name` regardless of case.
std::string match_case(const char* name) {
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return {};
    if (::access(name, F_OK) == 0) return name;
    std::string found;
    if (DIR* d = ::opendir(".")) {
        while (dirent* e = ::readdir(d)) {
            if (::strcasecmp(e->d_name, name) == 0) { found = e->d_name; break; }
        }
        ::closedir(d);
    }
    return found;
}
}  // namespace

std::int16_t dos::open(const char* name) {
    enter(check::extended_only);
    std::string path = match_case(name);
    if (path.empty()) return -1;
    // Only a regular file is a file to DOS. Anything else would hold the
    // host (a FIFO's open waits for a writer, a device may never end) or
    // read as nothing (a folder), so it is taken as absent, and the user
    // learns why. Looked at before the open (opening a device can act on
    // it), then opened without waiting and looked at again, in case the
    // name was swapped for something else in between.
    auto not_a_file = [&path] {
        std::fprintf(stderr, "flx: %s is not a regular file; it is taken as absent\n", path.c_str());
        return std::int16_t{-1};
    };
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return not_a_file();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_a_file();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return -1;
    }
    std::int16_t h = next_handle_++;
    files_[h] = f;
    return h;
}

std::uint16_t dos::read(std::int16_t handle, void* buffer, std::uint16_t count,
                        std::uint16_t* done) {
    enter(check::extended_only);
    *done = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return dos_error_invalid_handle;
    std::size_t n = std::fread(buffer, 1, count, it->second);
    if (n == 0 && std::ferror(it->second)) return dos_error_access_denied;
    *done = static_cast<std::uint16_t>(n);
    return 0;
}

void dos::close(std::int16_t handle) {
    enter(check::extended_only);
    auto it = files_.find(handle);
    if (it == files_.end()) return;
    std::fclose(it->second);
    files_.erase(it);
}

void dos::exit(std::uint8_t code, const char* ending) {
    exit_code_ = code;
    ending_ = ending;
    for (auto& f : files_) std::fclose(f.second);
    files_.clear();
    if (on_exit) on_exit(code);
    release_serial_devices();  // as they were found, for the next program
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace host
