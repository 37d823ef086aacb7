// DOS services through int 21h. DOS keeps every register it does not return
// a value in; the flags carry the error of the file calls.
#include "dos_internal.h"
#include "frontend/break_handler.h"
#include "platform.h"

namespace {
constexpr uint8_t break_vector = 0x23;
constexpr uint16_t stdout_handle = 1;
}  // namespace

void dos_set_break_check(uint8_t on) {
    asm volatile("int $0x21" : : "a"(uint16_t{0x3301}), "d"(uint16_t{on}) : "memory", "cc");
}

void dos_set_break_handler(break_fn fn) {
    // Checked first, so that an unknown handler ends the program while the vector is still
    // untouched.
    if (fn != break_handler) dos_fatal("FLX: no break entry for this handler");
    // break_entry stores fn where the entry code finds it, so it has to run before the vector
    // points there.
    far_handler entry = break_entry(fn);
    uint16_t flags = cpu_save_disable();
    vector_set(break_vector, entry);  // DOS puts its own back at exit (PSP)
    cpu_restore(flags);
}

// Function 0Bh gives AL = FFh with a character waiting and 0 without. The mask makes that 255 or
// 0, so test the result against zero, not against -1.
int16_t dos_key_pending() {
    uint16_t ax = 0x0B00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return static_cast<int16_t>(ax & 0xFF);
}

// Function 07h waits for a key without echo and without a Ctrl-C check. An extended key comes as
// 0, and the next call returns its scan code.
uint8_t dos_read_key() {
    uint16_t ax = 0x0700;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return static_cast<uint8_t>(ax);
}

// Function 06h takes DL = FFh as a request for input, so ch has to be another value to be written.
void dos_console_out(uint8_t ch) {
    uint16_t ax = 0x0600;
    asm volatile("int $0x21" : "+a"(ax) : "d"(uint16_t{ch}) : "memory", "cc");
}

void dos_write_stdout(const char* bytes, uint16_t count) {
    if (count == 0) return;  // a write of 0 bytes would truncate a redirected file
    uint16_t ax = 0x4000;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(stdout_handle), "c"(count), "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes)))
                 : "memory", "cc");
}

int16_t dos_open(const char* name) {
    uint16_t ax = 0x3D00;  // read only
    uint8_t failed;
    // setc shares the asm with the int, since the compiler may change the carry flag between two
    // statements.
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed)
                 : "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)))
                 : "memory", "cc");
    return failed ? -1 : static_cast<int16_t>(ax);
}

// Returns 0 on success; for a file, *done below count then means that its end was reached.
uint16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    uint16_t ax = 0x3F00;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed)
                 : "b"(handle), "c"(count), "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buffer)))
                 : "memory", "cc");
    if (failed) {
        *done = 0;
        // With carry set, AX is the DOS error code and not a byte count.
        return ax;
    }
    *done = ax;
    return 0;
}

void dos_close(int16_t handle) {
    uint16_t ax = 0x3E00;
    asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "memory", "cc");
}

void dos_exit(uint8_t code) {
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
    __builtin_unreachable();
}

void dos_fatal(const char* message) {
    uint16_t n = 0;
    while (message[n] != '\0') ++n;
    dos_write_stdout(message, n);
    dos_write_stdout("\r\n", 2);
    dos_exit(255);
}
