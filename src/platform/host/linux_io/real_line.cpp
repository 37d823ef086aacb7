#include "linux_io/real_line.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bios_dos/stop_signals.h"
#include "linux_io/terminal.h"

namespace host {

real_line::real_line(host::clock& clk, const uart& u, std::string port, std::string what, int fd)
    : clock_(clk), uart_(u), port_(std::move(port)), what_(std::move(what)), fd_(fd) {}

real_line::~real_line() {
    unwatch(*this);
    if (look_pending_) clock_.cancel(look_event_);
    finish_writing(host::clock::wall_now() + finish_time);
    if (fd_ >= 0) ::close(fd_);
}

void real_line::finish_writing(nanos give_up) {
    for (flush_backlog(); fd_ >= 0 && !backlog_.empty(); flush_backlog()) {
        nanos left = give_up - host::clock::wall_now();
        pollfd p{fd_, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) return;
    }
}

void real_line::lose(const std::string& why) {
    if (fd_ < 0) return;
    before_close();
    ::close(fd_);
    fd_ = -1;
    backlog_.clear();
    char_ends_.clear();
    std::string reason = why;
    std::string said = last_words();
    if (!said.empty()) reason += ", after it sent \"" + said + "\"";
    std::string text = "flx: " + port_ + ": the line to " + what_ + " was lost (" + reason + "); it is silent from now on";
    std::fprintf(stderr, "%s\n", text.c_str());
    show_on_terminal(text);  // standard error is held back while the screen is drawn
    for (auto& told : lost_listeners_) told(reason);
}

ssize_t real_line::write_bytes(const std::uint8_t* p, std::size_t n) { return ::write(fd_, p, n); }

void real_line::send(const wire_char& c) {
    if (lost()) dropped(c);
    else write_raw(&c.value, 1, true);
}

// A lost line drops what the UART sends; the command lines of nvk.cfg among
// it (each ended by CR, sent while the program runs the file) are counted,
// to be said at the end: the run's verdict does not show them.
void real_line::dropped(const wire_char& c) {
    if (c.value != '\r') {
        if (unsent_text_.size() < 80) unsent_text_ += static_cast<char>(c.value);
        return;
    }
    if (stage_on_call_stack() == "while nvk.cfg was sent to the modem" && unsent_lines_++ == 0) {
        for (char ch : unsent_text_) {
            if (ch >= 32 && ch < 127) first_unsent_ += ch;
            else first_unsent_ += "?";
        }
    }
    unsent_text_.clear();
}

void real_line::run_ends() {
    if (unsent_lines_ == 0) return;
    std::string lines = unsent_lines_ == 1 ? "1 line" : std::to_string(unsent_lines_) + " lines";
    std::string text = lines + " of nvk.cfg were not sent (from \"" + first_unsent_ + "\" on): the line to " + what_ +
                       " was lost before them";
    std::fprintf(stderr, "flx: %s: %s\n", port_.c_str(), text.c_str());
    for (auto& told : note_listeners_) told(text);
}

void real_line::write_raw(const std::uint8_t* p, std::size_t n, bool one_character) {
    if (fd_ < 0 || n == 0) return;
    if (backlog_.empty()) backlog_since_ = clock_.now();
    backlog_.insert(backlog_.end(), p, p + n);
    char_ends_.insert(char_ends_.end(), n, 0);
    if (one_character) char_ends_.back() = 1;
}

void real_line::flush_backlog() {
    while (fd_ >= 0 && !backlog_.empty()) {
        ssize_t n = write_bytes(backlog_.data(), backlog_.size());
        if (n > 0) {
            written(static_cast<std::size_t>(n));
            backlog_.erase(backlog_.begin(), backlog_.begin() + n);
            char_ends_.erase(char_ends_.begin(), char_ends_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            backlog_since_ = clock_.now();  // what is left begins the next stretch: the poller waits for room
            return;
        }
        lose(n < 0 ? std::strerror(errno) : "it takes no bytes");
    }
}

nanos real_line::char_time() const {
    return frame_time(static_cast<std::uint8_t>(uart_.line_control() & format_bits), uart_.bit_rate());
}

// The characters among them (a line protocol's own bytes are none) take a
// frame each on the far end's line, from the write on.
void real_line::written(std::size_t n) {
    last_write_ = host::clock::wall_now();
    auto chars = std::count(char_ends_.begin(), char_ends_.begin() + static_cast<std::ptrdiff_t>(n), 1);
    if (chars > 0) wire_free_ = std::max(wire_free_, last_write_) + static_cast<nanos>(chars) * char_time();
}

void real_line::look_again_at(nanos wall) {
    if (look_pending_) return;
    look_pending_ = true;
    nanos in = std::max<nanos>(0, wall - host::clock::wall_now());
    look_event_ = clock_.schedule_in(in, [this] { look_pending_ = false; });
}

bool real_line::could_have_sent_all() {
    if (fd_ < 0) return true;  // lost: nothing more will leave or come
    flush_backlog();
    if (fd_ < 0) return true;
    nanos now = host::clock::wall_now();
    if (!backlog_.empty()) {  // the host takes no more for now: the poller writes it
        look_again_at(now + real_allowance / 4);
        return false;
    }
    if (now < wire_free_) {
        // Within the allowance the wait is short enough to be made here,
        // exactly; further off, the program looks again nearer the time.
        if (wire_free_ - now > real_allowance) {
            look_again_at(wire_free_ - real_allowance / 2);
            return false;
        }
        timespec until{static_cast<time_t>(wire_free_ / 1'000'000'000), static_cast<long>(wire_free_ % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR && stop_signal == 0) {
        }
        now = host::clock::wall_now();
    }
    take_input(host::clock::always);  // what the far end says of its own state comes in band
    if (fd_ < 0) return true;
    if (nanos more = still_sending(now); more > 0) {
        look_again_at(now + more);
        return false;
    }
    // What the far end sent until now goes into the receiver first.
    take_input(host::clock::always);
    if (fd_ < 0) return true;
    return incoming_.empty() && !delivering_ && !uart_.receiver_busy();
}

// What the far end sent last, when it was text and came just before the
// loss: a serial server that cannot open its device says why ("Device
// open failure: ...") and closes. Its lines joined by blanks; "" for none.
std::string real_line::last_words() const {
    constexpr nanos recent = 2'000'000'000;  // wall time before the loss
    if (recent_.empty() || host::clock::wall_now() - recent_at_ > recent) return "";
    std::size_t from = recent_.size();
    while (from > 0) {
        unsigned char ch = static_cast<unsigned char>(recent_[from - 1]);
        if (!(ch == '\r' || ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7F))) break;
        --from;
    }
    std::string text;
    int letters = 0;
    for (std::size_t i = from; i < recent_.size(); ++i) {
        char ch = recent_[i];
        bool blank = ch == '\r' || ch == '\n' || ch == '\t' || ch == ' ';
        if (blank) {
            if (!text.empty() && text.back() != ' ') text += ' ';
            continue;
        }
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) ++letters;
        text += ch;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return letters >= 2 ? text : "";
}

void real_line::incoming(const std::uint8_t* p, std::size_t n) {
    // A far end that sends faster than the UART's rate (a TCP line carries
    // no rate) gets ahead of the wire; beyond a second of the line at the
    // fastest rate, what comes is lost, as a UART nobody reads loses it.
    std::size_t room = incoming_.size() < incoming_kept ? incoming_kept - incoming_.size() : 0;
    if (n > room) {
        if (incoming_lost_ == 0)
            std::fprintf(stderr, "flx: %s: %s sends faster than the line's rate; what it sends beyond %zu bytes ahead is lost\n",
                         port_.c_str(), what_.c_str(), incoming_kept);
        incoming_lost_ += n - room;
    }
    incoming_.insert(incoming_.end(), p, p + std::min(n, room));
    recent_.append(reinterpret_cast<const char*>(p), n);
    if (recent_.size() > recent_kept) recent_.erase(0, recent_.size() - recent_kept);
    recent_at_ = host::clock::wall_now();
}

bool real_line::take_input(nanos due) {
    if (fd_ < 0) return false;
    std::uint8_t buf[4096];
    std::size_t had = incoming_.size();
    while (fd_ >= 0) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            received(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        lose(n == 0 ? end_of_input() : std::strerror(errno));
        break;
    }
    bool any = incoming_.size() > had;
    if (any && !delivering_) {
        // The first byte read starts at the virtual time its arrival stands
        // for; the rest follow it back to back, at the line's pace. Read
        // after `due` (the process woke late, or looked while behind the wall
        // clock), it came at some time not yet run: it goes on the wire at
        // once, before the events that a PC on time would have run after it,
        // so that an XOFF holds back what it would have held back.
        nanos read_at = host::clock::wall_now();
        nanos arrived = read_at < due ? std::max(clock_.now(), clock_.virtual_at(read_at)) : clock_.now();
        delivering_ = true;
        clock_.schedule(std::max(arrived, rx_free_), [this] { deliver_next(); });
    }
    return any;
}

void real_line::deliver_next() {
    wire_char c{clock_.now(), uart_.bit_rate(), incoming_.front(),
                static_cast<std::uint8_t>(uart_.line_control() & 0x3F)};
    incoming_.pop_front();
    rx_free_ = end_of(c);
    deliver(c);
    if (incoming_.empty()) {
        delivering_ = false;
        return;
    }
    clock_.schedule(rx_free_, [this] { deliver_next(); });
}

namespace {

std::vector<real_line*>& lines() {
    static std::vector<real_line*> all;
    return all;
}

host::clock* watched_clock = nullptr;  // the one clock of the process's lines

// The virtual time by which what the lines hold unwritten must be written
// (real_stretch after the oldest of it; after now when they hold nothing).
nanos stretch_end(const host::clock& clk) {
    nanos since = clk.now();
    for (real_line* l : lines()) {
        if (l->has_backlog() && l->backlog_since() < since) since = l->backlog_since();
    }
    return since + real_stretch;
}

// The clock's wall horizon after a reading of the wall clock at `wall`:
// the allowance past it, no later than `stretch` (stretch_end), nor than
// real_wall_reading_period ahead of where virtual time stands.
nanos horizon_after(const host::clock& clk, nanos wall, nanos stretch) {
    return std::min({clk.virtual_at(wall) + real_allowance, stretch, clk.now() + real_wall_reading_period});
}

// Under real pacing the clock asks here whether the wall clock has come to
// `due` when an event or a platform call lies past its horizon
// (clock::wall_horizon), which this moves on to the allowance past each
// reading of the wall clock: events within it run at once, without a system
// call, and the check at each platform call is one compare. Further ahead,
// every line's backlog is written and the process waits until `due` or until
// input comes: input wakes it at once, and an XOFF is taken as soon as it is
// here. Without a wait the descriptors are looked at (zero-time) at most once
// per allowance.
//
// Nor does virtual time fall behind the wall clock by more than the
// allowance: a process held back longer (a loaded machine) would send what
// the UART sent in all that time in one burst, far more than a modem has
// room for behind its XOFF mark. It takes up where it stood instead, the
// wall clock's origin moved on: the time it was held is lost to it, as if
// the PC had stood still.
bool wait_on_lines(nanos due) {
    static nanos last_look = INT64_MIN / 2;  // the first call looks
    static std::vector<pollfd> fds;
    static std::vector<real_line*> who;
    host::clock& clk = *watched_clock;
    for (;;) {
        nanos now = host::clock::wall_now();
        if (due < now - real_allowance) {
            nanos target = clk.virtual_at(due);
            clk.set_pacing(host::pacing::real);  // virtual now is wall now
            due = target - clk.virtual_at(0);
        }
        nanos stretch = stretch_end(clk);
        clk.wall_horizon = horizon_after(clk, now, stretch);
        nanos ahead = due - now;
        if (ahead <= real_allowance && now - last_look < real_allowance && clk.virtual_at(due) <= stretch)
            return false;
        flush_lines();
        fds.clear();
        who.clear();
        for (real_line* l : lines()) {
            if (l->lost()) continue;
            short events = POLLIN;
            if (l->has_backlog()) events |= POLLOUT;
            fds.push_back({l->fd(), events, 0});
            who.push_back(l);
        }
        timespec ts{};
        if (ahead > real_allowance) {
            ts.tv_sec = ahead / 1000000000;
            ts.tv_nsec = ahead % 1000000000;
        }
        int r = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        last_look = host::clock::wall_now();
        if (r < 0 && errno != EINTR) return false;
        if (r < 0 && stop_signal != 0) return false;  // the run ends at its next platform call
        bool scheduled = false;
        for (std::size_t i = 0; r > 0 && i < fds.size(); ++i) {
            if (fds[i].revents & POLLOUT) who[i]->flush_backlog();
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) scheduled |= who[i]->take_input(due);
            if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) && !who[i]->lost() && !scheduled)
                who[i]->hang_up();
        }
        // A wake later than the allowance, or input read on a late wake (it
        // goes on the wire where virtual time stands, before a long wait's
        // event), leaves virtual time behind the wall clock: the next call
        // takes up where it stands, as above, rather than let the events up to
        // a horizon reckoned from the wall clock run at once and send all that
        // in one burst.
        bool behind = last_look - due > real_allowance ||
                      (scheduled && clk.now() < clk.virtual_at(last_look) - real_allowance);
        clk.wall_horizon = behind ? host::clock::always : horizon_after(clk, last_look, stretch_end(clk));
        if (scheduled) return true;
        if (due - last_look <= real_allowance) return false;
    }
}

}  // namespace

void watch(host::clock& clk, real_line& l) {
    if (lines().empty()) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(real_timer_slack));
    lines().push_back(&l);
    watched_clock = &clk;
    clk.wall_wait = wait_on_lines;
}

void unwatch(real_line& l) { std::erase(lines(), &l); }

void flush_lines() {
    for (real_line* l : lines()) {
        if (l->has_backlog()) l->flush_backlog();
    }
}

void finish_lines() {
    nanos give_up = host::clock::wall_now() + real_line::finish_time;
    for (real_line* l : lines()) {
        l->run_ends();
        l->finish_writing(give_up);
    }
}

}  // namespace host
