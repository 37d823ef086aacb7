/*
 * Builds and takes apart telnet byte streams and tracks which options are in effect on either
 * side. The decoder runs one state per input byte, so a command may stop at any byte and go on in
 * the next feed; it sorts the stream into plain data and events. The verb and option of an option
 * event fit options::received, which moves that option's state and appends any reply to the
 * caller's buffer. Nothing here sends: bytes to go out are returned or appended.
 */
#include "linux_io/telnet.h"

#include <algorithm>

namespace host::telnet {

std::string verb_name(std::uint8_t verb) {
    switch (verb) {
    case IAC: return "IAC";
    case DONT: return "DONT";
    case DO: return "DO";
    case WONT: return "WONT";
    case WILL: return "WILL";
    case SB: return "SB";
    case GA: return "GA";
    case NOP: return "NOP";
    case SE: return "SE";
    default: return "command " + std::to_string(verb);
    }
}

std::string option_name(std::uint8_t option) {
    switch (option) {
    case BINARY: return "BINARY";
    case ECHO: return "ECHO";
    case SGA: return "SUPPRESS-GO-AHEAD";
    case COM_PORT_OPTION: return "COM-PORT-OPTION";
    default: return "option " + std::to_string(option);
    }
}

// `out` keeps what it already holds. `p` must not point into `out`, as growing the vector could
// move the bytes being read.
void escape(const std::uint8_t* p, std::size_t n, bytes& out) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == IAC) out.push_back(IAC);
    }
}

bytes command(std::uint8_t verb, std::uint8_t option) { return {IAC, verb, option}; }

// Payload {1, 255} for option 44 becomes 255 250 44 1 255 255 255 240: the doubled 255 is data,
// the single one before 240 starts the end mark.
bytes subnegotiation(std::uint8_t option, const bytes& payload) {
    bytes out{IAC, SB, option};
    escape(payload.data(), payload.size(), out);
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

void decoder::feed(const std::uint8_t* p, std::size_t n, bytes& data, std::vector<event>& events) {
    auto take = [&](event e) {
        // Ties the event to its place in the data: for 'A' IAC NOP 'B', `data` gets "AB" and the
        // event has data_at 1. The count includes whatever `data` held before the call.
        e.data_at = data.size();
        events.push_back(std::move(e));
    };
    // The bound is reached: the subnegotiation ends here, data follows.
    auto cut = [&] {
        sub_.cut = true;
        take(std::move(sub_));
        // The moved-from event is reset so that no payload or cut mark carries over into the next
        // one.
        sub_ = {};
        state_ = state::data;
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = p[i];
        switch (state_) {
        case state::data:
            if (b == IAC) state_ = state::iac;
            else data.push_back(b);
            break;
        case state::iac:
            if (b == IAC) {
                data.push_back(IAC);
                state_ = state::data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = state::option;
            } else if (b == SB) {
                state_ = state::sb_option;
            } else {
                // NOP, GA, DM, a stray SE...: taken out, nothing follows it.
                take({event::kind::command, b, 0, {}});
                state_ = state::data;
            }
            break;
        case state::option:
            // Whatever value comes here is the option number, even 255; it is not read as an IAC.
            take({event::kind::option, verb_, b, {}});
            state_ = state::data;
            break;
        case state::sb_option:
            sub_ = {event::kind::subnegotiation, SB, b, {}};
            state_ = state::sb_data;
            break;
        case state::sb_data:
            if (b == IAC) {
                // Whether this IAC is payload or the end shows only in the next byte, so the bound
                // is not tested yet: a payload of exactly 256 bytes followed by IAC SE ends uncut.
                state_ = state::sb_iac;
            } else if (sub_.payload.size() == max_subnegotiation) {
                // The cut comes before the push, so that data_at does not count the byte that did
                // not fit.
                cut();
                data.push_back(b);
            } else {
                sub_.payload.push_back(b);
            }
            break;
        case state::sb_iac:
            if (b == IAC) {
                if (sub_.payload.size() == max_subnegotiation) {
                    cut();
                    data.push_back(IAC);
                } else {
                    sub_.payload.push_back(IAC);
                    state_ = state::sb_data;
                }
            } else {
                // IAC SE ends it; any other command ends it as well (the
                // far end forgot the SE) and is taken as what it is.
                take(std::move(sub_));
                sub_ = {};
                state_ = state::data;
                if (b != SE) {
                    state_ = state::iac;
                    // At i == 0 the unsigned index wraps round, and the loop's ++i brings it back
                    // to 0.
                    --i;  // read the byte again as the command after an IAC
                }
            }
            break;
        }
    }
}

bool options::local_ok(std::uint8_t o) const {
    return std::find(local_ok_.begin(), local_ok_.end(), o) != local_ok_.end();
}

bool options::remote_ok(std::uint8_t o) const {
    return std::find(remote_ok_.begin(), remote_ok_.end(), o) != remote_ok_.end();
}

void options::ask_local(std::uint8_t option, bytes& out) {
    if (us_[option] != q::no) return;
    // Set before any reply can come: the far end's DO is then taken as the answer, where from `no`
    // it would count as a new request and draw a second WILL.
    us_[option] = q::want_yes;
    bytes c = command(WILL, option);
    out.insert(out.end(), c.begin(), c.end());
}

void options::ask_remote(std::uint8_t option, bytes& out) {
    if (him_[option] != q::no) return;
    him_[option] = q::want_yes;
    bytes c = command(DO, option);
    out.insert(out.end(), c.begin(), c.end());
}

// After ask_remote has sent DO, a WILL moves want_yes to yes without a reply, and a repeated WILL
// changes nothing. An unasked WILL for an option not in remote_ok_ gets DONT and the state stays
// `no`.
void options::received(std::uint8_t verb, std::uint8_t option, bytes& out) {
    auto answer = [&](std::uint8_t v) {
        bytes c = command(v, option);
        out.insert(out.end(), c.begin(), c.end());
    };
    bool about_him = verb == WILL || verb == WONT;
    bool yes = verb == WILL || verb == DO;
    // A reference, so the switches below update the stored state of whichever side the verb is
    // about.
    q& state = about_him ? him_[option] : us_[option];
    (about_him ? said_him_ : said_us_)[option] = verb;
    bool ok = about_him ? remote_ok(option) : local_ok(option);
    std::uint8_t agree = about_him ? DO : WILL, refuse = about_him ? DONT : WONT;
    if (yes) {
        switch (state) {
        case q::no:
            if (ok) {
                state = q::yes;
                answer(agree);
            } else {
                answer(refuse);  // a new request each time: refused each time
            }
            break;
        case q::yes: break;                               // in effect already: no answer
        case q::want_no: state = q::no; break;            // it answered our refusal wrongly
        // The permitted lists are not consulted here: having asked for the option is consent
        // enough.
        case q::want_yes: state = q::yes; break;          // the answer to our request
        }
    } else {
        switch (state) {
        case q::no: break;                                // in effect already
        case q::yes:
            state = q::no;
            answer(refuse);
            break;
        case q::want_no:
        // Back at `no`, the option may be asked for again by a later ask_local or ask_remote.
        case q::want_yes: state = q::no; break;           // refused, or the answer to ours
        }
    }
}

}  // namespace host::telnet
