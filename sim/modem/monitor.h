// The simulated modem's behaviour, apart from any wire: its download monitor
// (probe, acknowledgement, sync exchange, identification, stage entry, erase),
// image reception into a model of flash memory with a paced input buffer,
// the verdict and the reset, and after the code stage a modem that answers
// command lines. Bytes come in through `received`; bytes go out and the
// receiver is set through a `link`, which is the wire (modem.h) or, where no
// bit rate travels, a byte stream.
#ifndef FLX_SIM_MODEM_MONITOR_H
#define FLX_SIM_MODEM_MONITOR_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "ihex.h"
#include "settings.h"

namespace sim {

// Receiver settings for `link::listen`, besides a bit rate.
constexpr std::uint32_t receiver_off = 0;  // characters on the line are lost
constexpr std::uint32_t receiver_autobaud = 0xFFFFFFFFu;  // takes each at its sender's rate

constexpr std::uint32_t sync_rate = 19200;  // the sync byte comes at this rate
constexpr std::uint32_t echo_rate = 9600;   // and goes back at this one

class link {
public:
    virtual ~link() = default;
    // Sends `byte` at `bit_rate` (0 where the line carries no rate), its
    // start no earlier than `not_before` and after what was sent before.
    // Returns when the far end has it.
    virtual host::nanos transmit(std::uint8_t byte, std::uint32_t bit_rate, host::nanos not_before) = 0;
    // How the receiver takes characters from now on: at a bit rate,
    // receiver_autobaud or receiver_off.
    virtual void listen(std::uint32_t how) = 0;
};

// The images the modem is to end up holding, as raw records. An image left
// empty is judged by the check value its firmware carries; one without a
// check value is then accepted when its records hold (and the report says so).
struct expected_images {
    std::vector<std::uint8_t> loader;
    std::vector<std::uint8_t> code;
};

struct handshake_record {
    std::uint32_t rate = 0;            // the probe's bit rate (0: none travelled)
    std::optional<std::uint8_t> sync;  // the byte taken in the sync wait
    std::vector<std::uint8_t> entry;   // stage code and key as received
    std::string outcome = "acknowledged";  // accepted, rejected, refused ..., no-sync, ...
};

struct stage_record {
    std::uint8_t code = 0;       // 2 loader, 4 code
    std::size_t bytes = 0;       // stream bytes received
    std::size_t records = 0;     // records that held
    std::size_t xoffs = 0;       // XOFF sent
    std::size_t overruns = 0;    // bytes lost to a full buffer
    std::size_t max_fill = 0;    // most bytes the buffer held
    std::optional<std::uint8_t> verdict;  // the byte that ended the stage
    std::string image;           // equal, differs, empty or unchecked, at its end
    std::string error;           // what ended it early, if anything
};

struct modem_report {
    fault what = fault::none;
    std::vector<handshake_record> handshakes;
    std::vector<stage_record> stages;
    std::vector<std::string> commands;  // command lines as received, without the CR
    std::string flash;                  // the code flash against the code image
    std::vector<std::string> notes;

    // The last stage of that code, if one was entered.
    const stage_record* last_stage(std::uint8_t code) const;
    // "key value" lines (docs/modem-sim.md).
    std::string text() const;
};

// A command line as text: printable ASCII as it is, anything else as \xNN.
std::string printable(const std::string& line);

// The modem's input buffer, first in, first out: a ring that doubles when
// it is full (a buffer of the default size never does).
class byte_fifo {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void clear() { head_ = count_ = 0; }
    void push_back(std::uint8_t b) {
        if (count_ == bytes_.size()) grow();
        bytes_[(head_ + count_++) & mask_] = b;
    }
    std::uint8_t pop_front() {  // !empty()
        std::uint8_t b = bytes_[head_];
        head_ = (head_ + 1) & mask_;
        --count_;
        return b;
    }

private:
    [[gnu::noinline]] void grow() {
        std::vector<std::uint8_t> more(bytes_.empty() ? 256 : 2 * bytes_.size());
        for (std::size_t i = 0; i < count_; ++i) more[i] = bytes_[(head_ + i) & mask_];
        bytes_.swap(more);
        mask_ = bytes_.size() - 1;
        head_ = 0;
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t mask_ = 0, head_ = 0, count_ = 0;
};

// What the modem says of a stage's image stream as it sends it, each with
// the time its byte goes out: for a figure of the stream that need not read
// the bytes again (flx_modem_tcp's, tcp_stream_figures.h).
class stream_watcher {
public:
    virtual ~stream_watcher() = default;
    virtual void erased(std::uint8_t stage_code, host::nanos t) = 0;  // the image may come from now on
    virtual void held(host::nanos t) = 0;                             // XOFF
    virtual void released(host::nanos t) = 0;                         // XON
    // A verdict: after the image, or verdict-early's 20 while it streams.
    virtual void verdict(std::uint8_t byte, host::nanos t) = 0;
};

class monitor {
public:
    monitor(host::clock& clock, link& out, settings s = {}, expected_images images = {});
    // The same with images that others hold too (null: none), not copied.
    monitor(host::clock& clock, link& out, settings s, std::shared_ptr<const expected_images> images);
    monitor(const monitor&) = delete;
    monitor& operator=(const monitor&) = delete;
    ~monitor();

    // The receiver has a byte, taken at `bit_rate` (0 where none travels).
    void received(std::uint8_t byte, std::uint32_t bit_rate) {
        if (phase_ == phase::streaming) take_stream(byte);  // most bytes: inline at the receiver
        else received_otherwise(byte, bit_rate);
    }

    const settings& config() const { return s_; }
    // Tells `w` (null: no one) of the streams from now on.
    void watch_streams(stream_watcher* w) { watcher_ = w; }
    // What it received and holds, up to now.
    modem_report report() const;
    // Parses the expected images now rather than when first needed (a
    // stream that does not hold, the report): 3 ms or more, which a program
    // serving many modems spends before a connection, not during another's.
    void parse_expected_images() const;

private:
    enum class phase {
        off, probe_wait, sync_wait, entry_wait, erasing, streaming, verdict, resetting,
        hung, command_wait, command,
    };
    struct memory;

    void at(host::nanos when, std::function<void()> fn);
    host::nanos put(std::uint8_t byte, host::nanos not_before);
    host::nanos put_at(std::uint8_t byte, std::uint32_t rate, host::nanos not_before);
    host::nanos byte_time() const;
    bool fault_here(fault f) const;

    void restart();
    void take_probe(std::uint8_t b, std::uint32_t rate);
    void take_sync(std::uint8_t b);
    void take_entry(std::uint8_t b);
    void begin_stage(std::uint8_t code);
    void take_stream(std::uint8_t b);
    void received_otherwise(std::uint8_t b, std::uint32_t rate);
    [[gnu::noinline]] void send_xoff();
    void stream_fault();
    void pump();
    bool take_record(const ihex::record& r);
    void stage_error(std::uint8_t code, std::string why);
    void watch_gap();
    void give_verdict();
    void take_command(std::uint8_t b);
    void chatter(host::nanos from);

    handshake_record& hs() { return report_.handshakes.back(); }
    stage_record& st() { return report_.stages.back(); }

    host::clock& clock_;
    link& out_;
    stream_watcher* watcher_ = nullptr;
    settings s_;
    std::unique_ptr<memory> mem_;
    modem_report report_;

    phase phase_ = phase::probe_wait;
    std::uint64_t epoch_ = 0;  // events of an abandoned step see a newer epoch
    std::uint32_t user_rate_ = 0;
    std::uint8_t expected_stage_ = loader_stage_code;
    std::deque<std::pair<std::uint8_t, std::uint32_t>> probe_tail_;  // byte, rate
    std::vector<std::uint8_t> entry_;

    // Image stream of the stage under way.
    byte_fifo buffer_;
    ihex::raw_reader reader_;
    const std::uint8_t* raw_ = nullptr;  // the stage's expected raw image
    std::size_t raw_size_ = 0;
    stage_record* stage_ = nullptr;  // st() while a stage streams
    bool writing_ = false;
    // The writer's end of programming a record (take_record).
    host::clock::device_event write_done_{clock_, [](void* m) { static_cast<monitor*>(m)->write_done(); }, this};
    std::uint64_t write_epoch_ = 0;
    void write_done();
    bool xoff_sent_ = false;
    bool xoff_held_ = false;
    bool image_ended_ = false;
    bool cell_damaged_ = false;
    // How far the bytes taken into records were the expected raw image.
    std::size_t stream_matched_ = 0;
    bool stream_diverged_ = false;
    std::size_t data_bytes_ = 0;
    std::uint32_t segment_base_ = 0;
    std::uint32_t next_address_ = 0;
    host::nanos last_byte_ = 0;
    bool gap_watch_ = false;
    std::size_t after_end_ = 0;

    // Command mode.
    std::string line_;
};

}  // namespace sim

#endif
