// The work of one clock event: a callable kept in the event itself (up to
// `inline_size` bytes of captures, which covers every device's events; a
// larger one goes to the heap), moved and destroyed through two plain
// function pointers. Unlike std::function it is never copied, and running
// it needs no allocation.
#ifndef FLX_HOST_PC_EVENT_FN_H
#define FLX_HOST_PC_EVENT_FN_H

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace host {

class event_fn {
public:
    static constexpr std::size_t inline_size = 48;

    event_fn() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, event_fn>>>
    event_fn(F&& f) {  // NOLINT: a lambda becomes an event as it is
        using T = std::decay_t<F>;
        if constexpr (sizeof(T) <= inline_size && alignof(T) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<T>) {
            new (store_) T(std::forward<F>(f));
            run_ = [](void* p) { (*static_cast<T*>(p))(); };
            manage_ = [](void* p, void* to) {
                if (to) new (to) T(std::move(*static_cast<T*>(p)));
                static_cast<T*>(p)->~T();
            };
        } else {
            *reinterpret_cast<T**>(store_) = new T(std::forward<F>(f));
            run_ = [](void* p) { (**static_cast<T**>(p))(); };
            manage_ = [](void* p, void* to) {
                if (to) *static_cast<T**>(to) = *static_cast<T**>(p);
                else delete *static_cast<T**>(p);
            };
        }
    }
    event_fn(event_fn&& o) noexcept { take(o); }
    event_fn& operator=(event_fn&& o) noexcept {
        if (this != &o) {
            reset();
            take(o);
        }
        return *this;
    }
    event_fn(const event_fn&) = delete;
    event_fn& operator=(const event_fn&) = delete;
    ~event_fn() { reset(); }

    explicit operator bool() const { return run_ != nullptr; }
    void operator()() { run_(store_); }
    void reset() {
        if (manage_) manage_(store_, nullptr);
        run_ = nullptr;
        manage_ = nullptr;
    }

private:
    void take(event_fn& o) {
        if (o.manage_) o.manage_(o.store_, store_);
        run_ = o.run_;
        manage_ = o.manage_;
        o.run_ = nullptr;
        o.manage_ = nullptr;
    }

    alignas(std::max_align_t) unsigned char store_[inline_size];
    void (*run_)(void*) = nullptr;
    void (*manage_)(void* from, void* to) = nullptr;  // moves to `to` (if any), destroys `from`
};

}  // namespace host

#endif
