// Reading a wire trace (FLX_TRACE's text, docs/real-lines.md) back: its
// characters and line events in the order written, one line at a time, so
// that a whole download's trace streams through without being held.
#ifndef FLX_TOOLS_TRACE_FILE_H
#define FLX_TOOLS_TRACE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/line.h"

namespace flxtrace {

using nanos = std::int64_t;

// Frame formats as the UART's LCR holds them, named as the trace writes them.
using host::format_8n1;
using host::format_name;

struct trace_entry {
    enum class kind : std::uint8_t { byte, rate, lost };
    kind what = kind::byte;
    nanos at = 0;    // the first column: the start bit's time, or the event's
    nanos wall = 0;  // the second column
    std::string port;
    bool out = false;  // from the PC
    std::uint32_t bit_rate = 0;
    std::uint8_t value = 0;
    std::uint8_t format = format_8n1;  // a rate event's
    std::string text;                  // a byte's name, or why the line was lost
};

// "8N1", "7E2", "5N1.5" as an LCR frame format; false for any other text.
bool parse_format(const std::string& text, std::uint8_t& format);

// Seconds with up to nine decimals ("1.208418") as nanoseconds, exactly.
bool parse_seconds(const std::string& text, nanos& t);

class trace_reader {
public:
    // Reads `path` ("-": standard input); error() says why it cannot.
    explicit trace_reader(const std::string& path);
    ~trace_reader();
    trace_reader(const trace_reader&) = delete;
    trace_reader& operator=(const trace_reader&) = delete;

    // The next character or event; false at the end, or at a line that is
    // none of the trace's (error() then names it and its number).
    bool next(trace_entry& e);
    const std::string& error() const { return error_; }
    // The comment lines of the header read so far.
    const std::string& header() const { return header_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    char* line_ = nullptr;  // getline's buffer
    std::size_t capacity_ = 0;
    std::string error_, header_;
    long line_number_ = 0;
    bool in_summary_ = false;
};

}  // namespace flxtrace

#endif
