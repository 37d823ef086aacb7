// A line to a serial port behind a serial server that speaks RFC 2217 (the
// telnet COM-PORT-OPTION): ser2net's telnet(rfc2217) accepter, pyserial's
// port manager, most device servers. Unlike a plain TCP line the bit rate
// travels: every divisor the program writes becomes SET-BAUDRATE, LCR
// becomes SET-DATASIZE, SET-PARITY and SET-STOPSIZE, MCR's DTR and RTS
// become SET-CONTROL; the server's NOTIFY-MODEMSTATE feeds the UART's modem
// status inputs, and its FLOWCONTROL-SUSPEND holds the data and the
// commands until RESUME. Commands go out only while COM-PORT-OPTION is in
// effect; a server that ends it is said once, as is one that leaves
// binary mode.
//
// At connect, before the program starts, the line asks for WILL
// COM-PORT-OPTION and BINARY and SUPPRESS-GO-AHEAD both ways; a server that
// will not do COM-PORT-OPTION or BINARY, or that says nothing within the
// answer time, is refused with its answer named; SUPPRESS-GO-AHEAD is
// waited for briefly and not needed. What the server sends
// before that (a banner) is dropped and shown on standard error, and
// PURGE-DATA clears the server's buffers.
//
// A rate change goes out when the last character sent at the old rate has
// ended on the emulated wire, as a device's tcdrain would have it; the
// characters the program sends meanwhile wait behind it. The server applies
// the change when it reads it, after the data before it; neither ser2net
// nor pyserial waits for its own device to drain first (docs/real-lines.md).
#ifndef FLX_HOST_LINUX_IO_RFC2217_LINE_H
#define FLX_HOST_LINUX_IO_RFC2217_LINE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "linux_io/tcp_line.h"
#include "linux_io/telnet.h"

namespace host {

class wire_trace;

// The COM-PORT-OPTION commands, client to server; the server answers with
// the code + 100.
namespace rfc2217 {
constexpr std::uint8_t SIGNATURE = 0, SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                       SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7,
                       FLOWCONTROL_SUSPEND = 8, FLOWCONTROL_RESUME = 9, SET_LINESTATE_MASK = 10,
                       SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
constexpr std::uint8_t server = 100;
// SET-CONTROL values.
constexpr std::uint8_t NO_FLOW_CONTROL = 1, DTR_ON = 8, DTR_OFF = 9, RTS_ON = 11, RTS_OFF = 12,
                       NO_FLOW_CONTROL_IN = 14;
constexpr std::uint8_t PURGE_BOTH = 3;
std::string command_name(std::uint8_t code);  // "SET-BAUDRATE", the code + 100 as the same name
}  // namespace rfc2217

// "host:port" or "[v6 address]:port" after "rfc2217://". False, with the
// reason, when it is not one.
bool parse_rfc2217_address(const std::string& text, tcp_address& out, std::string& error);

class rfc2217_line : public tcp_line {
public:
    // Connects to `address` and negotiates; null, with the reason (the
    // server's answer), when the connection or the negotiation fails.
    // `trace`, when there is one, gets the telnet side as notes on `port`.
    static std::unique_ptr<rfc2217_line> connect(host::clock& clk, uart& u, const std::string& port,
                                                 const tcp_address& address, wire_trace* trace,
                                                 std::string& error, int answer_ms = 3000);
    // The same on a connected descriptor (non-blocking), which it takes.
    static std::unique_ptr<rfc2217_line> open(host::clock& clk, uart& u, const std::string& port,
                                              const std::string& what, int fd, wire_trace* trace,
                                              std::string& error, int answer_ms = 3000);

    void send(const wire_char& c) override;
    void settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) override;

    // The server's SIGNATURE answer, when it gave one.
    const std::string& signature() const { return signature_; }
    // The bit rate the server last said it set (0 before its first answer).
    std::uint32_t server_rate() const { return server_rate_; }
    bool suspended() const { return suspended_; }

    // At the end of the run: says on standard error and in the trace what
    // was left undone (a suspension still in force, no SET-BAUDRATE answer
    // at all, a subnegotiation not ended) and notes every request left
    // unanswered.
    void run_ends() override;

private:
    rfc2217_line(host::clock& clk, uart& u, const std::string& port, const std::string& what, int fd,
                 wire_trace* trace, telnet::options opts);
    void received(const std::uint8_t* p, std::size_t n) override;
    // Data held back (behind a rate change or a suspension) is not sent
    // yet; then TCP's proof; then, from a server that tells its line state
    // (NOTIFY-LINESTATE), its UART's shift register empty since the last
    // write ("transfer shift register empty", bit 6).
    nanos still_sending(nanos now) override;

    // One thing the program did, kept in order while a rate change waits
    // for the characters before it.
    struct step {
        enum class kind { data, settings, control } what = kind::data;
        wire_char c{};
        std::uint32_t rate = 0;
        std::uint8_t format = 0;
        std::uint8_t control = 0;
    };
    // At connect: the server's port as the UART has it, with nothing left from before.
    void set_up_server_port();
    void go_on();  // does the steps that can be done now
    void write_data(const wire_char& c);
    void apply_settings(std::uint32_t rate, std::uint8_t format);
    void request(std::uint8_t code, const telnet::bytes& value, const std::string& shown);
    void answer(std::uint8_t code, const telnet::bytes& value);
    void option(std::uint8_t verb, std::uint8_t option);
    void subnegotiation(const telnet::event& e);
    bool in_effect() const;  // COM-PORT-OPTION, on this end's side
    void note(const std::string& text);
    void tell(const std::string& text);  // on standard error, after the line's name, and in the trace
    void write_shown(const telnet::bytes& b, const std::string& shown);

    uart& uart_rw_;
    wire_trace* trace_;
    telnet::decoder decoder_;
    telnet::options options_;
    std::deque<step> steps_;
    bool go_on_scheduled_ = false;
    nanos last_end_ = 0;  // the end of the last character written
    std::uint32_t rate_ = 0, wanted_rate_ = 0;  // what the server was asked for; what the UART has
    std::uint8_t format_ = 0, wanted_format_ = 0;
    bool format_sent_ = false;
    int mcr_lines_ = 0;
    bool suspended_ = false;
    nanos suspended_at_ = 0;
    struct held {
        std::uint8_t code;
        telnet::bytes value;
        std::string shown;
    };
    std::vector<held> held_;  // requests made while suspended, outside steps_
    struct pending {
        std::uint8_t code;
        telnet::bytes value;
        nanos wall;
    };
    std::vector<pending> pending_;  // requests not answered yet
    std::string signature_;
    std::uint32_t server_rate_ = 0;
    bool told_rate_ = false;  // a rate not taken, said once
    bool rate_answered_ = false;
    nanos first_rate_request_ = -1;  // wall time
    nanos lost_wall_ = -1;
    bool told_option_dropped_ = false, told_cut_ = false;
    bool left_binary_ = false;
    // The server tells its line state; the wall time it last said its
    // transfer shift register was empty (-1: never).
    bool tells_line_state_ = false;
    nanos shift_empty_at_ = -1;
    bool said_no_shift_empty_ = false;
};

}  // namespace host

#endif
