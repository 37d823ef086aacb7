// The telnet side of a line to a serial server: the escaping of IAC (0xFF)
// in data and in subnegotiations, a decoder that takes commands and
// subnegotiations out of the byte stream wherever they fall (also split
// across reads), and the option negotiation of RFC 1143 (the "Q method"):
// a request for a state already in effect is never answered, so that two
// ends never loop; a request for an option this end does not do is refused
// each time it comes (each is a new request). A subnegotiation is bounded:
// one longer than any this end takes ends at the bound.
// Pure: no descriptors, no clock.
#ifndef FLX_HOST_LINUX_IO_TELNET_H
#define FLX_HOST_LINUX_IO_TELNET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::telnet {

using bytes = std::vector<std::uint8_t>;

// Commands (RFC 854).
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                       NOP = 241, SE = 240;
// Options.
constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, COM_PORT_OPTION = 44;

// "WILL", "IAC", "GA", or the number.
std::string verb_name(std::uint8_t verb);
// "BINARY", "SUPPRESS-GO-AHEAD", "COM-PORT-OPTION", or "option N".
std::string option_name(std::uint8_t option);

// Appends `n` data bytes to `out`, each IAC doubled.
void escape(const std::uint8_t* p, std::size_t n, bytes& out);
// IAC verb option.
bytes command(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, IACs in the payload doubled.
bytes subnegotiation(std::uint8_t option, const bytes& payload);

// What the decoder takes out of the stream.
struct event {
    enum class kind { option, command, subnegotiation };
    kind what = kind::command;
    std::uint8_t verb = 0;    // WILL, WONT, DO, DONT; or the command (NOP, GA, ...)
    std::uint8_t option = 0;  // for an option verb or a subnegotiation
    bytes payload;            // a subnegotiation's bytes after its option, IAC undoubled
    std::size_t data_at = 0;  // the size of the data taken so far in its feed, when it ended
    bool cut = false;         // a subnegotiation ended by the bound, not by IAC SE
    bool operator==(const event&) const = default;
};

// The most payload bytes a subnegotiation may have. The longest that this
// end takes is COM-PORT-OPTION's SIGNATURE: its code and the server's name
// for itself, free text with no length of its own; every other command
// carries at most 5 bytes. 256 leaves 255 bytes for that name, a line of
// text (ser2net's is "ser2net" unless configured; pyserial's port manager
// sends none), while the input that a subnegotiation without its IAC SE
// swallows stays under 23 ms of the line at 115200 bps.
constexpr std::size_t max_subnegotiation = 256;

class decoder {
public:
    // Takes `n` bytes as they came; data bytes (IAC IAC as one 0xFF) go to
    // `data`, commands and subnegotiations to `events`, in their order. A
    // command or subnegotiation cut by the end of a read is finished by the
    // next. A subnegotiation whose payload would grow past
    // max_subnegotiation ends there, marked `cut`: what it held is its
    // payload, and the bytes after it are read as data again.
    void feed(const std::uint8_t* p, std::size_t n, bytes& data, std::vector<event>& events);
    // True when a command or subnegotiation has begun and not ended.
    bool in_command() const { return state_ != state::data; }
    // A subnegotiation begun and not ended (its option and payload so far),
    // or null.
    const event* unfinished() const {
        return state_ == state::sb_data || state_ == state::sb_iac ? &sub_ : nullptr;
    }

private:
    enum class state { data, iac, option, sb_option, sb_data, sb_iac };
    state state_ = state::data;
    std::uint8_t verb_ = 0;
    event sub_;
};

// The option negotiation of both sides, after RFC 1143 (without its queue
// bits: what this end wants does not change once it has asked).
class options {
public:
    enum class q : std::uint8_t { no, yes, want_no, want_yes };

    // Options this end will enable on its side (WILL) and lets the far end
    // enable on its side (DO); any other is refused, every time it is asked.
    options(std::vector<std::uint8_t> local_ok, std::vector<std::uint8_t> remote_ok)
        : local_ok_(std::move(local_ok)), remote_ok_(std::move(remote_ok)) {}

    // Asks to enable `option` here (WILL) or there (DO); appends the command
    // to `out`, unless it is in effect or asked for already.
    void ask_local(std::uint8_t option, bytes& out);
    void ask_remote(std::uint8_t option, bytes& out);

    // A WILL, WONT, DO or DONT from the far end; appends the answer, if one
    // is due, to `out`.
    void received(std::uint8_t verb, std::uint8_t option, bytes& out);

    q local(std::uint8_t option) const { return us_[option]; }
    q remote(std::uint8_t option) const { return him_[option]; }
    // The far end's last verb about `option` on this end's side (DO, DONT)
    // and on its own (WILL, WONT); 0 when it said nothing.
    std::uint8_t answer_local(std::uint8_t option) const { return said_us_[option]; }
    std::uint8_t answer_remote(std::uint8_t option) const { return said_him_[option]; }

private:
    bool local_ok(std::uint8_t o) const;
    bool remote_ok(std::uint8_t o) const;

    std::vector<std::uint8_t> local_ok_, remote_ok_;
    std::array<q, 256> us_{}, him_{};
    std::array<std::uint8_t, 256> said_us_{}, said_him_{};
};

}  // namespace host::telnet

#endif
