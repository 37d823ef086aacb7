// The platform calls of FLX on the real machine: ports, the interrupt flag,
// the vector table at 0000:0000, the handlers' entries and the payload.
#include "platform.h"

#include "dos_internal.h"
#include "drivers/keyboard_lock.h"
#include "drivers/serial.h"
#include "drivers/ticks.h"
#include "far.h"

uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

void cpu_disable() { asm volatile("cli" : : : "memory"); }

void cpu_enable() { asm volatile("sti" : : : "memory"); }

uint16_t cpu_save_disable() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

void cpu_restore(uint16_t flags) {
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

void cpu_relax() {}

// The vector table is read and written in place, never through DOS, whose
// services may enable interrupts inside the callers' interrupts-off sections.
far_handler vector_get(uint8_t number) {
    uint32_t v = far_peek32(0, static_cast<uint16_t>(number * 4u));
    far_handler h;
    h.offset = static_cast<uint16_t>(v);
    h.segment = static_cast<uint16_t>(v >> 16);
    return h;
}

void vector_set(uint8_t number, far_handler handler) {
    uint32_t v = (static_cast<uint32_t>(handler.segment) << 16) | handler.offset;
    far_poke32(0, static_cast<uint16_t>(number * 4u), v);
}

void vector_call(far_handler handler) {
    asm volatile("pushfw\n\tlcallw *(%0)" : : "r"(&handler) : "memory", "cc");
}

// The entries are fixed code (entries.S), one per handler FLX has. Asking
// for another function is a fault of the program, stopped here before any
// vector could point into nowhere.
extern "C" {
extern char flx_entry_com_isr[], flx_entry_keyboard_sink[], flx_entry_tick_handler[],
    flx_entry_break_handler[];
extern interrupt_fn flx_entry_com_isr_fn, flx_entry_keyboard_sink_fn, flx_entry_tick_handler_fn;
extern const volatile far_handler* flx_entry_tick_handler_next;
extern break_fn flx_entry_break_handler_fn;
}

namespace {
far_handler in_program(const char* entry) {
    far_handler h;
    h.offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
    h.segment = code_segment();
    return h;
}
}  // namespace

far_handler handler_entry(interrupt_fn fn) {
    if (fn == com_isr) {
        flx_entry_com_isr_fn = fn;
        return in_program(flx_entry_com_isr);
    }
    if (fn == keyboard_sink) {
        flx_entry_keyboard_sink_fn = fn;
        return in_program(flx_entry_keyboard_sink);
    }
    dos_fatal("FLX: no interrupt entry for this handler");
}

far_handler handler_entry_chained(interrupt_fn fn, const volatile far_handler* next) {
    if (fn == tick_handler) {
        flx_entry_tick_handler_fn = fn;
        flx_entry_tick_handler_next = next;
        return in_program(flx_entry_tick_handler);
    }
    dos_fatal("FLX: no chained interrupt entry for this handler");
}

far_handler break_entry(break_fn fn) {
    flx_entry_break_handler_fn = fn;
    return in_program(flx_entry_break_handler);
}

uint8_t payload_byte(payload_ptr chunk, uint16_t index) { return far_peek8(chunk, index); }

void payload_read(payload_ptr chunk, uint16_t index, uint8_t* to, uint16_t count) {
    far_copy(chunk, index, to, count);
}
