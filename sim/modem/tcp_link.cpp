#include "tcp_link.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace sim {

host::nanos tcp_link::transmit(std::uint8_t byte, std::uint32_t, host::nanos not_before) {
    // Times never decrease, so out_ stays sorted and flush() can stop at the first byte not yet
    // due.
    free_ = std::max({free_, not_before, clock_.now()});
    out_.push_back({free_, byte});
    return free_;
}

tcp_link::flushed tcp_link::flush() {
    while (!out_.empty() && out_.front().first <= clock_.now()) {
        if (unsent_.size() < unsent_limit) unsent_ += static_cast<char>(out_.front().second);
        else ++dropped_;
        out_.pop_front();
    }
    std::size_t done = 0;
    while (done < unsent_.size()) {
        ssize_t n = ::send(fd_, unsent_.data() + done, unsent_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return flushed::gone;
        done += static_cast<std::size_t>(n);
    }
    unsent_.erase(0, done);
    return unsent_.empty() ? flushed::all : flushed::held;
}

}  // namespace sim
