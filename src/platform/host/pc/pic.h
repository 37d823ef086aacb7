// 8259A programmable interrupt controller, the first one of a PC (ports
// 0x20/0x21): edge-triggered inputs, IMR, IRR, ISR, fixed priority with IRQ 0
// highest, non-specific EOI, vectors 8 + n.
#ifndef FLX_HOST_PC_PIC_H
#define FLX_HOST_PC_PIC_H

#include <cstdint>
#include <optional>

#include "pc/clock.h"

namespace host {

class pic {
public:
    static constexpr std::uint16_t command_port = 0x20;
    static constexpr std::uint16_t data_port = 0x21;

    // Commands written to the command port.
    static constexpr std::uint8_t ICW1 = 0x10;           // bit 4: initialisation starts
    static constexpr std::uint8_t ICW1_IC4 = 0x01;       // an ICW4 follows
    static constexpr std::uint8_t OCW3_MASK = 0x18;      // bits 4-3 of an OCW3 are 01
    static constexpr std::uint8_t OCW3 = 0x08;
    static constexpr std::uint8_t OCW3_RR = 0x02;        // read register command
    static constexpr std::uint8_t OCW3_RIS = 0x01;       // ... of the ISR, not the IRR
    static constexpr std::uint8_t OCW2_EOI = 0x20;       // non-specific end of interrupt
    static constexpr std::uint8_t OCW2_SL_MASK = 0xE0;   // R, SL, EOI bits of an OCW2
    static constexpr std::uint8_t OCW2_SPECIFIC_EOI = 0x60;
    static constexpr std::uint8_t OCW2_LEVEL = 0x07;     // the IRQ a specific EOI names
    static constexpr std::uint8_t vector_base = 8;       // IRQ n raises vector 8 + n, as a PC's BIOS sets it

    // The level of input line n; a rising edge sets its request bit. A line
    // that falls before INTA takes its request back; if the CPU had been
    // told of it and nothing else is requested, the next INTA gets IRQ 7's
    // vector with no in-service bit set (a spurious IRQ 7), as on an 8259A.
    void set_line(int n, bool level) {
        std::uint8_t bit = static_cast<std::uint8_t>(1u << n);
        if (level) {
            if (lines_ & bit) return;
            lines_ |= bit;
            irr_ |= bit;
            requests_changed();
            raised();
            return;
        }
        if (!(lines_ & bit)) return;
        lines_ &= static_cast<std::uint8_t>(~bit);
        if (irr_ & bit) request_withdrawn(n);
    }
    // A request from an output that stays high until it is taken (the
    // timer's square wave: high for half its period).
    void pulse(int n) {
        irr_ |= static_cast<std::uint8_t>(1u << n);
        requests_changed();
        raised();
    }
    // The clock whose interrupt points are told (clock::need_attention)
    // whenever a request may have become one the CPU can take.
    void tell(host::clock* c) { attention_ = c; }

    // The vector the CPU would be given now, if any (no state change).
    std::optional<std::uint8_t> pending_vector() const;
    // False when no unmasked request is waiting: the cheap test made at
    // every platform call before pending_vector looks at priorities. Kept
    // as a flag, set again after every change of IRR, IMR or the spurious
    // request...
    bool requesting() const { return requesting_; }
    // ... and as worked out from them (tests compare the two).
    bool requests_unmasked() const { return (irr_ & static_cast<std::uint8_t>(~imr_)) != 0 || spurious_; }
    // INTA: moves the request to in-service and returns its vector.
    std::optional<std::uint8_t> acknowledge() {
        unsigned req = irr_ & static_cast<std::uint8_t>(~imr_);
        if (req) {
            unsigned n = static_cast<unsigned>(__builtin_ctz(req));  // the highest priority requesting
            if (!(isr_ & ((2u << n) - 1))) {  // none of higher or equal priority in service
                spurious_ = false;
                std::uint8_t bit = static_cast<std::uint8_t>(1u << n);
                irr_ &= static_cast<std::uint8_t>(~bit);
                isr_ |= bit;
                requests_changed();
                return static_cast<std::uint8_t>(vector_base + n);
            }
        }
        if (!spurious_) return std::nullopt;
        spurious_ = false;  // nothing to name: IRQ 7's vector, nothing in service
        requests_changed();
        ++spurious_count_;
        return static_cast<std::uint8_t>(vector_base + 7);
    }

    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);

    std::uint8_t imr() const { return imr_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }
    void set_imr(std::uint8_t v) {
        imr_ = v;
        requests_changed();
        raised();
    }
    // A non-specific EOI (OCW2_EOI at the command port): clears the
    // highest priority in service, the lowest bit set.
    void end_of_interrupt() {
        ++eoi_count_;
        isr_ &= static_cast<std::uint8_t>(isr_ - 1);
    }
    std::uint64_t eoi_count() const { return eoi_count_; }
    std::uint64_t spurious_count() const { return spurious_count_; }  // IRQ 7s given with no request

private:
    std::optional<int> best_request() const;
    void raised() {
        if (attention_) attention_->need_attention();
    }
    void request_withdrawn(int n);  // line n fell before INTA
    void requests_changed() { requesting_ = requests_unmasked(); }

    host::clock* attention_ = nullptr;
    std::uint8_t imr_ = 0xB8;  // as a PC BIOS leaves it: IRQ 0, 1, 2, 6 open
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t lines_ = 0;
    bool read_isr_ = false;    // OCW3 selects what port 0x20 reads
    int init_step_ = 0;        // ICW2..ICW4 still expected after ICW1
    bool expect_icw4_ = false;
    std::uint64_t eoi_count_ = 0;
    bool spurious_ = false;  // INT raised for a request that has gone away
    bool requesting_ = false;
    std::uint64_t spurious_count_ = 0;
};

}  // namespace host

#endif
