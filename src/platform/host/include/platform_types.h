// Host target: payload chunks are ordinary arrays in the process, and the
// state that interrupt handlers share with the main line is a wrapper whose
// every load and store is an instruction boundary of the emulated PC.
#ifndef FLX_PLATFORM_TYPES_H
#define FLX_PLATFORM_TYPES_H
#include <stdint.h>
typedef const uint8_t* payload_ptr;

namespace host {
// The emulated PC runs up to this access: time moves on by what the code
// around one access of shared state costs, and a due interrupt lands here,
// between the instruction before and this load or store.
void shared_access();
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
