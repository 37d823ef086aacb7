// The emulated CPU's interrupt flag and vector table: where interrupts are
// taken, how handlers run, the tests' delivery gate, and the faults a real
// PC would crash on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fresh_process.h"
#include "pc/machine.h"
#include "platform.h"

namespace {

using host::machine;

// The first PIC's IRQs start at vector 8, so IRQ 3 is 8 + 3 = 0B.
constexpr std::uint8_t irq3_vector = 0x0B;
// A set bit masks its IRQ. B0 is 1011 0000, so bit 3 is clear and IRQ 3 can come through.
constexpr std::uint8_t mask_irq3_open = 0xB0;  // the BIOS's mask with IRQ 3 unmasked

// What one run of the handler saw on entry: the number of the platform call it was taken at, the
// interrupt flag and how deeply interrupts were nested.
struct irq_run {
    std::uint64_t call;
    bool if_set;
    int depth;
};
std::vector<irq_run> irq3_runs;

void irq3_handler() {
    machine& m = machine::get();
    // Recorded before the end of interrupt, because port_out is a platform call too and would move
    // the count on.
    irq3_runs.push_back({m.call_count(), m.interrupts_enabled(), m.interrupt_depth()});
    // Without this the PIC keeps IRQ 3 in service and later requests are not delivered.
    port_out(0x20, 0x20);
}

// A new request on IRQ 3: a rising edge.
void request_irq3() {
    machine& m = machine::get();
    // The line stays high after a request, so it has to be lowered first or raising it again would
    // make no edge.
    m.pic.set_line(3, false);
    m.pic.set_line(3, true);
}

void hook_irq3() {
    // The vector is set before the mask is opened, so an IRQ 3 cannot reach whatever the vector
    // held before.
    vector_set(irq3_vector, handler_entry(irq3_handler));
    port_out(0x21, mask_irq3_open);
}

TEST(Machine, InterruptIsTakenAtAPlatformCallOnlyWhileIfIsSet) {
    // The number of runs goes 0, 1, 1, 2, 3: none while IF is clear, one in the enable, none when
    // a cleared IF is restored, one when the outer flags (bit 0200 set) are restored, and one at
    // the next port read with IF set. This keeps nested save and restore pairs from enabling
    // interrupts too early.
    FLX_FRESH({
        machine& m = machine::get();
        hook_irq3();
        cpu_disable();
        request_irq3();
        (void)port_in(0x21);
        cpu_relax();
        EXPECT_TRUE(irq3_runs.empty());
        cpu_enable();
        ASSERT_EQ(irq3_runs.size(), 1u) << "taken inside the STI itself";
        EXPECT_FALSE(irq3_runs[0].if_set) << "handlers run with IF clear";
        EXPECT_EQ(irq3_runs[0].depth, 1);
        EXPECT_TRUE(m.interrupts_enabled()) << "IRET gives IF back";

        // Save-and-disable, then restore: the request waits, then is taken.
        std::uint16_t flags = cpu_save_disable();
        EXPECT_EQ(flags & 0x0200, 0x0200);
        request_irq3();
        (void)port_in(0x21);
        EXPECT_EQ(irq3_runs.size(), 1u);
        std::uint16_t inner = cpu_save_disable();
        EXPECT_EQ(inner & 0x0200, 0);
        cpu_restore(inner);
        EXPECT_EQ(irq3_runs.size(), 1u) << "restoring a cleared IF takes nothing";
        cpu_restore(flags);
        EXPECT_EQ(irq3_runs.size(), 2u);

        // With IF set a request is taken at the very next call.
        request_irq3();
        (void)port_in(0x21);
        EXPECT_EQ(irq3_runs.size(), 3u);
    });
}

// -1 means that the handler has not run, which keeps a call that did nothing apart from one that
// ran with IF clear (0).
int nested_if_seen = -1;
void calling_handler() { nested_if_seen = machine::get().interrupts_enabled() ? 1 : 0; }

TEST(Machine, VectorCallRunsASavedHandlerAsAnInterrupt) {
    // The caller's IF must come back as it was, so the call is made once with interrupts on and
    // once with them off.
    FLX_FRESH({
        machine& m = machine::get();
        far_handler h = handler_entry(calling_handler);
        EXPECT_EQ(handler_entry(calling_handler).offset, h.offset) << "one address per function";
        vector_call(h);
        EXPECT_EQ(nested_if_seen, 0);
        EXPECT_TRUE(m.interrupts_enabled());
        cpu_disable();
        vector_call(h);
        EXPECT_FALSE(m.interrupts_enabled());
    });
}

std::vector<std::string> chain_log;
// Volatile because the chained entry reads it at call time. The tests fill offset and segment one
// by one, as a volatile struct has no ready-made assignment.
volatile far_handler chain_next = {0, 0};
void chained_body() { chain_log.push_back("body"); }
void chain_target_a() {
    chain_log.push_back(std::string("a") + (machine::get().interrupts_enabled() ? " IF" : " no IF"));
}
void chain_target_b() { chain_log.push_back("b"); }

TEST(Machine, ChainedEntryRunsTheHandlerThenTheOneItPointsToNow) {
    // The same entry is called twice with chain_next changed in between: the body runs first each
    // time, followed by a and then by b. "no IF" shows that the chained handler also runs with
    // interrupts off.
    FLX_FRESH({
        machine& m = machine::get();
        far_handler a = handler_entry(chain_target_a);
        chain_next.offset = a.offset;
        chain_next.segment = a.segment;
        far_handler entry = handler_entry_chained(chained_body, &chain_next);
        EXPECT_EQ(handler_entry_chained(chained_body, &chain_next).offset, entry.offset);
        EXPECT_NE(entry.offset, handler_entry(chained_body).offset) << "not the plain entry";
        vector_call(entry);
        far_handler b = handler_entry(chain_target_b);
        chain_next.offset = b.offset;  // read at each call, not at install
        chain_next.segment = b.segment;
        vector_call(entry);
        EXPECT_EQ(chain_log, (std::vector<std::string>{"body", "a no IF", "body", "b"}));
        EXPECT_TRUE(m.interrupts_enabled());
        EXPECT_TRUE(m.faults.empty());
    });
}

TEST(Machine, DeliveryGateHoldsInterruptsUntilTheChosenCall) {
    // The request is pending from the start and IF is set, so just the gate holds it back. Six
    // port reads carry the call count past the chosen number, and the handler's recorded call must
    // be that very one.
    FLX_FRESH({
        machine& m = machine::get();
        hook_irq3();
        std::uint64_t allowed_from = m.call_count() + 4;
        m.delivery_gate = [&](std::uint64_t call) { return call >= allowed_from; };
        request_irq3();
        for (int i = 0; i < 6; ++i) (void)port_in(0x21);
        ASSERT_EQ(irq3_runs.size(), 1u);
        EXPECT_EQ(irq3_runs[0].call, allowed_from);
    });
}

TEST(Machine, CodeMissingBehindAVectorAndUnclaimedIrqsAreFaults) {
    // 90 is 1001 0000, which opens IRQ 3 and IRQ 5. A far_handler holds its offset first, so
    // {1234, 5678} is reported as 5678:1234. No code ran there to send an end of interrupt, and
    // bit 3 (08) stays set in the in-service register.
    FLX_FRESH({
        machine& m = machine::get();
        vector_set(irq3_vector, far_handler{0x1234, 0x5678});
        port_out(0x21, 0x90);  // IRQ 3 and IRQ 5 unmasked
        m.pic.set_line(5, true);
        (void)port_in(0x21);
        vector_call(far_handler{0x0010, 0x2000});
        request_irq3();
        (void)port_in(0x21);
        EXPECT_EQ(m.faults, (std::vector<std::string>{"unexpected IRQ 5",
                                                      "call to 2000:0010, where no code is",
                                                      "call to 5678:1234, where no code is"}));
        EXPECT_EQ(m.pic.isr(), 0x08) << "IRQ 5 got the BIOS's EOI; IRQ 3's never came";
    });
}

TEST(Machine, RunningPastTheTimeLimitEndsTheRun) {
    auto r = flxtest::in_fresh_process([] {
        machine& m = machine::get();
        // 200 ms of virtual time. The loop below has no exit, so the limit is what ends the run,
        // with code 254.
        m.time_limit = 200'000'000;
        for (;;) cpu_relax();
    });
    EXPECT_EQ(r.dos_exit, 254);
}

}  // namespace
