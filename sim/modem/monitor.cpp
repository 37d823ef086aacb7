#include "monitor.h"

#include <algorithm>
#include <cstdio>

#include "drivers/flow_control.h"
#include "hex_bytes.h"
#include "pc/line.h"

namespace sim {

namespace {

constexpr std::uint8_t wrong_echo = 0x3C;
constexpr std::uint8_t wrong_verdict = 0xE2;
constexpr std::uint8_t status_erase_error = 27;
constexpr std::uint8_t status_write_error = 28;
constexpr std::uint8_t status_voltage_error = 29;
constexpr std::uint8_t status_bad_checksum = 24;
constexpr std::uint8_t status_bad_crc = 25;
constexpr std::uint8_t status_gap_timeout = 26;
// Bytes of line noise: none of them XON, XOFF, 0, 20 or an error code.
constexpr std::uint8_t noise_bytes[] = {0x41, 0xFE, 0x7F};
constexpr std::size_t longest_command = 255;

// The firmware a raw image describes, or nullopt when its records do not hold.
std::unique_ptr<ihex::firmware_image> firmware_of(const std::vector<std::uint8_t>& raw) {
    if (raw.empty()) return nullptr;
    auto image = std::make_unique<ihex::firmware_image>();
    ihex::raw_reader reader;
    for (std::uint8_t b : raw) {
        auto r = reader.feed(b);
        if (r == ihex::raw_reader::result::more) continue;
        if (r == ihex::raw_reader::result::bad_checksum) return nullptr;
        if (!image->apply(reader.last()).empty()) return nullptr;
    }
    return image;
}

}  // namespace

struct monitor::memory {
    // What the modem holds: the loader in its RAM, the code in its flash
    // (each image takes memory only for the pages written to it).
    std::unique_ptr<ihex::firmware_image> loader, code;
    // The images it is to hold, as raw records, and the firmware they
    // describe, made when first needed: a stage whose stream was the raw
    // image byte for byte holds exactly what the raw image describes, so a
    // run whose streams arrived whole never parses the raw images again.
    std::shared_ptr<const expected_images> raw;  // never null
    struct expectation {
        bool parsed = false;
        std::unique_ptr<ihex::firmware_image> image;  // null: none, or its records do not hold
        bool holds = false;       // known to describe a firmware (a stream was it whole)
        bool held_is_it = false;  // the held image was made from it whole
    };
    mutable expectation expected_loader, expected_code;

    expectation& expectation_of(std::uint8_t stage) const {
        return stage == code_stage_code ? expected_code : expected_loader;
    }
    const std::vector<std::uint8_t>& raw_of(std::uint8_t stage) const {
        return stage == code_stage_code ? raw->code : raw->loader;
    }
    ihex::firmware_image& of(std::uint8_t stage) {
        std::unique_ptr<ihex::firmware_image>& m = stage == code_stage_code ? code : loader;
        if (!m) m = std::make_unique<ihex::firmware_image>();
        return *m;
    }
    // The stage's image is made afresh for a stream.
    void fresh(std::uint8_t stage) {
        (stage == code_stage_code ? code : loader) = std::make_unique<ihex::firmware_image>();
        expectation_of(stage).held_is_it = false;
    }
    // The stage's stream was its raw image whole, every record taken as it holds.
    void held_whole(std::uint8_t stage) {
        expectation& x = expectation_of(stage);
        x.holds = x.held_is_it = true;
    }
    const ihex::firmware_image* parsed(std::uint8_t stage) const {
        expectation& x = expectation_of(stage);
        if (!x.parsed) {
            x.image = firmware_of(raw_of(stage));
            x.parsed = true;
        }
        return x.image.get();
    }
    // Whether there is an image to judge by (without parsing it when a
    // stream has shown it holds).
    bool has_expected(std::uint8_t stage) const {
        if (raw_of(stage).empty()) return false;
        return expectation_of(stage).holds || parsed(stage) != nullptr;
    }
    // A raw image was given whose records do not hold.
    bool expected_broken(std::uint8_t stage) const { return !raw_of(stage).empty() && !has_expected(stage); }
    // equal, differs, empty or unchecked (no expected image).
    std::string judge(std::uint8_t stage) const {
        const ihex::firmware_image* held = stage == code_stage_code ? code.get() : loader.get();
        if (!held || held->size() == 0) return "empty";
        if (expectation_of(stage).held_is_it) return "equal";
        if (!has_expected(stage)) return "unchecked";
        return held->same_contents(*parsed(stage)) ? "equal" : "differs";
    }
};

// ---- report ----

const stage_record* modem_report::last_stage(std::uint8_t code) const {
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
        if (it->code == code) return &*it;
    }
    return nullptr;
}

std::string printable(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F && c != '\\') out += static_cast<char>(c);
        else if (c == '\\') out += "\\\\";
        else out += "\\x" + hex_byte(c);
    }
    return out;
}

std::string modem_report::text() const {
    std::string out;
    auto line = [&](const std::string& key, const std::string& value) {
        out += key + " " + value + "\n";
    };
    line("modem_fault", fault_name(what));
    line("modem_handshakes", std::to_string(handshakes.size()));
    for (std::size_t i = 0; i < handshakes.size(); ++i) {
        const handshake_record& h = handshakes[i];
        std::string v = "rate " + std::to_string(h.rate) + " sync " + (h.sync ? hex_byte(*h.sync) : "none") +
                        " entry";
        if (h.entry.empty()) v += " none";
        for (std::uint8_t b : h.entry) v += " " + hex_byte(b);
        v += " " + h.outcome;
        line("modem_handshake_" + std::to_string(i + 1), v);
    }
    for (auto [code, key] : {std::pair{loader_stage_code, "modem_loader"}, std::pair{code_stage_code, "modem_code"}}) {
        const stage_record* s = last_stage(code);
        if (!s) {
            line(key, "none");
            continue;
        }
        std::string v = "bytes " + std::to_string(s->bytes) + " records " + std::to_string(s->records) +
                        " verdict " + (s->verdict ? std::to_string(*s->verdict) : "none") + " image " +
                        s->image + " xoff " + std::to_string(s->xoffs) + " overruns " +
                        std::to_string(s->overruns) + " max_fill " + std::to_string(s->max_fill);
        if (!s->error.empty()) v += " error " + s->error;
        line(key, v);
    }
    line("modem_flash", flash);
    line("modem_commands", std::to_string(commands.size()));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        line("modem_command_" + std::to_string(i + 1), printable(commands[i]));
    }
    line("modem_notes", std::to_string(notes.size()));
    for (std::size_t i = 0; i < notes.size(); ++i) line("modem_note_" + std::to_string(i + 1), notes[i]);
    return out;
}

// ---- the monitor ----

monitor::monitor(host::clock& clock, link& out, settings s, expected_images images)
    : monitor(clock, out, s, std::make_shared<const expected_images>(std::move(images))) {}

monitor::monitor(host::clock& clock, link& out, settings s, std::shared_ptr<const expected_images> images)
    : clock_(clock), out_(out), s_(s), mem_(std::make_unique<memory>()) {
    report_.what = s_.what;
    // Parsed when first needed (memory::parsed).
    mem_->raw = images ? std::move(images) : std::make_shared<const expected_images>();
    if (s_.what == fault::silent || (s_.what == fault::fail_once && s_.first_try)) {
        phase_ = phase::off;
        out_.listen(receiver_off);
    } else {
        out_.listen(receiver_autobaud);
    }
}

monitor::~monitor() = default;

void monitor::parse_expected_images() const {
    for (std::uint8_t stage : {loader_stage_code, code_stage_code}) {
        if (!mem_->raw_of(stage).empty()) (void)mem_->parsed(stage);
    }
}

modem_report monitor::report() const {
    modem_report r = report_;
    // What was found of the expected images comes first, as the monitor
    // knew it from its start.
    std::vector<std::string> first;
    if (mem_->expected_broken(loader_stage_code))
        first.push_back("the expected loader's records do not hold; judged by its check value");
    if (mem_->expected_broken(code_stage_code))
        first.push_back("the expected code image's records do not hold; judged by its check value");
    r.notes.insert(r.notes.begin(), first.begin(), first.end());
    r.flash = mem_->judge(code_stage_code);
    for (stage_record& s : r.stages) {
        if (s.image.empty()) s.image = mem_->judge(s.code);  // a stage still under way
    }
    return r;
}

void monitor::at(host::nanos when, std::function<void()> fn) {
    std::uint64_t e = epoch_;
    clock_.schedule(std::max(when, clock_.now()), [this, e, fn = std::move(fn)] {
        if (e == epoch_) fn();
    });
}

host::nanos monitor::put_at(std::uint8_t byte, std::uint32_t rate, host::nanos not_before) {
    return out_.transmit(byte, rate, std::max(not_before, clock_.now()));
}

host::nanos monitor::put(std::uint8_t byte, host::nanos not_before) {
    return put_at(byte, user_rate_, not_before);
}

host::nanos monitor::byte_time() const {
    return user_rate_ ? host::frame_time(host::format_8n1, user_rate_) : 0;
}

bool monitor::fault_here(fault f) const {
    if (s_.what != f || report_.stages.empty()) return false;
    std::uint8_t code = report_.stages.back().code;
    switch (s_.fault_in) {
        case stage_scope::both: return true;
        case stage_scope::loader: return code == loader_stage_code;
        case stage_scope::code: return code == code_stage_code;
    }
    return false;
}

void monitor::received_otherwise(std::uint8_t b, std::uint32_t rate) {
    switch (phase_) {
        case phase::probe_wait: take_probe(b, rate); break;
        case phase::sync_wait: take_sync(b); break;
        case phase::entry_wait: take_entry(b); break;
        case phase::streaming: take_stream(b); break;
        case phase::command: take_command(b); break;
        default: break;  // busy (erasing, judging, resetting): the byte is lost
    }
}

// Back to the probe wait: every step under way is abandoned.
void monitor::restart() {
    ++epoch_;
    phase_ = phase::probe_wait;
    probe_tail_.clear();
    entry_.clear();
    buffer_.clear();
    reader_ = ihex::raw_reader();
    writing_ = xoff_sent_ = xoff_held_ = image_ended_ = gap_watch_ = false;
    out_.listen(receiver_autobaud);
}

// ---- handshake ----

void monitor::take_probe(std::uint8_t b, std::uint32_t rate) {
    if (s_.what == fault::probe_echo) put_at(b, rate, clock_.now());
    // A probe is ten bytes in order, all at one bit rate.
    probe_tail_.push_back({b, rate});
    if (probe_tail_.size() > probe_length) probe_tail_.pop_front();
    if (probe_tail_.size() != probe_length) return;
    for (std::size_t i = 0; i < probe_length; ++i) {
        if (probe_tail_[i].first != probe_sequence[i] || probe_tail_[i].second != rate) return;
    }
    probe_tail_.clear();
    report_.handshakes.push_back({});
    hs().rate = rate;
    user_rate_ = rate;
    if (s_.what == fault::no_ack) {
        hs().outcome = "not-acknowledged";
        return;
    }
    put(s_.ack, clock_.now() + s_.ack_delay);
    out_.listen(sync_rate);
    phase_ = phase::sync_wait;
    ++epoch_;
    at(clock_.now() + s_.wait_limit, [this] {
        hs().outcome = "no-sync";
        restart();
    });
}

void monitor::take_sync(std::uint8_t b) {
    hs().sync = b;
    if (b != sync_byte) {
        hs().outcome = "bad-sync";
        restart();
        return;
    }
    std::uint8_t echo = s_.what == fault::sync_wrong ? wrong_echo : sync_byte;
    host::nanos delay = user_rate_ ? s_.echo_delay : s_.echo_delay_no_rate;
    host::nanos echo_end = put_at(echo, user_rate_ ? echo_rate : 0, clock_.now() + delay);
    if (user_rate_) out_.listen(user_rate_);  // a byte stream has no rate to set
    const std::uint8_t id[4] = {s_.country, s_.platform, s_.third, s_.fourth};
    host::nanos t = echo_end + s_.id_delay_bytes * byte_time();
    for (int i = 0; i < s_.id_bytes; ++i) t = put(id[i], t);
    phase_ = phase::entry_wait;
    entry_.clear();
    ++epoch_;
    at(clock_.now() + s_.wait_limit, [this] {
        hs().outcome = "no-entry";
        restart();
    });
}

void monitor::take_entry(std::uint8_t b) {
    entry_.push_back(b);
    hs().entry = entry_;
    if (entry_.size() == 1) {
        if (b == rejection_byte) {
            hs().outcome = "rejected";
            restart();
        } else if (b != loader_stage_code && b != code_stage_code) {
            hs().outcome = "refused-stage-" + hex_byte(b);
            restart();
        }
        return;
    }
    if (entry_.size() < 3) return;
    const std::uint8_t* key = entry_[0] == code_stage_code ? code_stage_key : loader_stage_key;
    if (entry_[1] != key[0] || entry_[2] != key[1]) {
        hs().outcome = "refused-key";
        restart();
        return;
    }
    if (entry_[0] != expected_stage_) {
        hs().outcome = expected_stage_ == loader_stage_code ? "refused-loader-first" : "refused-loader-done";
        restart();
        return;
    }
    hs().outcome = "accepted";
    begin_stage(entry_[0]);
}

// ---- stages ----

void monitor::begin_stage(std::uint8_t code) {
    ++epoch_;
    report_.stages.push_back({});
    stage_ = &report_.stages.back();
    st().code = code;
    mem_->fresh(code);
    stream_matched_ = 0;
    stream_diverged_ = false;
    buffer_.clear();
    reader_ = ihex::raw_reader();
    const std::vector<std::uint8_t>& raw = mem_->raw_of(code);
    raw_ = raw.data();
    raw_size_ = raw.size();
    writing_ = xoff_sent_ = xoff_held_ = image_ended_ = cell_damaged_ = gap_watch_ = false;
    data_bytes_ = 0;
    segment_base_ = next_address_ = 0;
    after_end_ = 0;
    phase_ = phase::erasing;

    host::nanos erasing_end = put(modem_erasing, clock_.now() + s_.status_delay);
    std::uint8_t second = modem_erased;
    if (fault_here(fault::erase_error)) second = status_erase_error;
    if (fault_here(fault::voltage_error)) second = status_voltage_error;
    at(erasing_end + s_.erase_time, [this, second] {
        host::nanos sent = put(second, clock_.now());
        if (second != modem_erased) {
            st().verdict = second;
            st().error = second == status_erase_error ? "erase error" : "programming voltage";
            st().image = mem_->judge(st().code);
            restart();
            return;
        }
        phase_ = phase::streaming;
        last_byte_ = clock_.now();
        if (watcher_) watcher_->erased(st().code, sent);
        watch_gap();
    });
}

void monitor::take_stream(std::uint8_t b) {
    stage_record& s = *stage_;
    ++s.bytes;
    last_byte_ = clock_.now();
    if (s.bytes == s_.fault_after && fault_here(fault::bad_checksum)) b ^= 0x01;
    if (static_cast<int>(buffer_.size()) >= s_.buffer_size) {
        ++s.overruns;
    } else {
        buffer_.push_back(b);
        s.max_fill = std::max(s.max_fill, buffer_.size());
    }
    if (!xoff_sent_ && static_cast<int>(buffer_.size()) >= s_.xoff_at) send_xoff();
    if (s.bytes == s_.fault_after) {
        stream_fault();
        if (phase_ != phase::streaming) return;
    }
    if (!writing_) pump();  // while a record is programmed, the writer takes nothing
}

// The buffer is full to xoff_at: the sender is held.
void monitor::send_xoff() {
    host::nanos sent = put(ASCII_XOFF, clock_.now());
    if (watcher_) watcher_->held(sent);
    xoff_sent_ = true;
    ++st().xoffs;
}

// The faults that act once `fault_after` stream bytes have come.
void monitor::stream_fault() {
    host::nanos now = clock_.now();
    if (fault_here(fault::write_error)) {
        stage_error(status_write_error, "write error");
    } else if (fault_here(fault::gap_timeout)) {
        stage_error(status_gap_timeout, "inter-gap timeout");
    } else if (fault_here(fault::xoff_held)) {
        if (!xoff_sent_) send_xoff();
        xoff_held_ = true;
    } else if (fault_here(fault::noise)) {
        for (std::uint8_t n : noise_bytes) put(n, now);
    } else if (fault_here(fault::verdict_early)) {
        host::nanos sent = put(modem_verdict_good, now);
        if (watcher_) watcher_->verdict(modem_verdict_good, sent);
        report_.notes.push_back("sent 20 after " + std::to_string(st().bytes) + " stream bytes");
    } else if (fault_here(fault::zero_in_stream)) {
        put(0x00, now);
    }
}

// The writer: takes bytes from the buffer into records and programs them.
void monitor::pump() {
    while (phase_ == phase::streaming && !writing_ && !buffer_.empty()) {
        std::uint8_t b = buffer_.pop_front();
        if (xoff_sent_ && !xoff_held_ && static_cast<int>(buffer_.size()) <= s_.xon_at) {
            host::nanos sent = put(ASCII_XON, clock_.now());
            if (watcher_) watcher_->released(sent);
            xoff_sent_ = false;
        }
        if (image_ended_) {
            ++after_end_;
            continue;
        }
        if (!stream_diverged_) {
            if (stream_matched_ < raw_size_ && raw_[stream_matched_] == b) ++stream_matched_;
            else stream_diverged_ = true;
        }
        switch (reader_.feed(b)) {
            case ihex::raw_reader::result::more: break;
            case ihex::raw_reader::result::bad_checksum:
                stage_error(status_bad_checksum,
                            "record " + std::to_string(st().records + 1) + " checksum does not hold");
                return;
            case ihex::raw_reader::result::record:
                if (!take_record(reader_.last())) return;
                break;
        }
    }
}

// Programs one record that holds. False when it ended the stage.
bool monitor::take_record(const ihex::record& r) {
    // The record's number, for an error: written out only when one is given.
    auto number = [this] { return "record " + std::to_string(st().records + 1) + " "; };
    std::optional<ihex::record> damaged;  // a copy, made only when a fault changes a cell
    if (r.type == ihex::type_data) {
        if (r.data.size() > ihex::max_data_record) {
            stage_error(status_bad_checksum, number() + "has more than 16 data bytes");
            return false;
        }
        std::uint32_t address = segment_base_ + r.offset;
        if (address < next_address_) {
            stage_error(status_bad_checksum, number() + "is out of address order");
            return false;
        }
        next_address_ = address + static_cast<std::uint32_t>(r.data.size());
        bool damage = fault_here(fault::bad_crc) || fault_here(fault::lie);
        if (damage && !cell_damaged_ && data_bytes_ + r.data.size() >= s_.fault_after) {
            std::size_t i = s_.fault_after > data_bytes_ ? s_.fault_after - data_bytes_ - 1 : 0;
            damaged = r;  // the record as received is left as it came
            damaged->data[std::min(i, r.data.size() - 1)] ^= 0x04;  // a cell that stays at 0 or 1
            cell_damaged_ = true;
        }
    }
    std::string err = mem_->of(st().code).apply(damaged ? *damaged : r);
    if (!err.empty()) {
        stage_error(status_bad_checksum, number() + err);
        return false;
    }
    ++st().records;
    if (r.type == ihex::type_extended_segment) {
        segment_base_ = ((std::uint32_t{r.data[0]} << 8) | r.data[1]) * 16;
    } else if (r.type == ihex::type_data) {
        data_bytes_ += r.data.size();
        writing_ = true;
        // As at() would: one from an abandoned stage stays in its place with nothing to do.
        clock_.leave_as_empty(write_done_);
        write_epoch_ = epoch_;
        clock_.arm(write_done_, std::max(clock_.now() + s_.write_time * static_cast<host::nanos>(r.data.size()),
                                         clock_.now()));
    } else if (r.type == ihex::type_end_of_file) {
        image_ended_ = true;
        give_verdict();
    }
    return true;
}

void monitor::write_done() {
    if (write_epoch_ != epoch_) return;
    writing_ = false;
    pump();
}

void monitor::stage_error(std::uint8_t code, std::string why) {
    put(code, clock_.now());
    st().verdict = code;
    st().error = std::move(why);
    st().image = mem_->judge(st().code);
    restart();
}

// The inter-gap timer: one event per limit, moved on while bytes come.
void monitor::watch_gap() {
    if (gap_watch_) return;
    gap_watch_ = true;
    at(last_byte_ + s_.gap_limit, [this] {
        gap_watch_ = false;
        if (phase_ != phase::streaming || image_ended_) return;
        if (xoff_sent_) {  // the modem itself holds the sender
            last_byte_ = clock_.now();
        } else if (clock_.now() >= last_byte_ + s_.gap_limit) {
            stage_error(status_gap_timeout, "inter-gap timeout");
            return;
        }
        watch_gap();
    });
}

void monitor::give_verdict() {
    std::uint8_t code = st().code;
    phase_ = phase::verdict;
    ++epoch_;
    // Every record of the stream held and was taken as it came: a stream
    // that was the raw image whole made what the raw image describes.
    if (!stream_diverged_ && !cell_damaged_ && stream_matched_ == mem_->raw_of(code).size() &&
        stream_matched_ > 0)
        mem_->held_whole(code);
    st().image = mem_->judge(code);
    std::uint8_t v = status_bad_crc;
    if (mem_->has_expected(code)) {
        v = st().image == "equal" ? modem_verdict_good : status_bad_crc;
    } else if (ihex::check_value_holds(mem_->of(code).bytes())) {
        v = modem_verdict_good;
    } else {
        v = modem_verdict_good;
        report_.notes.push_back(std::string(code == code_stage_code ? "code" : "loader") +
                                " image without check value and no expected image: accepted records that hold");
    }
    if (fault_here(fault::bad_crc)) v = status_bad_crc;
    if (fault_here(fault::lie)) v = modem_verdict_good;
    if (fault_here(fault::verdict_wrong)) v = wrong_verdict;
    if (after_end_) report_.notes.push_back(std::to_string(after_end_) + " bytes after the end record");
    out_.listen(receiver_off);
    host::nanos when = std::max(clock_.now(), last_byte_ + s_.verdict_delay);
    if (fault_here(fault::verdict_missing)) {
        report_.notes.push_back("gave no verdict");
        at(when, [this] { restart(); });
        return;
    }
    host::nanos end = put(v, when);
    if (watcher_) watcher_->verdict(v, end);
    st().verdict = v;
    if (v != modem_verdict_good) {
        at(end, [this] { restart(); });
    } else if (code == loader_stage_code) {
        expected_stage_ = code_stage_code;
        if (s_.what == fault::no_reset) {
            phase_ = phase::hung;
            report_.notes.push_back("did not reset after the loader");
            return;
        }
        phase_ = phase::resetting;
        at(end + s_.reset_time, [this] { restart(); });
    } else {
        phase_ = phase::command_wait;
        at(end + s_.command_ready, [this] {
            phase_ = phase::command;
            line_.clear();
            if (user_rate_) out_.listen(user_rate_);  // a byte stream has no rate to set
        });
    }
}

// ---- command mode ----

void monitor::take_command(std::uint8_t b) {
    host::nanos now = clock_.now();
    put(b, now);  // echo
    if (b == '\n') return;
    if (b == 0x08) {
        if (!line_.empty()) line_.pop_back();
        return;
    }
    if (b != '\r') {
        line_ += static_cast<char>(b);
        return;
    }
    std::string text = line_;
    line_.clear();
    report_.commands.push_back(text);
    if (text.empty()) return;  // a lone CR: no result code
    bool ok = text.size() >= 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'T' || text[1] == 't') &&
              text.size() <= longest_command &&
              std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (s_.what == fault::chatter && report_.commands.size() == 1) {
        report_.notes.push_back("talks on without a pause after the first command line");
        chatter(now + s_.reply_delay);
        return;
    }
    std::string reply = ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
    host::nanos t = now + s_.reply_delay;
    for (char c : reply) t = put(static_cast<std::uint8_t>(c), t) + s_.reply_gap;
}

// One line of talk after another, each starting as the one before ends:
// a character a character time after the one before, at the user's rate
// or, where no rate travels (a byte stream, whose link sends each byte at
// once), at char_time_no_rate, so that the talk takes time on every line
// and the next line is made only when this one has gone out.
void monitor::chatter(host::nanos from) {
    static const char talk[] = "\r\nRING";
    const host::nanos pace = user_rate_ ? byte_time() : s_.char_time_no_rate;
    host::nanos t = from;
    for (const char* c = talk; *c; ++c) t = std::max(put(static_cast<std::uint8_t>(*c), t), t + pace);
    at(t, [this, t] { chatter(t); });
}

}  // namespace sim
