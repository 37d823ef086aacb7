// The wire trace (FLX_TRACE=file): every character on a port's line with
// its virtual and wall time, direction and bit rate, as text a person can
// read, and at its end a summary of the waits, the XOFF pauses and the
// stages of the download as the bytes show them.
#ifndef FLX_HOST_LINUX_IO_WIRE_TRACE_H
#define FLX_HOST_LINUX_IO_WIRE_TRACE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"

namespace host {

class wire_trace {
public:
    struct entry {
        nanos at = 0;     // virtual time of the start bit
        nanos wall = 0;   // wall time since the trace began, when flx handled it
        std::uint64_t seq = 0;
        int port = 0;     // index into the port names
        bool out = false; // from the PC
        std::uint32_t bit_rate = 0;
        std::uint8_t value = 0;
        std::uint8_t format = format_8n1;
    };

    // Creates `path`, written as the run goes (a little behind it) and
    // ended by finish. Null, with the reason, when it cannot be.
    static std::unique_ptr<wire_trace> create(const std::string& path, std::string& error);
    ~wire_trace();

    // A line that passes everything through to `inner` and records it;
    // the trace owns it. Attach the UART to the returned line.
    line& wrap(const std::string& port, line& inner);

    void record(int port, bool out, const wire_char& c);
    // A line's own event at virtual time `at` (a telnet command sent or
    // answered), written among the characters as a comment line.
    void note(const std::string& port, nanos at, const std::string& text);
    // Writes the characters left, in time order, and the summary; closes the file.
    void finish();

private:
    explicit wire_trace(std::FILE* f) : file_(f) {}
    std::string summary(const std::vector<entry>& sorted) const;
    // Writes the characters that start before `cutoff`, in time order.
    void write_until(nanos cutoff);

    std::FILE* file_;
    std::string path_;
    nanos wall_origin_ = clock::wall_now();
    std::uint64_t seq_ = 0;
    std::vector<std::string> ports_;
    std::vector<std::unique_ptr<line>> lines_;
    std::vector<entry> entries_;  // those before written_ are in the file, in time order
    struct note_entry {
        nanos at, wall;
        std::string port, text;
    };
    std::vector<note_entry> notes_;  // not yet written, in the order they came
    std::size_t written_ = 0;
    std::size_t next_write_ = 4096;  // when to write again
    nanos latest_ = 0;
};

}  // namespace host

#endif
