// The cost settings of the emulated PC: what each one charges, and that a
// whole run ends the same way under every one, since waits are counted in
// ticks, which the model does not move.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/cost_model.h"
#include "run_flx.h"

namespace {

using host::cost_model;
using host::nanos;

// Lays out a model's time charges in one fixed order, so that two models can be compared index by
// index. Only figures listed here are covered by the doubling check, and the index in a failure
// message counts from port_access as 0.
std::vector<nanos> figures(const cost_model& c) {
    return {c.port_access,  c.flag_change,   c.vector_access,   c.far_call,       c.dos_call,
            c.bios_call,    c.interrupt_entry, c.interrupt_return, c.handler_stub, c.shared_access,
            c.relax_pass,   c.payload_byte,  c.image_check_byte, c.bios_int08,    c.bios_int09,
            c.extra_irq_latency};
}

TEST(CostModel, SettingsByNameSlowDoublesStandardFastChargesOnlyCalls) {
    for (const char* name : {"standard", "slow", "fast"}) {
        SCOPED_TRACE(name);
        auto c = cost_model::named(name);
        // An assertion that ends the test, since the next line dereferences the optional.
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(std::string(c->name), name);
    }
    EXPECT_FALSE(cost_model::named("turbo").has_value());

    std::vector<nanos> standard = figures(cost_model::standard()), slow = figures(cost_model::slow());
    // Every listed figure must be exactly double; with port_access at 1000 ns in the standard
    // model, the slow one has to charge 2000.
    for (std::size_t i = 0; i < standard.size(); ++i) EXPECT_EQ(slow[i], 2 * standard[i]) << "figure " << i;
    EXPECT_EQ(cost_model::standard().port_access, 1000) << "an ISA I/O cycle, about 1 us";

    cost_model fast = cost_model::fast();
    EXPECT_EQ(fast.port_access, host::port_access_cost);
    EXPECT_EQ(fast.flag_change, host::cpu_call_cost);
    EXPECT_EQ(fast.dos_call, host::dos_call_cost);
    for (nanos free : {fast.interrupt_entry, fast.interrupt_return, fast.handler_stub, fast.shared_access,
                       fast.relax_pass, fast.payload_byte, fast.image_check_byte, fast.bios_int08,
                       fast.bios_int09}) {
        EXPECT_EQ(free, 0) << "code between calls is free";
    }
}

TEST(CostModel, AWholeDownloadEndsTheSameUnderEverySettingAndTakesLongerOnASlowerPc) {
    std::vector<long long> virtual_ns;
    std::string first_out;
    // The order matters: virtual_ns is filled in this order and compared by position below, from
    // the quickest setting to the slowest.
    for (const char* name : {"fast", "standard", "slow"}) {
        SCOPED_TRACE(name);
        flxtest::flx_run r = flxtest::run_flx({"/q"}, "", flxtest::flx_binary(), "", {{"FLX_COST", name}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.report.fields["ending"], "program");
        // The fast run supplies the reference text, so its own comparison holds trivially and the
        // later two runs do the real checking.
        if (first_out.empty()) first_out = r.out;
        EXPECT_EQ(r.out, first_out) << "the same output";
        // std::stoll throws when the field is empty or not a number, which fails the test instead
        // of recording a false time.
        virtual_ns.push_back(std::stoll(r.report.fields["virtual_ns"]));
    }
    // Strictly less, so the test also fails if a setting has no effect on the run and two of the
    // times come out equal.
    EXPECT_LT(virtual_ns[0], virtual_ns[1]);
    EXPECT_LT(virtual_ns[1], virtual_ns[2]);
}

}  // namespace
