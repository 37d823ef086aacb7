// The one seam between FLX and the machine it runs on.
//
// Everything FLX does to the PC goes through these calls: I/O ports, the
// interrupt flag, the real-mode vector table, DOS services and the BIOS text
// console. The build links one backend: src/platform/dos (the real machine)
// or src/platform/host (an emulated PC inside a Linux process).
#ifndef FLX_PLATFORM_H
#define FLX_PLATFORM_H

#include <stdint.h>

#include "platform_types.h"  // payload_ptr: how a payload chunk is addressed

// A real-mode far address, as it sits in the interrupt vector table.
struct far_handler {
    uint16_t offset;
    uint16_t segment;
};

// ---- I/O ports -------------------------------------------------------------
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// ---- Interrupt flag ----------------------------------------------------------
void cpu_disable();                 // CLI
void cpu_enable();                  // STI
uint16_t cpu_save_disable();        // PUSHF; CLI. Returns the saved FLAGS.
void cpu_restore(uint16_t flags);   // POPF of a value from cpu_save_disable
// Called once in every pass of every busy-wait loop.
void cpu_relax();

// ---- Interrupt vectors -------------------------------------------------------
far_handler vector_get(uint8_t number);
void vector_set(uint8_t number, far_handler handler);
// Calls a saved handler as an interrupt would: flags pushed, far call, IRET.
void vector_call(far_handler handler);

// An interrupt handler written as a plain function. handler_entry turns it
// into an address that vector_set can install; the entry preserves every
// register, gives the function the program's own segments and stack, and
// returns with IRET. The handler itself never enables interrupts.
typedef void (*interrupt_fn)();
far_handler handler_entry(interrupt_fn fn);
// The same for a handler that passes the interrupt on: once `fn` has run and
// every register is restored, the entry calls the handler found at *next as
// an interrupt (flags pushed, far call), then returns with IRET. The chained
// handler thus runs with the interrupted program's registers and stack.
far_handler handler_entry_chained(interrupt_fn fn, const volatile far_handler* next);

// ---- DOS services (int 21h) --------------------------------------------------
void dos_set_break_check(uint8_t on);            // 33h/01h: 0 off, 1 on
// Installs the Ctrl-C/Ctrl-Break handler (int 23h). A nonzero result makes
// DOS resume the interrupted call; zero would end the process.
typedef int16_t (*break_fn)();
void dos_set_break_handler(break_fn fn);
int16_t dos_key_pending();                       // 0Bh: 0 none, nonzero ready
uint8_t dos_read_key();                          // 07h: read, no echo
void dos_console_out(uint8_t ch);                // 06h: one character out
void dos_write_stdout(const char* bytes, uint16_t count);  // 40h, handle 1
// 3Dh (read-only), 3Fh, 3Eh. dos_open returns a handle, or -1 when the file
// cannot be opened. dos_read reads up to `count` bytes and stores how many it
// read in *done (0 at the end of the file); it returns 0, or a DOS error code
// (5 access denied, 6 invalid handle), and then *done is 0.
int16_t dos_open(const char* name);
uint16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* done);
void dos_close(int16_t handle);
[[noreturn]] void dos_exit(uint8_t code);        // 4Ch

// ---- BIOS text console (int 10h) -------------------------------------------
uint8_t bios_video_mode();                       // 0Fh: current mode
void bios_set_video_mode(uint8_t mode);          // 00h: also clears the screen
void bios_set_cursor_shape(uint8_t start, uint8_t end);   // 01h
void bios_set_cursor(uint8_t row, uint8_t column);        // 02h, 0-based
void bios_get_cursor(uint8_t* row, uint8_t* column);      // 03h
void bios_scroll_up(uint8_t lines, uint8_t attribute,     // 06h; 0 clears
                    uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
uint8_t bios_read_attribute();                   // 08h: attribute at cursor
void bios_write_char_attr(uint8_t ch, uint8_t attribute);  // 09h, count 1
void bios_teletype(uint8_t ch);                  // 0Eh

// ---- BIOS keyboard state (data area 40:17, 40:18, 40:96) ---------------------
// Marks every Shift, Ctrl, Alt and lock key as released; the Caps, Num and
// Scroll Lock and Insert states stay. For a caller that kept the BIOS's int
// 09h from seeing the releases; call it with interrupts disabled.
void bios_release_held_keys();

// ---- Payload -------------------------------------------------------------------
// Byte `index` of a payload chunk that starts at `chunk`.
uint8_t payload_byte(payload_ptr chunk, uint16_t index);
// Copies `count` bytes of a payload chunk, from byte `index` on, into `to`
// in the program's own memory; `index + count` stays within the chunk.
// On DOS one segment load and moves of four bytes at a time.
void payload_read(payload_ptr chunk, uint16_t index, uint8_t* to, uint16_t count);

#endif
