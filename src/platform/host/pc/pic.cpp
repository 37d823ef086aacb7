/*
 * Picks the request the CPU would be given next and carries out reads and writes of the
 * controller's two ports. Requests in irr_ pass the mask imr_, then are weighed against what isr_
 * holds in service. A change to irr_, imr_ or spurious_ is followed by requests_changed(), which
 * keeps the requesting() flag true to them.
 */
#include "pc/pic.h"

namespace host {

void pic::request_withdrawn(int n) {
    // Asked before the bit is cleared, since afterwards the withdrawn request could not be found.
    bool told = best_request() == n;  // INT was raised for this request
    irr_ &= static_cast<std::uint8_t>(~(1u << n));
    bool gone = told && !best_request();
    if (gone) spurious_ = true;
    requests_changed();
    if (gone) raised();
}

std::optional<int> pic::best_request() const {
    unsigned req = irr_ & static_cast<std::uint8_t>(~imr_);
    if (!req) return std::nullopt;
    // With irr_ 0x14 and nothing masked, n is 2 and the mask below is 7: IRQ 1 in service blocks
    // it, IRQ 3 does not.
    int n = __builtin_ctz(req);  // the highest priority requesting
    // One of higher or equal priority in service holds it back.
    if (isr_ & ((2u << n) - 1)) return std::nullopt;
    return n;
}

std::optional<std::uint8_t> pic::pending_vector() const {
    auto n = best_request();
    if (!n) {
        if (spurious_) return static_cast<std::uint8_t>(vector_base + 7);
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(vector_base + *n);
}

std::uint8_t pic::in(std::uint16_t port) {
    if (port == data_port) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void pic::out(std::uint16_t port, std::uint8_t value) {
    if (port == data_port) {
        if (init_step_ == 0) {
            set_imr(value);
            return;
        }
        // ICW2 (vector base), ICW3 (cascade), ICW4: accepted, not modelled.
        if (init_step_ == 1) init_step_ = 2;
        else if (init_step_ == 2) init_step_ = expect_icw4_ ? 3 : 0;
        else init_step_ = 0;
        return;
    }
    if (value & ICW1) {
        init_step_ = 1;
        expect_icw4_ = (value & ICW1_IC4) != 0;
        imr_ = 0;
        isr_ = 0;
        // lines_ is kept, so an input already high must fall and rise before set_line requests
        // again.
        irr_ = 0;
        spurious_ = false;
        requests_changed();
        return;
    }
    if ((value & OCW3_MASK) == OCW3) {
        if (value & OCW3_RR) read_isr_ = (value & OCW3_RIS) != 0;
        return;
    }
    // OCW2
    if (value == OCW2_EOI) {
        end_of_interrupt();
    } else if ((value & OCW2_SL_MASK) == OCW2_SPECIFIC_EOI) {
        ++eoi_count_;
        // 0x62 clears bit 2 even while IRQ 0 is in service.
        isr_ &= static_cast<std::uint8_t>(~(1u << (value & OCW2_LEVEL)));
    }
}

}  // namespace host
