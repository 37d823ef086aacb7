// The line as a pcapng capture that Wireshark and tshark open: link type
// 250 (LINKTYPE_RTAC_SERIAL), one interface per port of the trace, a
// packet for each run of characters one way (its 12-byte header says
// DATA_TX_START for the PC's, DATA_RX_START for the modem's), and the
// UART's rate changes and a line lost as STATUS_CHANGE packets with no
// data whose comment says what changed. Timestamps in nanoseconds, the
// trace's first column taken as time since 1970.
#ifndef FLX_TOOLS_PCAPNG_WRITER_H
#define FLX_TOOLS_PCAPNG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace_file.h"

namespace flxtrace {

class pcapng_writer {
public:
    // Creates `path`; error() says why it cannot.
    explicit pcapng_writer(const std::string& path);
    ~pcapng_writer();
    pcapng_writer(const pcapng_writer&) = delete;
    pcapng_writer& operator=(const pcapng_writer&) = delete;

    // The trace's entries in their order.
    void add(const trace_entry& e);
    // Writes the packet under way and closes the file; false, error() set,
    // when a write failed.
    bool finish();
    const std::string& error() const { return error_; }
    std::size_t packets() const { return packets_; }

private:
    struct run {
        int port = -1;
        bool out = false;
        nanos first = 0, last_end = 0;
        std::vector<std::uint8_t> bytes;
    };
    int interface_of(const std::string& port);
    void packet(int port, nanos at, std::uint8_t event, const std::uint8_t* data, std::size_t n,
                const std::string& comment);
    void flush_run();
    void put(const std::vector<std::uint8_t>& block);

    std::FILE* file_ = nullptr;
    std::string path_, error_;
    std::vector<std::string> ports_;
    std::vector<std::uint32_t> rates_;  // each port's rate, for a character's length
    std::vector<std::uint8_t> formats_;
    run run_;
    std::size_t packets_ = 0;
};

}  // namespace flxtrace

#endif
