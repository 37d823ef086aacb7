// The emulated 8042 and the BIOS int 09h handler behind it.
#include <gtest/gtest.h>

#include <vector>

#include "fresh_process.h"
#include "pc/machine.h"

namespace {

using host::machine;

// Lets the PC run until every scan code has been taken from the 8042 (at
// most a virtual second).
void settle(machine& m) {
    // The limit is in virtual time, so a handler that stops taking scan codes gives a failed check
    // below instead of a loop without end.
    host::nanos end = m.clock.now() + 1'000'000'000;
    while ((m.keyboard.queued() > 0 || m.keyboard.output_pending()) && m.clock.now() < end) m.relax();
    EXPECT_EQ(m.keyboard.queued(), 0u) << "the keyboard stalled";
}

std::vector<std::uint16_t> buffer_of(machine& m) {
    // Copied oldest first, the order in which keys were typed, so tests can compare the entire
    // buffer with a list of expected entries.
    return {m.keyboard.buffer().begin(), m.keyboard.buffer().end()};
}

// All twelve keys are typed before the PC runs, which works because the buffer holds fifteen. More
// rows than that would need a settle in between, or the last would be dropped.
TEST(Keyboard, TypedCharactersReachTheBufferWithTheirScanCodes) {
    FLX_FRESH({
        machine& m = machine::get();
        struct key_case {
            std::uint8_t ch;
            // Scan code in the high byte, character in the low one. 'a' is 1E61 and 'A' is 1E41:
            // the same key 1E, with a different character because Shift was held.
            std::uint16_t entry;
        };
        const key_case cases[] = {
            {'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231}, {'!', 0x0221}, {' ', 0x3920},
            {'~', 0x297E}, {'"', 0x2822}, {0x0D, 0x1C0D}, {0x1B, 0x011B}, {0x08, 0x0E08},
            {0x03, 0x2E03},  // Ctrl-C: an ordinary entry, char 03
            {0x1A, 0x2C1A},  // Ctrl-Z
        };
        std::vector<std::uint16_t> expected;
        for (const key_case& c : cases) {
            // For characters such as 'A' or 03 this also presses and releases Shift or Ctrl, which
            // is why the flags are checked to be 0 afterwards.
            m.keyboard.type_ascii(c.ch);
            expected.push_back(c.entry);
        }
        settle(m);
        EXPECT_EQ(buffer_of(m), expected);
        EXPECT_EQ(m.keyboard.shift_flags(), 0) << "every Shift and Ctrl was released";
        EXPECT_FALSE(m.keyboard.break_pending());
    });
}

// The low byte of these entries is 0, which marks a key without a character. The high byte is not
// always the code that was pressed: F6 sends 40 but gives 5900 with Shift, while Alt-X keeps its
// own 2D.
TEST(Keyboard, ExtendedKeysGiveTheBiosCodesWithAndWithoutModifiers) {
    FLX_FRESH({
        machine& m = machine::get();
        struct key_case {
            // Each list ends with every key released, because the rows share one machine and a
            // modifier still held would change the entry of the next row.
            std::vector<std::uint8_t> codes;
            std::uint16_t entry;
        };
        const key_case cases[] = {
            {{0x3B, 0xBB}, 0x3B00},                          // F1
            {{0x44, 0xC4}, 0x4400},                          // F10
            {{0x2A, 0x40, 0xC0, 0xAA}, 0x5900},              // Shift-F6
            {{0x1D, 0x3B, 0xBB, 0x9D}, 0x5E00},              // Ctrl-F1
            {{0x38, 0x44, 0xC4, 0xB8}, 0x7100},              // Alt-F10
            {{0xE0, 0x48, 0xE0, 0xC8}, 0x4800},              // grey Up
            {{0x38, 0x2D, 0xAD, 0xB8}, 0x2D00},              // Alt-X
            {{0x2A, 0x0F, 0x8F, 0xAA}, 0x0F00},              // Shift-Tab
        };
        std::vector<std::uint16_t> expected;
        for (const key_case& c : cases) {
            m.keyboard.press_scancodes(c.codes);
            expected.push_back(c.entry);
        }
        settle(m);
        EXPECT_EQ(buffer_of(m), expected);
    });
}

// Seventeen letters, 'a' to 'q', are sent without any being read. The first fifteen end with 'o';
// 'p' and 'q' find the buffer full and are lost, and no older key is overwritten.
TEST(Keyboard, BufferHoldsFifteenKeys) {
    FLX_FRESH({
        machine& m = machine::get();
        for (int i = 0; i < 17; ++i) m.keyboard.type_ascii(static_cast<std::uint8_t>('a' + i));
        settle(m);
        ASSERT_EQ(m.keyboard.buffer_size(), 15u);
        EXPECT_EQ(m.keyboard.buffer().back() & 0xFF, 'o') << "the last two were dropped";
    });
}

// Shows that the int 1Bh vector was really called, apart from the keyboard's own break flag, which
// this handler does not touch.
int int1b_calls = 0;
void count_int1b() { ++int1b_calls; }

// 'a' and 'b' are queued ahead of the break and must be gone after it, with a single 0000 entry in
// their place. The flag is cleared by the take that reads it, so a second take finds nothing.
TEST(Keyboard, CtrlBreakEmptiesTheBufferSetsTheBreakFlagAndStuffsZero) {
    FLX_FRESH({
        machine& m = machine::get();
        m.set_vector(0x1B, m.program_code(count_int1b));
        m.keyboard.type_ascii('a');
        m.keyboard.type_ascii('b');
        m.keyboard.press_ctrl_break();
        settle(m);
        EXPECT_EQ(buffer_of(m), (std::vector<std::uint16_t>{0x0000}));
        EXPECT_EQ(int1b_calls, 1);
        EXPECT_TRUE(m.keyboard.take_break());
        EXPECT_FALSE(m.keyboard.take_break()) << "taken once";
        EXPECT_EQ(m.keyboard.shift_flags(), 0);
    });
}

// The request is kept as a flag the test can read and the emulated PC runs on. No entry may reach
// the buffer, and the three keys must have been released again.
TEST(Keyboard, CtrlAltDelIsRecordedAndStoresNothing) {
    FLX_FRESH({
        machine& m = machine::get();
        m.keyboard.press_ctrl_alt_del();
        settle(m);
        EXPECT_TRUE(m.keyboard.reboot_requested());
        EXPECT_TRUE(m.keyboard.buffer_empty());
        EXPECT_EQ(m.keyboard.shift_flags(), 0);
    });
}

TEST(Keyboard, PauseHoldsTheMainLineUntilTheNextKeyWhichIsDropped) {
    // Pause is pressed at the start, 'q' comes at 300 ms and 'z' at 400 ms. Only 'z' (2C7A) may be
    // stored, as 'q' is used up by ending the pause. The loop gives up at 800 ms, so a pause that
    // does not end fails the checks instead of hanging.
    FLX_FRESH({
        machine& m = machine::get();
        const host::nanos resume_at = 300'000'000, later = 400'000'000;
        m.clock.schedule(resume_at, [&m] { m.keyboard.type_ascii('q'); });
        m.clock.schedule(later, [&m] { m.keyboard.type_ascii('z'); });
        m.keyboard.press_pause();
        std::vector<host::nanos> main_line;  // when the main line got to run
        while (m.keyboard.buffer_empty() && m.clock.now() < 2 * later) {
            // Noted before each relax: while the pause holds, relax does not return, so the times
            // show a gap from the pause to the resuming key.
            main_line.push_back(m.clock.now());
            m.relax();
        }
        EXPECT_EQ(buffer_of(m), (std::vector<std::uint16_t>{0x2C7A})) << "q ended the pause";
        host::nanos paused_at = 6 * host::keyboard::scan_code_time;  // E1 1D 45 in
        for (host::nanos t : main_line) {
            EXPECT_FALSE(t > paused_at && t < resume_at) << "main line ran at " << t;
        }
        EXPECT_FALSE(m.keyboard.paused());
    });
}

// The key-held bits of the data area as scan codes come in: 40:17 shows
// either Ctrl (or Alt) held, 40:18 the left one, 40:96 the right one (E0).
TEST(Keyboard, HeldKeysShowInTheDataAreaAndReleasingThemKeepsTheToggles) {
    // The steps build on one another and nothing is reset between them. The last holds both
    // Shifts, left Ctrl, right Alt and three toggle keys: 40:17 is 0F + 20 + 80 = AF, since Caps
    // Lock goes off on its second press. Releasing the keys leaves A0, the Num Lock and Insert
    // toggles.
    FLX_FRESH({
        machine& m = machine::get();
        struct step {
            std::vector<std::uint8_t> codes;
            // The values expected after this step's codes, with the keys of earlier steps still
            // counted if they were not released.
            std::uint8_t flags_17, flags_18, flags_96;
        };
        const step steps[] = {
            {{0x1D}, 0x04, 0x01, 0x00},              // left Ctrl down
            {{0xE0, 0x1D}, 0x04, 0x01, 0x04},        // right Ctrl down too
            {{0x9D}, 0x04, 0x00, 0x04},              // left up: Ctrl still held
            {{0xE0, 0x9D}, 0x00, 0x00, 0x00},        // right up
            {{0x38, 0xE0, 0x38}, 0x08, 0x02, 0x08},  // both Alts
            {{0xB8, 0xE0, 0xB8}, 0x00, 0x00, 0x00},
            {{0x3A}, 0x40, 0x40, 0x00},              // Caps Lock held: on
            {{0xBA}, 0x40, 0x00, 0x00},              // released: stays on
            {{0x2A, 0x36, 0x3A, 0x45, 0xE0, 0x52, 0x1D, 0xE0, 0x38},  // all held at once
             0x0F | 0x20 | 0x80, 0x40 | 0x20 | 0x80 | 0x01, 0x08},  // Caps off, Num, Insert on
        };
        for (const step& st : steps) {
            m.keyboard.press_scancodes(st.codes);
            // The flags change when the int 09h handler takes the codes, not when they are queued,
            // so the checks have to wait for it.
            settle(m);
            EXPECT_EQ(m.keyboard.shift_flags(), st.flags_17) << "40:17 after " << int(st.codes[0]);
            EXPECT_EQ(m.keyboard.shift_flags_2(), st.flags_18) << "40:18 after " << int(st.codes[0]);
            EXPECT_EQ(m.keyboard.keyboard_flags_3(), st.flags_96) << "40:96 after " << int(st.codes[0]);
        }
        // Caps Lock toggled twice (off), Num Lock and Insert on: those stay.
        m.keyboard.release_held_keys();
        EXPECT_EQ(m.keyboard.shift_flags(), 0x20 | 0x80);
        EXPECT_EQ(m.keyboard.shift_flags_2(), 0);
        EXPECT_EQ(m.keyboard.keyboard_flags_3(), 0);
        m.keyboard.type_ascii('x');
        settle(m);
        EXPECT_EQ(buffer_of(m), (std::vector<std::uint16_t>{0x5200, 0x2D78})) << "Insert, then x";
    });
}

std::vector<std::uint8_t> seen_status;
void status_only_handler() {
    // Reads the status but deliberately leaves the scan code in the data port, so the test decides
    // when the output becomes free.
    seen_status.push_back(machine::get().in(host::keyboard::status_port));
    // The end of interrupt is still needed: without it the PIC would keep IRQ 1 in service and
    // hold back the second one, which the test waits for.
    machine::get().pic.out(host::pic::command_port, 0x20);
}

TEST(Keyboard, NextScanCodeWaitsUntilTheDataPortIsRead) {
    // Ten relaxes bring one interrupt, as 1E still fills the output. Status bit 0 shows this: 1D
    // before the data port is read, 1C after. The next code, 9E, then arrives exactly one
    // scan_code_time after the read, an equality that depends on the fast cost model.
    FLX_FRESH({
        machine& m = machine::get();
        m.costs = host::cost_model::fast();  // the handler runs at the edge itself
        m.set_vector(0x09, m.program_code(status_only_handler));  // reads no data
        m.keyboard.press_scancodes({0x1E, 0x9E});
        for (int i = 0; i < 10; ++i) m.relax();
        EXPECT_EQ(seen_status, (std::vector<std::uint8_t>{0x1D})) << "one IRQ, output full";
        EXPECT_EQ(m.in(host::keyboard::data_port), 0x1E);
        EXPECT_EQ(m.in(host::keyboard::status_port), 0x1C);
        host::nanos read_at = m.clock.now();
        while (seen_status.size() < 2 && m.clock.now() < read_at + 1'000'000'000) m.relax();
        EXPECT_EQ(m.clock.now(), read_at + host::keyboard::scan_code_time);
        EXPECT_EQ(m.in(host::keyboard::data_port), 0x9E);
    });
}

}  // namespace
