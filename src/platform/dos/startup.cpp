// The program's start after the entry code: the arguments as a DOS C
// runtime gives them, then the program, then its exit code to DOS.
#include "dos_internal.h"
#include "far.h"
#include "platform.h"

int flx_main(int argc, char** argv);

uint16_t dos_psp_segment;

namespace {

constexpr uint16_t psp_environment = 0x2C;  // segment of the environment block
constexpr uint16_t psp_tail_length = 0x80;
constexpr uint16_t psp_tail = 0x81;
constexpr uint16_t tail_size = 127;         // the most a PSP holds, with its CR
constexpr uint16_t name_size = 128;
constexpr uint16_t max_args = tail_size / 2 + 2;

char tail[tail_size + 1];
char program_name[name_size];
char* args[max_args + 1];

bool blank(char c) { return c == ' ' || c == '\t'; }

// argv[0]: the program's path, which DOS puts after the environment's
// closing empty string and a word count.
void read_program_name() {
    uint16_t env = far_peek16(dos_psp_segment, psp_environment);
    program_name[0] = '\0';
    if (env == 0) return;
    uint16_t at = 0;
    while (at < 0x7FF0 && !(far_peek8(env, at) == 0 && far_peek8(env, static_cast<uint16_t>(at + 1)) == 0)) ++at;
    if (at >= 0x7FF0) return;
    at = static_cast<uint16_t>(at + 2);
    if (far_peek16(env, at) == 0) return;  // no path follows
    at = static_cast<uint16_t>(at + 2);
    uint16_t n = 0;
    for (; n + 1 < name_size; ++n) {
        char c = static_cast<char>(far_peek8(env, static_cast<uint16_t>(at + n)));
        if (c == '\0') break;
        program_name[n] = c;
    }
    program_name[n] = '\0';
}

// The command tail split at blanks and tabs, as the DOS C runtimes do it
// for a program that takes no quoted arguments.
int split_tail() {
    uint16_t length = far_peek8(dos_psp_segment, psp_tail_length);
    if (length > tail_size - 1) length = tail_size - 1;
    uint16_t n = 0;
    for (; n < length; ++n) {
        char c = static_cast<char>(far_peek8(dos_psp_segment, static_cast<uint16_t>(psp_tail + n)));
        if (c == '\r') break;
        tail[n] = c;
    }
    tail[n] = '\0';

    int argc = 0;
    args[argc++] = program_name;
    uint16_t i = 0;
    while (i < n && argc < max_args) {
        while (i < n && blank(tail[i])) tail[i++] = '\0';
        if (i == n) break;
        args[argc++] = &tail[i];
        while (i < n && !blank(tail[i])) ++i;
    }
    if (i < n) tail[i] = '\0';
    args[argc] = nullptr;
    return argc;
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
    read_program_name();
    int argc = split_tail();
    int code = flx_main(argc, args);
    dos_exit(static_cast<uint8_t>(code));
}
