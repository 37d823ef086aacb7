// A value the main line writes and a signal handler may read (or the other
// way round): lock-free, with relaxed order, so a plain load and store on
// x86-64, as fast as a plain variable on the quick path.
#ifndef FLX_HOST_PC_RELAXED_H
#define FLX_HOST_PC_RELAXED_H

#include <atomic>

namespace host {

template <typename T>
class relaxed {
public:
    constexpr relaxed(T v = T{}) : v_(v) {}
    operator T() const { return v_.load(std::memory_order_relaxed); }
    relaxed& operator=(T v) {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    relaxed& operator=(const relaxed& other) { return *this = static_cast<T>(other); }
    static_assert(std::atomic<T>::is_always_lock_free);

private:
    std::atomic<T> v_;
};

}  // namespace host

#endif
