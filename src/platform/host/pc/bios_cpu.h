// The processor as the BIOS and DOS code of the emulated PC sees it: the
// interrupt flag, the vector table, code placed at a BIOS address, INT n, and
// the time its own work takes. The devices with a BIOS handler (timer,
// keyboard) and DOS depend on this, not on the machine that provides it.
#ifndef FLX_HOST_PC_BIOS_CPU_H
#define FLX_HOST_PC_BIOS_CPU_H

#include <cstdint>
#include <functional>
#include <string>

#include "pc/clock.h"
#include "platform.h"

namespace host {

class bios_cpu {
public:
    virtual bool interrupts_enabled() const = 0;
    virtual void set_interrupts_enabled(bool on) = 0;
    virtual void set_vector(std::uint8_t n, far_handler h) = 0;
    // Places host code at `offset` in the BIOS segment, named for reports.
    virtual far_handler bios_code(std::uint16_t offset, std::string name,
                                  std::function<void()> fn) = 0;
    // INT n: FLAGS saved, IF cleared, handler run, FLAGS restored by IRET.
    virtual void interrupt(std::uint8_t n) = 0;
    // Time spent where no interrupt can land (IF clear, inside a handler).
    virtual void charge(nanos cost) = 0;
    // One pass of a busy wait: take what is pending, else jump to the next event.
    virtual void relax() = 0;

protected:
    bios_cpu() = default;
    bios_cpu(const bios_cpu&) = default;
    bios_cpu& operator=(const bios_cpu&) = default;
    ~bios_cpu() = default;
};

}  // namespace host

#endif
