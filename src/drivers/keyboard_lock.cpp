#include "drivers/keyboard_lock.h"

#include "drivers/i8259.h"

far_handler saved_keyboard_vector = {0, 0};

void keyboard_lock() {
    uint16_t flags = cpu_save_disable();
    saved_keyboard_vector = vector_get(KEYBOARD_VECTOR);
    vector_set(KEYBOARD_VECTOR, handler_entry(keyboard_sink));
    cpu_restore(flags);
}

void keyboard_unlock() {
    uint16_t flags = cpu_save_disable();
    vector_set(KEYBOARD_VECTOR, saved_keyboard_vector);
    // A Shift, Ctrl or Alt released while locked never reached the BIOS: it
    // would stay held and change the next keys typed.
    bios_release_held_keys();
    cpu_restore(flags);
}

void keyboard_sink() {
    uint8_t status = port_in(I8042_STATUS_REG);
    if (status & I8042_STR_OBF) port_in(I8042_DATA_REG);  // the key goes nowhere
    port_out(PIC_COMMAND, PIC_EOI);
}
