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
