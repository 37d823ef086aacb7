// The line as a Value Change Dump: two one-bit wires, the PC's TX and the
// modem's TX, idle high, each character drawn as its frame (start bit, data
// bits from the lowest, parity, stop bits) at the bit rate it was sent with,
// on a timescale of 1 us, in one scope, as PulseView, sigrok-cli and GTKWave
// read it. The characters come in the order of their start bits, as a
// trace holds them; each change is written once nothing earlier can come.
#ifndef FLX_TOOLS_VCD_WRITER_H
#define FLX_TOOLS_VCD_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace_file.h"

namespace flxtrace {

class vcd_writer {
public:
    // Creates `path`; error() says why it cannot. `comment` goes into the
    // header. The wires are idle from `from` on (the file's first time).
    vcd_writer(const std::string& path, const std::string& comment, nanos from);
    ~vcd_writer();
    vcd_writer(const vcd_writer&) = delete;
    vcd_writer& operator=(const vcd_writer&) = delete;

    // A character whose start bit begins at `start`, in `format` at
    // `bit_rate` (none drawn at rate 0: nothing says how long its bits are).
    void character(bool from_pc, nanos start, std::uint32_t bit_rate, std::uint8_t format, std::uint8_t value);
    // Writes what is left, with both wires idle to `until`; closes the
    // file. False, error() set, when a write failed.
    bool finish(nanos until);
    const std::string& error() const { return error_; }
    std::size_t characters() const { return characters_; }

private:
    struct change {
        std::int64_t us;
        std::uint32_t order;  // keeps a character's own changes in order
        std::uint8_t wire;
        std::uint8_t level;
    };
    void flush_before(std::int64_t us);
    void put_time(std::int64_t us);
    void write(const char* p, std::size_t n);

    std::FILE* file_ = nullptr;
    std::string path_, error_;
    std::vector<change> pending_;
    std::uint32_t order_ = 0;
    std::uint8_t level_[2] = {1, 1};
    std::int64_t last_us_ = -1;  // the last time written
    std::int64_t line_end_us_[2] = {0, 0};
    std::size_t characters_ = 0;
    std::string out_;
};

}  // namespace flxtrace

#endif
