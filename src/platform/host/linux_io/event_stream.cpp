/*
 * Writes a run's progress as JSON, one object per line, to the file or standard error that
 * FLX_EVENTS selects. The wire observer calls in with each character and its meaning; these calls
 * drive a small state machine that keeps at most one stage open and turns bytes into stage,
 * status, progress and flow-control events. Lines the program prints are picked up along the way,
 * before the wire event that follows them. start() must have filled the port table before
 * characters can be reported, and the machine's exit hook, set by end_with(), closes what is still
 * open and writes the closing totals.
 */
#include "linux_io/event_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hex_bytes.h"
#include "json_string.h"
#include "linux_io/modem_status_meaning.h"
#include "pc/machine.h"
#include "protocol/constants.h"

namespace host {

namespace {

constexpr std::size_t block_bytes = 1024;

std::string number(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

using meaning = download_reader::meaning;
using step = download_reader::step;

}  // namespace

// A null result has two meanings: with `error` untouched, no events were asked for; with `error`
// set, the file could not be opened. "-" selects descriptor 2, which the stream does not own and
// so leaves open when it is destroyed.
std::unique_ptr<event_stream> event_stream::from_environment(nanos xoff_threshold, std::string& error) {
    const char* path = std::getenv("FLX_EVENTS");
    if (!path || !*path) return nullptr;
    std::unique_ptr<event_stream> s;
    if (std::strcmp(path, "-") == 0) {
        s.reset(new event_stream(2, false));
    } else {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = std::string("FLX_EVENTS=") + path + ": cannot write it: " + std::strerror(errno);
            return nullptr;
        }
        s.reset(new event_stream(fd, true));
    }
    if (xoff_threshold > 0) s->xoff_threshold_ = xoff_threshold;
    return s;
}

event_stream::~event_stream() {
    if (owned_) ::close(fd_);
}

double event_stream::now_s() const { return static_cast<double>(latest_) / 1e9; }

// `body` starts with the quoted event name and goes on with ready-made JSON members, each led by a
// comma; the opening brace, both times and the closing brace are added here. latest_ only moves
// forward, so `t` does not go back from one event to the next, even when a character's start time
// lies behind the clock. The loop is needed because write() may take only part of the text.
void event_stream::emit(const std::string& body) {
    if (m_) latest_ = std::max(latest_, m_->clock.now());
    std::string text = "{\"event\":" + body + ",\"t\":" + number(now_s(), 6) +
                       ",\"wall\":" + number(static_cast<double>(clock::wall_now() - wall_origin_) / 1e9, 3) +
                       "}\n";
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a reader gone: the run goes on without it
        done += static_cast<std::size_t>(n);
    }
}

// Hooks into the machine's exit and then calls the handler that was there before, so both run. The
// handler keeps `this`, so the stream must still exist when the machine exits.
void event_stream::end_with(machine& m, std::function<std::string()> modem_report) {
    m_ = &m;
    auto then = std::move(m.dos.on_exit);
    m.dos.on_exit = [this, &m, then, modem_report](int code) {
        std::string flash, report = modem_report ? modem_report() : "";
        const std::string key = "modem_flash ";
        // The key counts only at the start of a line: after a newline, or at the very start of the
        // report, where `at` is npos. For "a 1\nmodem_flash empty\n" the value is "empty". With no
        // newline after it, the value runs to the end of the report.
        if (std::size_t at = report.find("\n" + key); at != std::string::npos || report.rfind(key, 0) == 0) {
            std::size_t from = (at == std::string::npos ? 0 : at + 1) + key.size();
            flash = report.substr(from, report.find('\n', from) - from);
        }
        finish(code, m.dos.ending(), flash);
        if (then) then(code);
    };
}

void event_stream::start(machine& m, wire_observer& observer, const std::array<port_line, 4>& ports,
                         const std::string& tail, bool any_sim, const std::string& modem_fault,
                         const std::string& modem_set, const run_identity& who) {
    m_ = &m;
    observer_ = &observer;
    std::string lines;
    std::size_t card = 0;
    // Ports marked `card` are matched in order with the machine's UARTs, so `card` moves on only
    // for those. The table is indexed by the observer's port number, not by the position in
    // `ports`; numbers that nothing claims stay null, which is why users of ports_ test the
    // pointer too.
    for (const port_line& p : ports) {
        lines += std::string(lines.empty() ? "" : ",") + json_string(p.name) + ":" + json_string(p.line);
        if (!p.card || card >= m.uarts().size()) continue;
        int at = observer.port_of(m.uarts()[card++]->attached());
        if (at < 0) continue;
        if (ports_.size() <= static_cast<std::size_t>(at)) ports_.resize(static_cast<std::size_t>(at) + 1);
        auto state = std::make_unique<port_state>();
        state->name = p.name;
        state->what = p.line;
        ports_[static_cast<std::size_t>(at)] = std::move(state);
    }
    observer.listen(*this);
    const bool real = m.clock.current_pacing() == pacing::real;
    std::string body = "\"start\",\"lines\":{" + lines + "},\"args\":" + json_string(tail) +
                       ",\"pacing\":" + json_string(real ? "real" : "max");
    if (!who.version.empty()) {
        body += ",\"version\":" + json_string(who.version) + ",\"host\":" + json_string(who.host) +
                ",\"image_sha256\":" + json_string(who.image_sha256) +
                ",\"image_bytes\":" + std::to_string(who.image_bytes);
    }
    if (any_sim) {
        body += ",\"modem\":" + json_string(modem_fault.empty() ? "none" : modem_fault) +
                ",\"modem_set\":" + json_string(modem_set);
    }
    emit(body);
}

// stdout_scanned_ is the output size at the last look, which keeps this cheap enough to call for
// each character; stdout_seen_ is where the first unfinished line starts. A line without its
// newline waits for a later call. Backspaces are applied to the text, so "10%\b\b\b20%" is told as
// "20%", and blank lines are dropped.
void event_stream::messages() {
    if (!m_) return;
    const std::string& out = m_->dos.stdout_bytes();
    if (out.size() == stdout_scanned_) return;  // nothing new since the last look
    stdout_scanned_ = out.size();
    std::size_t nl;
    while ((nl = out.find('\n', stdout_seen_)) != std::string::npos) {
        std::string text = out.substr(stdout_seen_, nl - stdout_seen_);
        stdout_seen_ = nl + 1;
        while (!text.empty() && text.back() == '\r') text.pop_back();
        std::string shown;  // as the line stands once each backspace has taken its character back
        for (char ch : text) {
            if (ch != '\b') shown += ch;
            else if (!shown.empty()) shown.pop_back();
        }
        text = shown;
        if (text.find_first_not_of(' ') == std::string::npos) continue;
        last_message_ = text;
        emit("\"message\",\"text\":" + json_string(text));
    }
}

// `extra` is raw JSON and must be empty or start with a comma. A stage still open is ended first,
// so begun and ended events stay paired.
void event_stream::stage_begin(const std::string& name, const std::string& extra) {
    if (!open_stage_.empty()) stage_end("superseded");
    open_stage_ = name;
    emit("\"stage\",\"stage\":" + json_string(name) + ",\"state\":\"begun\"" + extra);
}

// Does nothing when no stage is open, so callers need not check.
void event_stream::stage_end(const std::string& how, const std::string& extra) {
    if (open_stage_.empty()) return;
    std::string name = open_stage_;
    open_stage_.clear();
    emit("\"stage\",\"stage\":" + json_string(name) + ",\"state\":\"ended\",\"how\":" + json_string(how) + extra);
}

void event_stream::status(int byte) {
    emit("\"status\",\"stage\":" + json_string(open_stage_) + ",\"byte\":" + std::to_string(byte) +
         ",\"meaning\":" + json_string(modem_status_meaning(byte)));
}

void event_stream::progress(bool last) {
    const download_reader& r = observer_->download();
    const std::size_t bytes = r.image_bytes();
    const std::size_t total = observer_->image_length(r.stage());
    // The percentage is cut down to a tenth, not rounded: 319997 of 319998 bytes gives 99.9, so
    // 100.0 appears only when all bytes are counted.
    double percent = total ? 100.0 * static_cast<double>(bytes) / static_cast<double>(total) : 0;
    emit("\"progress\",\"stage\":" + json_string(open_stage_) + ",\"bytes\":" + std::to_string(bytes) +
         ",\"total\":" + std::to_string(total) + ",\"percent\":" + number(std::floor(std::min(percent, 100.0) * 10) / 10, 1) +
         ",\"blocks\":" + std::to_string(bytes / block_bytes) + ",\"bit_rate\":" +
         std::to_string(stream_rate_) + (last ? ",\"last\":true" : ""));
    // The next report is due a hundredth of the image later: 3199 bytes for an image of 319998.
    // The minimum of 1 keeps the step from being zero for images under 100 bytes; without a known
    // total it is 4096 bytes.
    std::size_t every = total ? std::max<std::size_t>(total / 100, 1) : 4096;
    next_progress_ = bytes + every;
}

// Told by the observer as the line goes, whatever the program is doing.
void event_stream::line_lost(int port, nanos at, const std::string& why) {
    (void)why;  // standard error and the trace say it
    if (finished_ || static_cast<std::size_t>(port) >= ports_.size() || !ports_[static_cast<std::size_t>(port)]) return;
    port_state& p = *ports_[static_cast<std::size_t>(port)];
    // One event per port, however often the loss is told.
    if (p.lost_told) return;
    p.lost_told = true;
    latest_ = std::max(latest_, at);
    emit("\"line-lost\",\"port\":" + json_string(p.name) + ",\"line\":" + json_string(p.what) + ",\"stage\":" +
         json_string(open_stage_));
}

// `before` is the download's step ahead of this character; together with the meaning `m` it
// decides which stage ends and which begins. Status and progress events carry the name of the open
// stage, so in each case they must come before the stage_end() that closes it.
void event_stream::character(int port, bool out, const wire_char& c, meaning m, step before) {
    if (static_cast<std::size_t>(port) >= ports_.size() || !ports_[static_cast<std::size_t>(port)]) return;
    latest_ = std::max(latest_, c.start);
    messages();
    (out ? bytes_out_ : bytes_in_)++;
    const download_reader& r = observer_->download();
    const std::uint8_t b = c.value;
    auto id = [&r] { return hex_bytes(std::vector<std::uint8_t>(r.id(), r.id() + r.id_length())); };
    auto entered = [&] {
        stage_end("entered", ",\"id\":" + json_string(last_id_) + ",\"entry\":" +
                                 json_string(hex_bytes(std::vector<std::uint8_t>(r.entry(), r.entry() + r.entry_length()))));
    };
    switch (m) {
    case meaning::probe: {
        if (before == step::streaming && r.image_bytes()) progress(true);
        // A new probe straight after a probe means the last one had no answer; after any other
        // step the handshake was broken off.
        const char* how = before == step::probed ? "no-answer" : "broken";
        if (open_stage_ == "handshake") stage_end(how);
        else stage_end("superseded");
        stage_begin("handshake", ",\"n\":" + std::to_string(r.handshakes()) + ",\"bit_rate\":" +
                                     std::to_string(c.bit_rate) + ",\"port\":" +
                                     json_string(ports_[static_cast<std::size_t>(port)]->name));
        break;
    }
    case meaning::rejection:
        last_id_ = id();
        stage_end("rejected", ",\"id\":" + json_string(last_id_));
        break;
    case meaning::entry:
        // The identification is kept on the first entry byte, because entered() reports last_id_
        // when the handshake closes.
        if (before == step::echoed) last_id_ = id();
        if (before == step::entering && r.entry_length() == 3) entered();
        break;
    case meaning::erasing:
    case meaning::status:
        // Here the byte answers a stage entry. The handshake is still open if fewer than three
        // entry bytes were counted, so it is closed first. In the other branch the byte ends
        // whatever stage is open.
        if (before == step::entering) {
            if (open_stage_ == "handshake") entered();
            if (m == meaning::erasing) stage_begin("erase");
            status(b);
        } else {
            status(b);
            stage_end("status", ",\"byte\":" + std::to_string(b));
        }
        break;
    case meaning::erased:
        status(b);
        stage_end("erased");
        stage_begin(r.stage() == download_reader::stage_kind::loader ? "loader"
                    : r.stage() == download_reader::stage_kind::code ? "code"
                                                                     : "stream");
        // Zero makes the first image byte give a progress event at once.
        next_progress_ = 0;
        xoff_at_ = -1;
        break;
    case meaning::image:
        stream_rate_ = c.bit_rate;
        if (r.image_bytes() >= next_progress_) progress(false);
        break;
    case meaning::xoff:
        // A repeated XOFF keeps the first time. With XOFF at 1.0 s and 1.2 s and XON at 1.5 s, the
        // pause is one of 500.0 ms.
        if (xoff_at_ < 0) xoff_at_ = c.start;
        break;
    case meaning::xon:
        if (xoff_at_ >= 0) {
            nanos held = c.start - xoff_at_;
            ++pauses_;
            longest_pause_ = std::max(longest_pause_, held);
            // Each lifted pause enters the count and the longest time, but only those that reach
            // the threshold get an event of their own.
            if (held >= xoff_threshold_) {
                ++long_pauses_;
                emit("\"xoff\",\"stage\":" + json_string(open_stage_) + ",\"ms\":" +
                     number(static_cast<double>(held) / 1e6, 1) + ",\"at_byte\":" + std::to_string(r.image_bytes()));
            }
        }
        xoff_at_ = -1;
        break;
    case meaning::verdict:
        progress(true);
        status(b);
        stage_end("verdict", ",\"byte\":" + std::to_string(b));
        xoff_at_ = -1;
        break;
    case meaning::config:
        if (open_stage_.empty()) stage_begin("config");
        break;
    case meaning::acknowledgement:
    case meaning::sync:
    case meaning::echo:
    case meaning::identification:
    case meaning::other:
        break;
    }
}

void event_stream::finish(int code, const char* ending, const std::string& flash) {
    // Only the first call writes the end event; later ones return here.
    if (finished_) return;
    finished_ = true;
    messages();
    if (m_ && observer_) {
        // What the program left unended at its line: a pause never lifted, a stage.
        const download_reader& r = observer_->download();
        if (r.at() == step::streaming) {
            if (r.image_bytes()) progress(true);
            if (xoff_at_ >= 0) {
                // With no XON to end it, the pause is measured up to now and counted as long
                // whatever its length.
                nanos held = m_->clock.now() - xoff_at_;
                ++long_pauses_;
                longest_pause_ = std::max(longest_pause_, held);
                emit("\"xoff\",\"stage\":" + json_string(open_stage_) + ",\"ms\":" +
                     number(static_cast<double>(held) / 1e6, 1) + ",\"at_byte\":" + std::to_string(r.image_bytes()) +
                     ",\"never_lifted\":true");
            }
        }
        stage_end(r.at() == step::probed ? "no-answer" : "end of run");
    }
    // The observer may be null if start() was not called; its counts are then given as 0.
    std::string body = "\"end\",\"exit\":" + std::to_string(code) + ",\"ending\":" + json_string(ending) +
                       ",\"message\":" + json_string(last_message_) + ",\"id\":" + json_string(last_id_) +
                       ",\"handshakes\":" + std::to_string(observer_ ? observer_->download().handshakes() : 0) +
                       ",\"bytes_out\":" +
                       std::to_string(bytes_out_) + ",\"bytes_in\":" + std::to_string(bytes_in_) +
                       ",\"stream_bytes\":" + std::to_string(observer_ ? observer_->download().image_bytes_sent() : 0) +
                       ",\"xoff_pauses\":" +
                       std::to_string(pauses_) + ",\"xoff_long\":" + std::to_string(long_pauses_) +
                       ",\"xoff_longest_ms\":" + number(static_cast<double>(longest_pause_) / 1e6, 1);
    if (!flash.empty()) body += ",\"flash\":" + json_string(flash);
    emit(body);
}

}  // namespace host
