// The 8259A: edge-triggered requests, mask, fixed priority, in-service
// blocking and end of interrupt, through its ports as the program sees them.
#include <gtest/gtest.h>

#include <optional>

#include "pc/pic.h"

namespace {

using host::pic;

constexpr std::uint8_t eoi = 0x20;
constexpr std::uint8_t read_isr = 0x0B;  // OCW3
constexpr std::uint8_t read_irr = 0x0A;

pic open_pic() {
    pic p;
    p.out(pic::data_port, 0x00);  // every IRQ unmasked
    return p;
}

TEST(Pic, StartsAsABiosLeavesItAndTheMaskIsTheDataPort) {
    pic p;
    EXPECT_EQ(p.in(pic::data_port), 0xB8);
    p.out(pic::data_port, 0xF7);
    EXPECT_EQ(p.imr(), 0xF7);
    EXPECT_EQ(p.in(pic::data_port), 0xF7);
}

TEST(Pic, ARequestIsLatchedOnTheRisingEdgeOnly) {
    pic p = open_pic();
    p.set_line(3, true);
    EXPECT_EQ(p.irr(), 0x08);
    EXPECT_EQ(p.acknowledge(), 11);
    p.out(pic::command_port, eoi);
    p.set_line(3, true);  // still high: no new edge
    EXPECT_EQ(p.pending_vector(), std::nullopt);
    p.set_line(3, false);
    EXPECT_EQ(p.pending_vector(), std::nullopt);
    p.set_line(3, true);
    EXPECT_EQ(p.pending_vector(), 11);
    // A pulse is a request too, and it stays latched after the line falls.
    p.pulse(0);
    EXPECT_EQ(p.irr(), 0x09);
}

TEST(Pic, LowestNumberWinsAndAMaskedRequestWaitsInIrr) {
    pic p = open_pic();
    p.set_line(4, true);
    p.set_line(3, true);
    p.out(pic::data_port, 0x08);  // IRQ 3 masked
    EXPECT_EQ(p.pending_vector(), 12);
    p.out(pic::data_port, 0x18);  // both masked
    EXPECT_EQ(p.pending_vector(), std::nullopt);
    EXPECT_EQ(p.acknowledge(), std::nullopt);
    EXPECT_EQ(p.irr(), 0x18);
    p.out(pic::data_port, 0x00);
    EXPECT_EQ(p.acknowledge(), 11);
    EXPECT_EQ(p.isr(), 0x08);
    EXPECT_EQ(p.irr(), 0x10);
}

TEST(Pic, InServiceBlocksItselfAndLowerUntilEoiButNotHigher) {
    pic p = open_pic();
    p.set_line(3, true);
    EXPECT_EQ(p.acknowledge(), 11);
    p.set_line(4, true);
    p.set_line(3, false);
    p.set_line(3, true);
    EXPECT_EQ(p.pending_vector(), std::nullopt) << "IRQ 3 in service holds 3 and 4";
    p.pulse(0);
    EXPECT_EQ(p.acknowledge(), 8) << "IRQ 0 nests inside IRQ 3";
    EXPECT_EQ(p.isr(), 0x09);

    // Non-specific EOI ends the highest in service first.
    p.out(pic::command_port, eoi);
    EXPECT_EQ(p.isr(), 0x08);
    EXPECT_EQ(p.pending_vector(), std::nullopt);
    p.out(pic::command_port, eoi);
    EXPECT_EQ(p.isr(), 0x00);
    EXPECT_EQ(p.acknowledge(), 11);
    p.out(pic::command_port, eoi);
    EXPECT_EQ(p.acknowledge(), 12);
    EXPECT_EQ(p.eoi_count(), 3u);
}

TEST(Pic, CommandPortReadsIrrOrIsrAsOcw3Selects) {
    pic p = open_pic();
    p.set_line(5, true);
    p.set_line(6, true);
    p.acknowledge();
    EXPECT_EQ(p.in(pic::command_port), 0x40) << "IRR by default";
    p.out(pic::command_port, read_isr);
    EXPECT_EQ(p.in(pic::command_port), 0x20);
    p.out(pic::command_port, read_irr);
    EXPECT_EQ(p.in(pic::command_port), 0x40);
}

TEST(Pic, ARequestThatGoesAwayBeforeInterruptAcknowledgeGivesASpuriousIrq7) {
    const struct {
        const char* what;
        std::uint8_t mask;
        int in_service;  // IRQ taken before the request rose, -1 for none
        int also_requested;
        std::optional<std::uint8_t> taken;  // what the next INTA gives
        std::uint64_t spurious;
    } cases[] = {
        {"the CPU had been told of it", 0x00, -1, -1, 15, 1},
        {"masked: the CPU never heard of it", 0x08, -1, -1, std::nullopt, 0},
        {"another request keeps INT up", 0x00, -1, 4, 12, 0},
        {"blocked by IRQ 1 in service", 0x00, 1, -1, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pic p = open_pic();
        p.out(pic::data_port, c.mask);
        if (c.in_service >= 0) {
            p.set_line(c.in_service, true);
            p.acknowledge();
        }
        if (c.also_requested >= 0) p.set_line(c.also_requested, true);
        p.set_line(3, true);
        p.set_line(3, false);  // gone before INTA
        EXPECT_EQ(p.irr() & 0x08, 0) << "the request is taken back";
        std::uint8_t isr_before = p.isr();
        EXPECT_EQ(p.acknowledge(), c.taken);
        EXPECT_EQ(p.spurious_count(), c.spurious);
        if (c.spurious) {
            EXPECT_EQ(p.isr(), isr_before) << "no in-service bit for a spurious IRQ 7";
            EXPECT_EQ(p.pending_vector(), std::nullopt) << "given once";
        }
    }
}

// The flag that says whether an unmasked request (or a spurious one) waits
// is set again after each change; after every operation of a long mixed
// sequence it must equal what IRR, IMR and the spurious request say.
TEST(Pic, TheRequestingFlagFollowsEveryChange) {
    pic p;
    std::uint32_t seed = 20261225u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int i = 0; i < 20000; ++i) {
        int n = static_cast<int>(next() % 8);
        switch (next() % 10) {
        case 0: case 1: case 2: p.set_line(n, true); break;
        case 3: case 4: p.set_line(n, false); break;
        case 5: p.pulse(n); break;
        case 6: p.acknowledge(); break;
        case 7: p.out(pic::command_port, next() % 2 ? eoi : static_cast<std::uint8_t>(0x60 | n)); break;
        case 8: p.out(pic::data_port, static_cast<std::uint8_t>(next())); break;
        default:
            if (next() % 16 == 0) {  // initialisation: ICW1 to ICW4
                p.out(pic::command_port, 0x11);
                p.out(pic::data_port, 0x08);
                p.out(pic::data_port, 0x04);
                p.out(pic::data_port, 0x01);
            } else {
                p.set_imr(static_cast<std::uint8_t>(next()));
            }
            break;
        }
        ASSERT_EQ(p.requesting(), p.requests_unmasked()) << "after operation " << i;
    }
}

}  // namespace

