// The platform calls of FLX, served by the emulated PC. Each call first lets
// the machine run up to this point, so an interrupt lands between two calls
// exactly as it could land between two instructions on the real machine.
#include "platform.h"

#include "pc/machine.h"

using host::machine;

namespace {
// The interrupt flag, bit 9 of the x86 FLAGS register; cpu_save_disable and cpu_restore must agree
// on it.
constexpr std::uint16_t flags_if = 0x0200;
machine& pc() { return machine::get(); }
}  // namespace

uint8_t port_in(uint16_t port) {
    machine& m = pc();
    m.platform_call(m.costs.port_access);
    // The value is fetched before after_access runs, so what the machine does there cannot change
    // what this read returns.
    uint8_t value = m.in(port);
    m.after_access();
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    machine& m = pc();
    m.platform_call(m.costs.port_access);
    m.out(port, value);
    m.after_access();
}

void cpu_disable() {
    machine& m = pc();
    // Charged before the flag is cleared, so an interrupt due by now meets the flag as it stood
    // before this call.
    m.platform_call(m.costs.flag_change);
    m.set_interrupts_enabled(false);
}

void cpu_enable() {
    machine& m = pc();
    m.platform_call(m.costs.flag_change);
    m.set_interrupts_enabled(true);
    m.platform_call(0);  // what was held back is taken now
}

// Pairs with cpu_restore and may be nested: the outer call returns 0x0202 when interrupts were on,
// the inner one 0x0002, so the inner restore leaves them off and the outer one turns them on
// again.
uint16_t cpu_save_disable() {
    machine& m = pc();
    m.platform_call(m.costs.flag_change);
    // Bit 1 of FLAGS always reads as set on x86, so it is set here too.
    uint16_t flags = static_cast<uint16_t>(0x0002 | (m.interrupts_enabled() ? flags_if : 0));
    m.set_interrupts_enabled(false);
    return flags;
}

void cpu_restore(uint16_t flags) {
    machine& m = pc();
    m.platform_call(m.costs.flag_change);
    // Just the interrupt flag is taken from the saved word; the other bits are ignored.
    m.set_interrupts_enabled((flags & flags_if) != 0);
    m.platform_call(0);
}

void cpu_relax() { pc().relax(); }

namespace {
host::interrupt_points no_machine_yet;  // deadline INT64_MIN: every access takes the full point
}
// Points at a valid object from the start, so an access made before the machine exists still finds
// a deadline to compare with.
host::interrupt_points* host::machine_points = &no_machine_yet;

// Passes on the address of the access itself, so the machine is told the place in the program and
// not this function.
void host::shared_access_at(const void* site) {
    machine& m = pc();
    m.platform_call_from(m.costs.shared_access, site);
}

far_handler vector_get(uint8_t number) {
    pc().platform_call(pc().costs.vector_access);
    return pc().vector(number);
}

void vector_set(uint8_t number, far_handler handler) {
    pc().platform_call(pc().costs.vector_access);
    // Noted before the table changes; dos_set_break_handler has to do it the other way round.
    pc().note_vector_write(number, handler);
    pc().set_vector(number, handler);
}

// The far call is charged before the handler runs and the interrupt return after it has come back,
// so the handler's own time falls between the two.
void vector_call(far_handler handler) {
    pc().platform_call(pc().costs.far_call);
    pc().call_as_interrupt(handler);
    pc().charge(pc().costs.interrupt_return);
}

// Neither this nor handler_entry_chained makes a platform call: asking for an entry costs no time
// and gives no point for an interrupt.
far_handler handler_entry(interrupt_fn fn) { return pc().program_code(fn); }

far_handler handler_entry_chained(interrupt_fn fn, const volatile far_handler* next) {
    return pc().program_code_chained(fn, next);
}

void dos_set_break_check(uint8_t on) {
    pc().platform_call(pc().costs.dos_call);
    pc().dos.set_break_check(on);
}

void dos_set_break_handler(break_fn fn) {
    pc().platform_call(pc().costs.dos_call);
    pc().dos.set_break_handler(fn);
    // Noted after the DOS call, because the handler is read back from the vector; noted earlier,
    // it would be the previous one.
    pc().note_vector_write(0x23, pc().vector(0x23));  // through DOS (int 21h, 25h)
}

int16_t dos_key_pending() {
    pc().platform_call(pc().costs.dos_call);
    return pc().dos.key_pending();
}

uint8_t dos_read_key() {
    pc().platform_call(pc().costs.dos_call);
    return pc().dos.read_key();
}

void dos_console_out(uint8_t ch) {
    pc().platform_call(pc().costs.dos_call);
    pc().dos.console_out(ch);
}

void dos_write_stdout(const char* bytes, uint16_t count) {
    pc().platform_call(pc().costs.dos_call);
    pc().dos.write_stdout(bytes, count);
}

int16_t dos_open(const char* name) {
    pc().platform_call(pc().costs.dos_call);
    return pc().dos.open(name);
}

uint16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    pc().platform_call(pc().costs.dos_call);
    return pc().dos.read(handle, buffer, count, done);
}

void dos_close(int16_t handle) {
    pc().platform_call(pc().costs.dos_call);
    pc().dos.close(handle);
}

void dos_exit(uint8_t code) {
    pc().platform_call(pc().costs.dos_call);
    pc().dos.exit(code);
}

namespace {
// Charges one BIOS call and lets the machine run before the screen is touched. Each use counts as
// a call, so a function that needs the screen twice must keep the reference.
host::screen& video() {
    pc().platform_call(pc().costs.bios_call);
    return pc().screen;
}
// Brings the terminal up to date; it has to come after the change to the screen, or the old
// contents would be drawn.
void shown() { pc().terminal.refresh(); }
}  // namespace

uint8_t bios_video_mode() { return video().video_mode(); }
void bios_set_video_mode(uint8_t mode) { video().set_video_mode(mode); shown(); }
void bios_set_cursor_shape(uint8_t start, uint8_t end) {
    video().set_cursor_shape(start, end);
    shown();
}
void bios_set_cursor(uint8_t row, uint8_t column) { video().set_cursor(row, column); }
void bios_get_cursor(uint8_t* row, uint8_t* column) {
    // One reference serves both reads, so row and column cost a single call and no interrupt point
    // lies between them.
    host::screen& s = video();
    *row = static_cast<uint8_t>(s.cursor_row());
    *column = static_cast<uint8_t>(s.cursor_column());
}
void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                    uint8_t bottom, uint8_t right) {
    video().scroll_up(lines, attribute, top, left, bottom, right);
    shown();
}
uint8_t bios_read_attribute() { return video().read_attribute(); }
void bios_write_char_attr(uint8_t ch, uint8_t attribute) {
    video().write_char_attr(ch, attribute);
    shown();
}
void bios_teletype(uint8_t ch) { video().teletype(ch); shown(); }

void bios_release_held_keys() {
    pc().platform_call(pc().costs.vector_access);  // stores into the BIOS data area
    pc().keyboard.release_held_keys();
}

uint8_t payload_byte(payload_ptr chunk, uint16_t index) {
    machine& m = pc();
    // Every byte is a platform call of its own, so an interrupt can land between two bytes;
    // payload_read has one such point for a whole block.
    m.platform_call(m.costs.payload_byte);
    return chunk[index];
}
