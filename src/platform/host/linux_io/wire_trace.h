// The wire trace (FLX_TRACE=file): every character on a port's line with
// its virtual and wall time, direction and bit rate, and the line's events
// (a bit rate change, the line lost), as text a person can read, and at its
// end a summary of the waits, the XOFF pauses, the events and the stages of
// the download as the bytes show them. docs/real-lines.md shows the format.
#ifndef FLX_HOST_LINUX_IO_WIRE_TRACE_H
#define FLX_HOST_LINUX_IO_WIRE_TRACE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "linux_io/wire_observer.h"

namespace host {

class real_line;

// Listens to the run's wire observer (linux_io/wire_observer.h), which sees
// every port's line.
class wire_trace : public wire_observer::listener {
public:
    // A character, or an event of the line of its own.
    enum class kind : std::uint8_t {
        byte,  // a character on the wire
        rate,  // the UART's bit rate or frame format changed (bit_rate, format)
        lost,  // the line was lost (text says why)
    };
    struct entry {
        nanos at = 0;     // virtual time of the start bit, or of the event
        nanos wall = 0;   // wall time since the trace began, when flx handled it
        std::uint64_t seq = 0;
        int port = 0;     // index into the port names
        bool out = false; // from the PC
        std::uint32_t bit_rate = 0;
        std::uint8_t value = 0;
        std::uint8_t format = format_8n1;
        kind what = kind::byte;
        std::uint32_t text = 0;  // an event's text, index into texts_
    };

    // Creates `path`, written as the run goes (a little behind it) and
    // ended by finish. Null, with the reason, when it cannot be. With
    // FLX_TRACE_SUMMARY=1 in the environment only the header and the
    // summary are written.
    static std::unique_ptr<wire_trace> create(const std::string& path, std::string& error);
    ~wire_trace();

    // Records what `observer` sees from now on: every character, the rate
    // changes and a real line's loss.
    void watch(wire_observer& observer) { observer.listen(*this); }
    // The observer's next port (its ports in the order it wrapped them), named
    // `port`; for a real line, how its device was set up, and its own
    // protocol's notes as they come (at `clk`'s time).
    void add_port(const std::string& port, real_line* real, const clock& clk);

    void record(int port, bool out, const wire_char& c);
    // Told by the observer.
    void character(int port, bool out, const wire_char& c, download_reader::meaning, download_reader::step) override {
        record(port, out, c);
    }
    void rate_changed(int port, nanos at, std::uint32_t bit_rate, std::uint8_t format) override {
        record_event(port, kind::rate, at, bit_rate, format, "");
    }
    void line_lost(int port, nanos at, const std::string& why) override { record_event(port, kind::lost, at, 0, 0, why); }
    void record_event(int port, kind what, nanos at, std::uint32_t bit_rate, std::uint8_t format,
                      const std::string& text);
    // A line's own protocol at virtual time `at` (a telnet command sent or
    // answered), written among the characters as a comment line.
    void note(const std::string& port, nanos at, const std::string& text);
    // Writes the characters left, in time order, and the summary; closes the file.
    void finish();

private:
    explicit wire_trace(std::FILE* f) : file_(f) {}
    // The summary: the totals, the waits, the XOFF pauses, the line's events
    // and the stages, each a step of its own (wire_trace.cpp).
    std::string summary(const std::vector<entry>& sorted) const;
    std::string summary_events(const std::vector<const entry*>& events) const;
    // Writes the characters that start before `cutoff`, in time order.
    void write_until(nanos cutoff);
    void put(const std::string& text);  // notes the first failure
    std::string line_of(const entry& e);

    // Where each port's bytes stand, for the names of 11 and 13: XON and
    // XOFF only where FLX's driver takes them as flow control.
    struct port_state {
        std::uint8_t last_out[3] = {0, 0, 0};
        bool entered = false;  // the PC sent a stage entry
        bool flow = false;     // and the modem said the erase was done: an image streams
    };

    std::FILE* file_;
    std::string path_;
    bool summary_only_ = false;
    std::string write_error_;  // the first write that failed
    std::vector<std::string> texts_;
    std::vector<port_state> states_;
    nanos wall_origin_ = clock::wall_now();
    std::uint64_t seq_ = 0;
    std::vector<std::string> ports_;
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
