// An extended key (0, then its scan code) at the question or on the credits
// screen is taken whole: its scan code is neither read as the next key nor
// left behind for whatever reads the keyboard after the program.
#include <gtest/gtest.h>

#include <vector>

#include "fresh_process.h"
#include "frontend/confirm.h"
#include "frontend/credits.h"
#include "frontend/status.h"
#include "pc/machine.h"

namespace {

using host::machine;

void settle(machine& m) {
    while (m.keyboard.queued() > 0 || m.keyboard.output_pending()) m.relax();
}

TEST(ExtendedKey, AtTheQuestionItIsSkippedAndTheNextKeyAnswers) {
    struct answer_case {
        const char* name;
        std::vector<std::uint8_t> extended;
        char next;
        int16_t status;
    };
    const answer_case cases[] = {
        // A terminal's Ctrl-Space arrives as Shift-Tab.
        {"Shift-Tab, y", {0x2A, 0x0F, 0x8F, 0xAA}, 'y', status_go_ahead},
        // The scan code of Shift-F6 is 0x59, a "Y": read as a key it would answer.
        {"Shift-F6, n", {0x2A, 0x40, 0xC0, 0xAA}, 'n', status_refused},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = flxtest::in_fresh_process([&] {
            machine& m = machine::get();
            m.keyboard.press_scancodes(c.extended);
            m.keyboard.type_ascii(static_cast<std::uint8_t>(c.next));
            settle(m);
            EXPECT_EQ(confirm_settings(), c.status);
            EXPECT_EQ(m.dos.held_scan_code(), std::nullopt);
            EXPECT_TRUE(m.keyboard.buffer_empty());
        });
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.dos_exit, std::nullopt) << "the question waited for another key";
    }
}

TEST(ExtendedKey, OnTheCreditsScreenItEndsTheScreenAndNothingIsLeft) {
    FLX_FRESH({
        machine& m = machine::get();
        m.keyboard.press_scancodes({0x3B, 0xBB});  // F1
        m.keyboard.type_ascii('z');
        settle(m);
        EXPECT_EQ(show_credits("nvk"), status_information);
        EXPECT_EQ(m.dos.held_scan_code(), std::nullopt) << "the scan code would reach the prompt";
        ASSERT_EQ(m.keyboard.buffer_size(), 1u);
        EXPECT_EQ(m.keyboard.buffer_peek() & 0xFF, 'z') << "the key after it is still there";
    });
}

}  // namespace
