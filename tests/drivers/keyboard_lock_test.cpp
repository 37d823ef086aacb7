// The keyboard lock: nothing typed while locked has any effect, before or
// after unlocking, and keyboard_sink's port accesses.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "drivers/keyboard_lock.h"
#include "emulated_port.h"
#include "fresh_process.h"

namespace {

using flxtest::same;
using host::machine;

// Lets the PC run until every scan code has been taken from the 8042 (at
// most a virtual second).
void settle(machine& m) {
    host::nanos end = m.clock.now() + 1'000'000'000;
    while ((m.keyboard.queued() > 0 || m.keyboard.output_pending()) && m.clock.now() < end) m.relax();
    EXPECT_EQ(m.keyboard.queued(), 0u) << "the keyboard stalled";
}

TEST(KeyboardLock, SwallowsEveryKeyAndUnlockBringsBackTheBios) {
    FLX_FRESH({
        machine& m = machine::get();
        far_handler bios = m.vector(0x09);
        cpu_disable();
        keyboard_lock();
        EXPECT_FALSE(m.interrupts_enabled()) << "the caller's state is kept";
        cpu_enable();
        EXPECT_TRUE(same(m.vector(0x09), handler_entry(keyboard_sink)));
        EXPECT_TRUE(same(saved_keyboard_vector, bios));

        for (char c : std::string("abc")) m.keyboard.type_ascii(static_cast<std::uint8_t>(c));
        m.keyboard.type_ascii(0x03);  // Ctrl-C
        m.keyboard.press_ctrl_break();
        m.keyboard.press_pause();
        m.keyboard.press_ctrl_alt_del();
        m.keyboard.press_scancodes({0x2A, 0x3A});  // Shift held down, Caps Lock
        settle(m);
        EXPECT_EQ(m.keyboard.bios_handler_runs(), 0u);
        EXPECT_TRUE(m.keyboard.buffer_empty());
        EXPECT_FALSE(m.keyboard.break_pending());
        EXPECT_FALSE(m.keyboard.reboot_requested());
        EXPECT_FALSE(m.keyboard.paused());
        EXPECT_EQ(m.keyboard.shift_flags(), 0);

        keyboard_unlock();
        EXPECT_TRUE(same(m.vector(0x09), bios));
        EXPECT_TRUE(m.keyboard.buffer_empty()) << "nothing typed while locked is read";
        m.keyboard.type_ascii('x');
        settle(m);
        EXPECT_EQ(m.keyboard.buffer(), (std::deque<std::uint16_t>{0x2D78}))
            << "lower case: neither the Shift nor the Caps Lock of the locked time count";
        EXPECT_EQ(m.dos.breaks_seen(), 0);
    });
}

// The user answers with Shift+Y (or holds Ctrl or Alt) and lets go while the
// keyboard is locked: the BIOS never sees the release, and unlocking must not
// leave the key held. Caps Lock switched on before the lock stays on.
TEST(KeyboardLock, AModifierReleasedWhileLockedIsReleasedAfterUnlock) {
    struct modifier_case {
        const char* name;
        std::vector<std::uint8_t> press, release;
        std::uint16_t c_after;  // what the C key pressed after unlocking gives
    };
    const modifier_case cases[] = {
        {"left Shift", {0x2A}, {0xAA}, 0x2E63},
        {"right Shift", {0x36}, {0xB6}, 0x2E63},
        {"left Ctrl", {0x1D}, {0x9D}, 0x2E63},
        {"right Ctrl", {0xE0, 0x1D}, {0xE0, 0x9D}, 0x2E63},
        {"left Alt", {0x38}, {0xB8}, 0x2E63},
        {"right Alt", {0xE0, 0x38}, {0xE0, 0xB8}, 0x2E63},
        {"Caps Lock", {0x3A, 0xBA}, {}, 0x2E43},
    };
    for (const modifier_case& mc : cases) {
        SCOPED_TRACE(mc.name);
        FLX_FRESH({
            machine& m = machine::get();
            m.keyboard.press_scancodes(mc.press);
            settle(m);
            std::uint8_t toggles = m.keyboard.shift_flags() & 0xF0;
            keyboard_lock();
            m.keyboard.press_scancodes(mc.release);
            m.keyboard.type_ascii('a');
            settle(m);
            keyboard_unlock();
            EXPECT_EQ(m.keyboard.shift_flags(), toggles);
            EXPECT_EQ(m.keyboard.shift_flags_2(), 0);
            EXPECT_EQ(m.keyboard.keyboard_flags_3(), 0);
            m.keyboard.press_scancodes({0x2E, 0xAE});  // the C key alone
            settle(m);
            EXPECT_EQ(m.keyboard.buffer(), (std::deque<std::uint16_t>{mc.c_after}))
                << "only the key pressed after unlocking, and no modifier with it";
        });
    }
}

TEST(KeyboardSink, ReadsTheDataPortOnlyWhenTheOutputBufferIsFull) {
    FLX_FRESH({
        machine& m = machine::get();
        keyboard_lock();
        m.bus.log().clear();
        m.bus.set_recording(true);
        std::uint64_t eoi_before = m.pic.eoi_count();
        m.pic.pulse(1);  // an IRQ 1 with nothing in the 8042
        m.platform_call(0);
        m.keyboard.press_scancodes({0x1E});
        settle(m);
        m.bus.set_recording(false);
        std::vector<std::pair<bool, std::uint16_t>> log;
        for (const auto& a : m.bus.log()) log.push_back({a.write, a.port});
        EXPECT_EQ(log, (std::vector<std::pair<bool, std::uint16_t>>{
                           {false, 0x64}, {true, 0x20},                  // empty: no data read
                           {false, 0x64}, {false, 0x60}, {true, 0x20}})); // a key
        EXPECT_EQ(m.pic.eoi_count() - eoi_before, 2u);
    });
}

}  // namespace
