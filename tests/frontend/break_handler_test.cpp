// Ctrl-C and Ctrl-Break outside the download phase: DOS sees the break in
// one of its calls, break_handler drops the waiting keys, the run goes on.
#include <gtest/gtest.h>

#include "fresh_process.h"
#include "frontend/break_handler.h"
#include "pc/machine.h"
#include "platform.h"

namespace {

// Lets the emulated keyboard deliver everything typed so far.
void settle_keys(host::machine& m) {
    while (m.keyboard.queued() != 0 || m.keyboard.output_pending()) cpu_relax();
}

TEST(BreakHandler, DropsEveryWaitingKeyAndResumesTheCall) {
    auto r = flxtest::in_fresh_process([] {
        host::machine& m = host::machine::get();
        dos_set_break_check(0);
        dos_set_break_handler(break_handler);
        for (uint8_t ch : {uint8_t{0x03}, uint8_t{'a'}, uint8_t{'b'}}) m.keyboard.type_ascii(ch);
        settle_keys(m);
        ASSERT_EQ(m.keyboard.buffer_size(), 3u);

        // 0Bh looks for a break: the ^C is seen, the handler runs, and the
        // call resumes and finds no key left.
        EXPECT_EQ(dos_key_pending(), 0);
        EXPECT_EQ(m.dos.breaks_seen(), 1);
        EXPECT_TRUE(m.keyboard.buffer_empty());

        // Ctrl-Break the same way; DOS takes the BIOS's 0000 entry with it.
        m.keyboard.press_ctrl_break();
        settle_keys(m);
        EXPECT_EQ(dos_key_pending(), 0);
        EXPECT_EQ(m.dos.breaks_seen(), 2);
        EXPECT_TRUE(m.keyboard.buffer_empty());
    });
    EXPECT_FALSE(r.failed);
    EXPECT_FALSE(r.dos_exit.has_value()) << "a break ended the program";
}

TEST(BreakHandler, CtrlCIsAnOrdinaryKeyForReadWithoutEcho) {
    FLX_FRESH({
        host::machine& m = host::machine::get();
        dos_set_break_handler(break_handler);
        m.keyboard.type_ascii(0x03);
        settle_keys(m);
        EXPECT_EQ(dos_read_key(), 0x03);
        EXPECT_EQ(m.dos.breaks_seen(), 0);
    });
}

}  // namespace
