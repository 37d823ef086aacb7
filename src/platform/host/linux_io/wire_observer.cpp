/*
 * Puts a wrapper between a UART and its line and reads the passing bytes as a download protocol.
 * Each character, either way, goes first through seen to the one download_reader that all wrapped
 * ports share, then to the listeners, and only then on to its destination. Rate changes and the
 * loss of a line reach the same listeners by paths of their own. The listeners run inside the
 * line's own call, so a slow one holds up the character.
 */
#include "linux_io/wire_observer.h"

#include <algorithm>

#include "drivers/flow_control.h"
#include "linux_io/real_line.h"
#include "pc/uart.h"
#include "protocol/constants.h"

namespace host {

namespace {

// Passes everything through and lets the observer see the characters.
class observed_line : public line {
public:
    observed_line(wire_observer& o, int port, line& inner, const clock& clk)
        : observer_(o), port_(port), inner_(inner), clock_(clk) {
        // Takes over the inner line's receiver and captures this, so the wrapper must live as long
        // as the inner line delivers. The character is read before it is delivered, so a reply
        // sent from within deliver is read after it.
        inner_.set_receiver([this](const wire_char& c) {
            observer_.seen(port_, false, c);
            deliver(c);
        });
    }
    void send(const wire_char& c) override {
        observer_.seen(port_, true, c);
        inner_.send(c);
    }
    // Not shown to the observer: the character was counted when it was sent.
    void amend(const wire_char& c) override { inner_.amend(c); }
    bool could_have_sent_all() override { return inner_.could_have_sent_all(); }
    void settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) override {
        observer_.settings(port_, clock_.now(), bit_rate, lcr);
        inner_.settings_changed(bit_rate, lcr, mcr);
    }

private:
    wire_observer& observer_;
    int port_;
    line& inner_;
    const clock& clock_;
};

// Owns nothing: the observer must outlive its stay here. Atomic, so a signal handler sees the old
// pointer or the new one, never a mix.
std::atomic<wire_observer*> the_observer{nullptr};

}  // namespace

download_reader::meaning download_reader::read(bool out, std::uint8_t b) {
    if (out) {
        constexpr std::size_t ring = sizeof recent_out_;
        static_assert(ring >= probe_length && (ring & (ring - 1)) == 0);
        recent_out_[recent_at_++ & (ring - 1)] = b;
        // Looked at only where a probe can end (every byte of an image passes here).
        bool probe = b == probe_sequence[probe_length - 1] && recent_at_ >= probe_length;
        // The count has already moved past b. With a probe of 4 bytes and a count of 18, say,
        // slots 14, 15 and 0 are compared; b itself, in slot 1, was checked above.
        for (std::size_t i = 0; probe && i + 1 < probe_length; ++i) {
            probe = recent_out_[(recent_at_ - probe_length + i) & (ring - 1)] == probe_sequence[i];
        }
        // A probe restarts the reading from any step. The flash flags, the last end and the image
        // total outlive it.
        if (probe) {
            step_ = step::probed;
            handshakes_ = handshakes_ + 1;
            rejected_ = false;
            id_length_ = 0;
            entry_length_ = 0;
            return meaning::probe;
        }
    }
    switch (step_) {
    case step::none:
        return meaning::other;
    case step::probed:
        if (!out && std::find(ack_bytes, ack_bytes + ack_count, b) != ack_bytes + ack_count) {
            step_ = step::acked;
            return meaning::acknowledgement;
        }
        return meaning::other;
    case step::acked:
        if (out && b == sync_byte) {
            step_ = step::synced;
            return meaning::sync;
        }
        return meaning::other;
    // The modem's next byte is the echo whatever its value; the reader does not check it.
    case step::synced:
        if (out) return meaning::other;
        step_ = step::echoed;
        return meaning::echo;
    case step::echoed:
        if (!out) {
            // A fifth byte is not stored and leaves the step as it is.
            if (id_length_ == sizeof id_) return meaning::other;
            id_[id_length_++] = b;
            return meaning::identification;
        }
        // The PC's first byte closes the identification and is either a rejection or a stage code.
        entry_[0] = b;
        entry_length_ = 1;
        image_bytes_ = 0;
        if (b == rejection_byte) {
            rejected_ = true;
            step_ = step::none;
            return meaning::rejection;
        }
        stage_ = b == loader_stage_code ? stage_kind::loader : b == code_stage_code ? stage_kind::code
                                                                                    : stage_kind::unknown;
        step_ = step::entering;
        return meaning::entry;
    case step::entering:
        if (out) {
            if (entry_length_ == sizeof entry_) return meaning::other;
            entry_[entry_length_++] = b;
            return meaning::entry;
        }
        if (b == modem_erasing) {
            flash_touched_ = true;
            step_ = step::erasing;
            return meaning::erasing;
        }
        return ended_by(b, step::none, meaning::status);
    case step::erasing:
        if (out) return meaning::other;
        if (b == modem_erased) {
            image_bytes_ = 0;
            step_ = step::streaming;
            return meaning::erased;
        }
        return ended_by(b, step::none, meaning::status);
    // No length is checked here: the PC's bytes count as image until the modem sends something
    // other than XOFF or XON.
    case step::streaming:
        if (out) {
            image_bytes_ = image_bytes_ + 1;
            ++image_total_;
            return meaning::image;
        }
        if (b == ASCII_XOFF) return meaning::xoff;
        if (b == ASCII_XON) return meaning::xon;
        // Only the code stage goes on to config; after a good loader verdict the next stage needs
        // a new probe.
        if (b == modem_verdict_good && stage_ == stage_kind::code) {
            flashed_ = true;
            return ended_by(b, step::config, meaning::verdict);
        }
        return ended_by(b, step::none, meaning::verdict);
    case step::config:
        return out ? meaning::config : meaning::other;
    }
    return meaning::other;
}

// The stage is copied because the next entry overwrites stage_.
download_reader::meaning download_reader::ended_by(std::uint8_t b, step next, meaning m) {
    last_end_ = b;
    last_end_stage_ = stage_;
    step_ = next;
    return m;
}

line& wire_observer::wrap(const std::string& port, line& inner, real_line* real, const clock& clk) {
    auto p = std::make_unique<port_state>();
    p->name = port;
    port_state* state = p.get();
    // The index is taken before the push, so it is the port's final place in ports_.
    int index = static_cast<int>(ports_.size());
    p->wrapped = std::make_unique<observed_line>(*this, index, inner, clk);
    ports_.push_back(std::move(p));
    if (real) {
        // The captured state pointer stays valid as ports_ grows, since each port_state has its
        // own heap block. The flags are set first, so a listener that asks already finds the line
        // lost.
        real->on_lost([this, state, index, &clk](const std::string& why) {
            state->lost = true;
            any_lost_ = true;
            for (listener* l : listeners_) l->line_lost(index, clk.now(), why);
        });
    }
    return *state->wrapped;
}

int wire_observer::port_of(const line* l) const {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i]->wrapped.get() == l) return static_cast<int>(i);
    }
    return -1;
}

void wire_observer::settings(int port, nanos at, std::uint32_t bit_rate, std::uint8_t lcr) {
    // The divisor counts when the latch is closed again, as a device takes it.
    port_state& p = *ports_[static_cast<std::size_t>(port)];
    std::uint8_t format = lcr & format_bits;
    // With the latch open nothing is stored, so a divisor written in two halves is told once, when
    // the latch closes, and not at all if rate and format end up as before.
    if ((lcr & uart::LCR_DLAB) || (bit_rate == p.rate && format == p.format)) return;
    p.rate = bit_rate;
    p.format = format;
    for (listener* l : listeners_) l->rate_changed(port, at, bit_rate, format);
}

wire_observer* run_observer() { return the_observer.load(std::memory_order_relaxed); }
void set_run_observer(wire_observer* o) { the_observer.store(o, std::memory_order_relaxed); }

}  // namespace host
