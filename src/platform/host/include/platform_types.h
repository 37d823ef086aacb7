// Host target: payload chunks are ordinary arrays in the process, and the
// state that interrupt handlers share with the main line is a wrapper whose
// every load and store is an instruction boundary of the emulated PC.
#ifndef FLX_PLATFORM_TYPES_H
#define FLX_PLATFORM_TYPES_H
#include <stdint.h>

#include "../pc/interrupt_points.h"  // the quick path of shared_access below

typedef const uint8_t* payload_ptr;

namespace host {
// The interrupt points of the machine (pc/interrupt_points.h); until it
// exists, a stand-in whose deadline has always passed, so the first access
// takes the full point, which makes the machine.
extern interrupt_points* machine_points;

// The full interrupt point (and the machine, if it does not exist yet).
void shared_access_at(const void* site);

// The emulated PC runs up to this access: time moves on by what the code
// around one access of shared state costs, and a due interrupt lands here,
// between the instruction before and this load or store. Usually that is
// one compare, made in place.
inline void shared_access() {
    const void* site = __builtin_return_address(0);
    interrupt_points* p = machine_points;
    int64_t target = p->now + p->shared_cost;
    if (target < p->deadline) {
        ++p->calls;
        p->site = site;
        p->now = target;
        return;
    }
    shared_access_at(site);
}
}  // namespace host

// A variable that com_isr, tick_handler and the main line share. On DOS it
// is `volatile T`; here it reads and writes like one, and each access is a
// point where an interrupt may land.
template <typename T>
class shared {
public:
    shared() = default;
    constexpr shared(T value) : value_(value) {}
    shared(const shared&) = delete;  // a copy would be a plain read in disguise

    operator T() const {
        host::shared_access();
        return static_cast<const volatile T&>(value_);
    }
    shared& operator=(T value) {
        host::shared_access();
        static_cast<volatile T&>(value_) = value;
        return *this;
    }
    shared& operator=(const shared& other) { return *this = static_cast<T>(other); }

    // For the emulated PC's own observers: the value, with no interrupt point.
    T peek() const { return value_; }

private:
    T value_;
};
#endif
