// A queue of at most N values in place (N a power of two): the UART's FIFOs
// and holding registers, in the part of std::deque's interface they use.
#ifndef FLX_HOST_PC_SMALL_RING_H
#define FLX_HOST_PC_SMALL_RING_H

#include <cstddef>

namespace host {

template <typename T, std::size_t N>
class small_ring {
    static_assert((N & (N - 1)) == 0, "N is a power of two");

public:
    bool empty() const { return head_ == tail_; }
    std::size_t size() const { return tail_ - head_; }
    T& front() { return items_[head_ & (N - 1)]; }
    T& back() { return items_[(tail_ - 1) & (N - 1)]; }
    void push_back(const T& v) {  // the caller keeps size() < N
        items_[tail_ & (N - 1)] = v;
        ++tail_;
    }
    void pop_front() { ++head_; }
    void clear() { head_ = tail_ = 0; }

private:
    T items_[N]{};
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace host

#endif
