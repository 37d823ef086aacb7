/*
 * Turns trace entries into a pcapng capture, gathering characters that follow each other closely
 * into one packet. Each entry goes through add, which finds or declares the port's interface and
 * then either extends the one open run, shared by all ports, or flushes it and writes an event
 * packet. Packets are wrapped in blocks and written through put, which keeps the first error.
 * finish must come last, since it writes the run still open and reports whether everything
 * succeeded.
 */
#include "pcapng_writer.h"

#include <cerrno>
#include <cstring>

namespace flxtrace {

namespace {

constexpr std::uint16_t linktype_rtac_serial = 250;
constexpr std::uint8_t status_change = 0x00, data_tx_start = 0x01, data_rx_start = 0x02;
// Counts characters only; the 12-byte header that packet puts before them comes on top.
constexpr std::size_t longest_packet = 1024;

void u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Block fields go low byte first. A reader learns this from the byte-order magic, so all block
// fields must use u16 and u32.
void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// High byte first, for the two time fields of the serial header inside the payload, whose order
// does not follow the block's.
void be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void pad(std::vector<std::uint8_t>& b) {
    while (b.size() % 4) b.push_back(0);
}
void option(std::vector<std::uint8_t>& b, std::uint16_t code, const void* data, std::size_t n) {
    u16(b, code);
    // The length leaves out the padding: the 9 characters of "flx-trace" are stored as 9 and
    // followed by 3 zero bytes.
    u16(b, static_cast<std::uint16_t>(n));
    const auto* p = static_cast<const std::uint8_t*>(data);
    b.insert(b.end(), p, p + n);
    pad(b);
}
// A block of `type` around `body` (whose length is a multiple of 4).
std::vector<std::uint8_t> block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> b;
    // The 12 bytes are the type and the length at both ends; the section header's 36-byte body
    // gives 48.
    const std::uint32_t total = static_cast<std::uint32_t>(body.size() + 12);
    u32(b, type);
    u32(b, total);
    b.insert(b.end(), body.begin(), body.end());
    u32(b, total);
    return b;
}

// The time of a character's last stop bit's end.
nanos end_of(nanos start, std::uint32_t rate, std::uint8_t format) {
    if (!rate) return start;
    const int data = 5 + (format & 3);
    // Counted in half bits so that 1.5 stop bits stay whole. Eight data bits, no parity and one
    // stop bit give 2 + 16 + 2 = 20 halves, or 86805 ns at 115200.
    const int halves = 2 + 2 * data + ((format & 0x08) ? 2 : 0) + ((format & 0x04) ? (data == 5 ? 3 : 4) : 2);
    return start + static_cast<nanos>(halves * 5e8 / rate);
}

}  // namespace

pcapng_writer::pcapng_writer(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = "cannot write " + path + ": " + std::strerror(errno);
        return;
    }
    std::vector<std::uint8_t> shb;
    u32(shb, 0x1A2B3C4D);  // byte-order magic
    u16(shb, 1);
    u16(shb, 0);
    u32(shb, 0xFFFFFFFF);  // section length: not given
    u32(shb, 0xFFFFFFFF);
    const char app[] = "flx-trace";
    option(shb, 4, app, sizeof app - 1);  // shb_userappl
    option(shb, 0, nullptr, 0);
    put(block(0x0A0D0D0A, shb));
}

pcapng_writer::~pcapng_writer() {
    if (file_) std::fclose(file_);
}

void pcapng_writer::put(const std::vector<std::uint8_t>& b) {
    if (file_ && std::fwrite(b.data(), 1, b.size(), file_) != b.size() && error_.empty())
        error_ = "cannot write " + path_ + ": " + std::strerror(errno ? errno : EIO);
}

// The index returned is also the interface number in the file, so blocks must be written in the
// order of ports_, and rates_ and formats_ must grow with it.
int pcapng_writer::interface_of(const std::string& port) {
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i] == port) return static_cast<int>(i);
    std::vector<std::uint8_t> idb;
    u16(idb, linktype_rtac_serial);
    u16(idb, 0);
    u32(idb, 0);  // no snapshot length
    option(idb, 2, port.data(), port.size());  // if_name
    const std::uint8_t nanoseconds = 9;
    option(idb, 9, &nanoseconds, 1);  // if_tsresol
    option(idb, 0, nullptr, 0);
    put(block(1, idb));
    ports_.push_back(port);
    rates_.push_back(0);
    formats_.push_back(format_8n1);
    return static_cast<int>(ports_.size() - 1);
}

void pcapng_writer::packet(int port, nanos at, std::uint8_t event, const std::uint8_t* data, std::size_t n,
                           const std::string& comment) {
    const std::uint64_t ts = static_cast<std::uint64_t>(at < 0 ? 0 : at);
    std::vector<std::uint8_t> payload;
    be32(payload, static_cast<std::uint32_t>(ts / 1000000000));
    // The header holds whole microseconds: 1.234567890 s becomes 1 and 234567, while the block's
    // own time keeps the nanoseconds.
    be32(payload, static_cast<std::uint32_t>(ts % 1000000000 / 1000));
    payload.push_back(event);
    payload.push_back(0);  // the control lines: not in the trace
    payload.push_back(0);  // the footer
    payload.push_back(0);
    payload.insert(payload.end(), data, data + n);
    std::vector<std::uint8_t> epb;
    u32(epb, static_cast<std::uint32_t>(port));
    u32(epb, static_cast<std::uint32_t>(ts >> 32));
    u32(epb, static_cast<std::uint32_t>(ts));
    u32(epb, static_cast<std::uint32_t>(payload.size()));
    u32(epb, static_cast<std::uint32_t>(payload.size()));
    epb.insert(epb.end(), payload.begin(), payload.end());
    pad(epb);
    if (!comment.empty()) {
        option(epb, 1, comment.data(), comment.size());  // opt_comment
        option(epb, 0, nullptr, 0);
    }
    put(block(6, epb));
    ++packets_;
}

void pcapng_writer::flush_run() {
    if (run_.bytes.empty()) return;
    packet(run_.port, run_.first, run_.out ? data_tx_start : data_rx_start, run_.bytes.data(), run_.bytes.size(), "");
    run_.bytes.clear();
}

void pcapng_writer::add(const trace_entry& e) {
    if (!file_) return;
    const int port = interface_of(e.port);
    if (e.what == trace_entry::kind::byte) {
        // With no rate known either way the character takes no time, so a run continues only if
        // the next one starts no later.
        const std::uint32_t rate = e.bit_rate ? e.bit_rate : rates_[port];
        const nanos end = end_of(e.at, rate, formats_[port]);
        // A run goes on while the same end sends, each character starting
        // within two character times of the last one's end.
        const bool goes_on = !run_.bytes.empty() && run_.port == port && run_.out == e.out &&
                             run_.bytes.size() < longest_packet &&
                             e.at - run_.last_end <= 2 * (end - e.at);
        if (!goes_on) {
            flush_run();
            run_.port = port;
            run_.out = e.out;
            run_.first = e.at;
        }
        run_.bytes.push_back(e.value);
        run_.last_end = end;
        return;
    }
    // The open run started earlier, so it goes out first to keep packets in trace order.
    flush_run();
    std::string comment;
    if (e.what == trace_entry::kind::rate) {
        rates_[port] = e.bit_rate;
        formats_[port] = e.format;
        comment = "rate " + std::to_string(e.bit_rate) + " " + format_name(e.format);
    } else {
        comment = "line lost: " + e.text;
    }
    packet(port, e.at, status_change, nullptr, 0, comment);
}

bool pcapng_writer::finish() {
    if (!file_) return false;
    flush_run();
    if (std::fclose(file_) != 0 && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    // Keeps the destructor from closing the file twice and makes later calls to add do nothing.
    file_ = nullptr;
    return error_.empty();
}

}  // namespace flxtrace
