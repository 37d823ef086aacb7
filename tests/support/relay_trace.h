// A conversation between two TCP ends as a wire trace (the text of
// FLX_TRACE, docs/real-lines.md), for tcp_relay: both of its time columns
// are wall times since the recording began, the bit rate 0 (none travels
// over TCP); the client is the PC ("out"), the target the modem ("in").
// When the modem's end closed first the trace ends with the line lost.
#ifndef FLX_TEST_RELAY_TRACE_H
#define FLX_TEST_RELAY_TRACE_H

#include <cstdint>
#include <string>

namespace flxtest {

class relay_trace {
public:
    relay_trace();
    void add(bool from_pc, const std::uint8_t* bytes, std::size_t n);
    void modem_closed();
    // Writes the trace; false when it cannot be written.
    bool write(const std::string& path) const;

private:
    long long now_ns() const;
    std::string text_;
    long long origin_ = 0;
};

}  // namespace flxtest

#endif
