// What the emulated PC's serial lines tell of the download: every character
// each way, the UART's rate changes and a line's loss, seen once, where they
// pass between the UART and its line, and read into the download's steps
// (probe, acknowledgement, sync, echo, identification, stage entry, erasure,
// image stream, verdict, the lines of nvk.cfg). The stop of a run says from
// it where the run stood and what the modem's flash may hold; the event
// stream reads its steps. A listener hears each character with what it
// meant, as it passes, and each rate change and loss of a line.
#ifndef FLX_HOST_LINUX_IO_WIRE_OBSERVER_H
#define FLX_HOST_LINUX_IO_WIRE_OBSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/relaxed.h"

namespace host {

class real_line;

// The download's steps read from its bytes in the order they pass: each
// probe begins a handshake, whose bytes are taken in order.
class download_reader {
public:
    enum class step : std::uint8_t {
        none,       // before the first probe, or after a stage ended
        probed,     // a probe sent, no acknowledgement yet
        acked,      // acknowledged, the sync byte not sent yet
        synced,     // the sync byte sent, no echo yet
        echoed,     // the echo came: the identification, until the PC answers it
        entering,   // the PC's first byte of a stage entry sent, the modem's answer awaited
        erasing,    // the modem said 21: it erases its flash
        streaming,  // it said 22: the image goes out, then its verdict is awaited
        config,     // the code's verdict was good: the lines of nvk.cfg
    };
    // What one character meant.
    enum class meaning : std::uint8_t {
        other,           // nothing the steps take
        probe,           // the last byte of a probe: a handshake begins
        acknowledgement,
        sync,
        echo,
        identification,  // one of its bytes
        rejection,       // the PC's answer to an identification it does not take
        entry,           // a byte of a stage entry
        erasing,         // the modem's 21 after an entry
        erased,          // its 22 after the 21
        status,          // another byte in their place: the stage ends with it
        image,           // an image byte
        xoff,
        xon,
        verdict,         // the modem's byte after the image: the stage ends with it
        config,          // a byte the PC sends after the code's good verdict
    };
    enum class stage_kind : std::int8_t { unknown = -1, loader = 0, code = 1 };

    // Reads one character; `out`: from the PC.
    meaning read(bool out, std::uint8_t b);

    step at() const { return step_; }
    int handshakes() const { return handshakes_; }
    // The stage that the last entry names (its stage code).
    stage_kind stage() const { return stage_; }
    std::uint32_t image_bytes() const { return image_bytes_; }  // of the last entry's stream
    std::uint64_t image_bytes_sent() const { return image_total_; }  // in all streams
    // The byte that ended the last stage (status or verdict), -1 when none has.
    int last_end() const { return last_end_; }
    stage_kind last_end_stage() const { return last_end_stage_; }
    bool rejected() const { return rejected_; }  // the last handshake ended so
    // The modem said 21 after a stage entry: its flash may have been erased.
    bool flash_touched() const { return flash_touched_; }
    // The code's verdict was good: the modem holds the new firmware.
    bool flashed() const { return flashed_; }
    // The identification and the entry of the handshake under way or last.
    const std::uint8_t* id() const { return id_; }
    std::size_t id_length() const { return id_length_; }
    const std::uint8_t* entry() const { return entry_; }
    std::size_t entry_length() const { return entry_length_; }

private:
    // A byte of the modem that ends what was under way: kept as its last
    // word, with the stage it ended; the reader goes on at `next`.
    meaning ended_by(std::uint8_t b, step next, meaning m);

    relaxed<step> step_{step::none};
    relaxed<int> handshakes_{0};
    relaxed<stage_kind> stage_{stage_kind::unknown};
    relaxed<std::uint32_t> image_bytes_{0};
    relaxed<int> last_end_{-1};
    relaxed<stage_kind> last_end_stage_{stage_kind::unknown};
    relaxed<bool> rejected_{false};
    relaxed<bool> flash_touched_{false};
    relaxed<bool> flashed_{false};
    std::uint64_t image_total_ = 0;
    std::uint8_t recent_out_[16] = {};  // the last bytes from the PC, for the probe (a ring)
    std::size_t recent_at_ = 0;
    std::uint8_t id_[4] = {};
    std::size_t id_length_ = 0;
    std::uint8_t entry_[3] = {};
    std::size_t entry_length_ = 0;
};

class wire_observer {
public:
    class listener {
    public:
        virtual ~listener() = default;
        // A character on port `port` (as wrapped, from 0), after the reader
        // has read it: `m` is what it meant, `before` the step it came in.
        virtual void character(int port, bool out, const wire_char& c, download_reader::meaning m,
                               download_reader::step before) = 0;
        // The UART's bit rate or frame format changed (told when the divisor
        // latch is closed again, as a device takes it), at virtual time `at`.
        virtual void rate_changed(int port, nanos at, std::uint32_t bit_rate, std::uint8_t format) {
            (void)port, (void)at, (void)bit_rate, (void)format;
        }
        // The line behind the port was lost, with the reason.
        virtual void line_lost(int port, nanos at, const std::string& why) { (void)port, (void)at, (void)why; }
    };

    // A line that passes everything to `inner` and lets the observer see it;
    // `real` is the line to the world outside behind it, if it is one (its
    // loss is seen). The observer owns it; attach the UART to it.
    line& wrap(const std::string& port, line& inner, real_line* real, const clock& clk);
    // The port a line returned by wrap stands for, -1 for another line.
    int port_of(const line* l) const;
    const std::string& port_name(int port) const { return ports_[static_cast<std::size_t>(port)]->name; }
    // The UART's bit rate and frame format as the line was last told them (0 before).
    std::uint32_t bit_rate(int port) const { return ports_[static_cast<std::size_t>(port)]->rate; }
    // The line behind the port was lost (seen at once, from the line itself).
    bool lost(int port) const { return ports_[static_cast<std::size_t>(port)]->lost; }
    bool any_lost() const { return any_lost_; }

    void listen(listener& l) { listeners_.push_back(&l); }
    const download_reader& download() const { return reader_; }

    // The lengths of the loader and code images, for a stream's progress.
    void set_image_lengths(std::size_t loader, std::size_t code) {
        lengths_[0] = loader;
        lengths_[1] = code;
    }
    std::size_t image_length(download_reader::stage_kind k) const {
        return k == download_reader::stage_kind::unknown ? 0 : std::size_t{lengths_[static_cast<int>(k)]};
    }

    // Called by the wrapped lines.
    void seen(int port, bool out, const wire_char& c) {
        download_reader::step before = reader_.at();
        download_reader::meaning m = reader_.read(out, c.value);
        for (listener* l : listeners_) l->character(port, out, c, m, before);
    }
    void settings(int port, nanos at, std::uint32_t bit_rate, std::uint8_t lcr);

private:
    struct port_state {
        std::string name;
        std::unique_ptr<line> wrapped;
        relaxed<bool> lost{false};
        std::uint32_t rate = 0;
        std::uint8_t format = 0;
    };
    std::vector<std::unique_ptr<port_state>> ports_;
    std::vector<listener*> listeners_;
    download_reader reader_;
    relaxed<bool> any_lost_{false};
    relaxed<std::size_t> lengths_[2] = {0, 0};
};

// The observer of the run's ports, once the wiring has made it (null
// before); a signal handler may read it.
wire_observer* run_observer();
void set_run_observer(wire_observer* o);

}  // namespace host

#endif
