/*
 * Runs a telnet server for one connection on a background thread. The constructor opens the
 * listener and starts run(), which waits for a client and hands it to serve(), a single poll loop
 * over the client and the optional target. Client bytes go through a telnet parser kept across
 * reads: data is passed to the target, while option requests and subnegotiations are recorded and
 * may be answered. Cues are checked as the data comes in and fire at once or after their delay.
 * While the thread runs, it shares with the test the timeline, under mutex_, and the atomic stop_.
 */
#include "rfc2217_script_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "tcp_relay.h"

namespace flxtest {

namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, SGA = 3, COM_PORT = 44, SIGNATURE = 0, SET_BAUDRATE = 1;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Loops because send() may take only part of the bytes. A negative `fd` makes it do nothing, which
// is how serve() drops flx's data when there is no target. MSG_NOSIGNAL turns a write to a closed
// connection into an error return instead of a SIGPIPE that would end the test program.
void write_all(int fd, const byte_string& b) {
    std::size_t done = 0;
    while (fd >= 0 && done < b.size()) {
        ssize_t w = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

// Telnet marks commands with 255, so a data byte of that value is doubled: {1, 255, 2} goes out as
// {1, 255, 255, 2}.
void escape_into(byte_string& out, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == IAC) out.push_back(IAC);
    }
}

}  // namespace

rfc2217_script_server::rfc2217_script_server(rfc2217_script script, int target_port)
    : script_(std::move(script)), target_port_(target_port) {
    // Listening starts before the thread does and before the constructor returns, so url() has its
    // port and flx can connect at once, even if accept() comes later.
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { run(); });
}

rfc2217_script_server::~rfc2217_script_server() {
    // The loops look at stop_ again after a poll of at most 50 ms. The join comes before the
    // close, so the thread is done with the listener by then.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

// Returns a copy made under the lock, so a test can search it while the server thread goes on
// adding entries.
std::vector<heard> rfc2217_script_server::timeline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_;
}

void rfc2217_script_server::record(heard h) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_.push_back(std::move(h));
}

void rfc2217_script_server::run() {
    int client = -1;
    // The short poll lets the destructor end a server that no client ever reached; a blocking
    // accept() would hang its join.
    while (!stop_ && client < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) client = ::accept(listener_, nullptr, nullptr);
    }
    if (client < 0) return;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve(client);
}

void rfc2217_script_server::serve(int client) {
    int target = target_port_ > 0 ? connect_loopback(target_port_) : -1;
    int one = 1;  // flx's bytes go on as they come, not in Nagle's late batches
    if (target >= 0) ::setsockopt(target, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // flx's stream, parsed.
    enum class state { data, iac, option, sb_option, sb_data, sb_iac } st = state::data;
    // These outlive a single read, so a telnet sequence split between two reads is still parsed as
    // one.
    std::uint8_t verb = 0, sb_option = 0;
    byte_string payload;
    std::set<std::pair<std::uint8_t, std::uint8_t>> agreed;  // flx's requests answered once
    bool negotiated = false;
    long data_count = 0;
    byte_string recent;  // flx's last data bytes, for the cues that wait for some
    std::vector<bool> cued(script_.cues.size(), false);
    struct timed {
        long long due;
        std::size_t cue;
    };
    std::vector<timed> waiting;
    bool closed = false, muted = false;

    // A closing cue only sets the flag. The loops in serve() see it and leave, and both sockets
    // are closed at the end.
    auto fire = [&](std::size_t i) {
        const rfc2217_script::cue& c = script_.cues[i];
        write_all(client, c.send);
        record({heard::kind::cued, 0, 0, c.send});
        if (c.close) closed = true;
        if (c.mute) muted = true;
    };
    auto check_cues = [&] {
        for (std::size_t i = 0; i < script_.cues.size(); ++i) {
            const rfc2217_script::cue& c = script_.cues[i];
            if (cued[i]) continue;
            // `data` is compared with the tail of `recent` after each data byte, so a match is
            // seen at its last byte: with `data` "OK", the cue is due when the K arrives.
            bool due = (c.after_data >= 0 && data_count >= c.after_data) ||
                       (!c.data.empty() && recent.size() >= c.data.size() &&
                        std::equal(c.data.begin(), c.data.end(), recent.end() - static_cast<long>(c.data.size())));
            if (!due) continue;
            // Marked before any delay has run, because data_count never falls and the condition
            // would otherwise queue the same cue again at the next byte.
            cued[i] = true;
            if (c.delay_ms > 0) waiting.push_back({now_ms() + c.delay_ms, i});
            else fire(i);
        }
    };
    auto answer_option = [&](std::uint8_t v, std::uint8_t o, byte_string& out) {
        if (v != WILL && v != DO) return;
        // insert() reports false for a pair seen before, so a repeated request gets no second
        // answer and the two ends cannot go on acknowledging each other.
        if (!agreed.insert({v, o}).second) return;
        // COM_PORT is accepted only as flx's WILL, BINARY in both directions, and SGA as the
        // script says. Other options are left without an answer, not refused.
        bool known = o == COM_PORT ? v == WILL : (o == BINARY || (o == SGA && script_.answer_sga));
        if (!known) return;
        out.insert(out.end(), {IAC, static_cast<std::uint8_t>(v == WILL ? DO : WILL), o});
    };
    auto answer_command = [&](byte_string& out) {
        if (muted || sb_option != COM_PORT || payload.empty()) return;
        std::uint8_t code = payload[0];
        if (script_.unanswered.count(code)) return;
        byte_string value(payload.begin() + 1, payload.end());
        // An empty signature asks for the server's own name; one with text is echoed like other
        // values.
        if (code == SIGNATURE && value.empty()) {
            std::string me = "scripted server";
            value.assign(me.begin(), me.end());
        }
        // The rate travels as four bytes, highest first: 9600 is 0x2580 and goes out as 0, 0,
        // 0x25, 0x80.
        if (code == SET_BAUDRATE && script_.fixed_rate) {
            std::uint32_t r = script_.fixed_rate;
            value = {static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
                     static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)};
        }
        // An answer carries the command's code plus 100, so SET_BAUDRATE, 1, is answered with 101.
        // Only this body is escaped below; the IAC bytes that frame it must stay single.
        byte_string sub{static_cast<std::uint8_t>(code + 100)};
        sub.insert(sub.end(), value.begin(), value.end());
        out.insert(out.end(), {IAC, SB, COM_PORT});
        escape_into(out, sub.data(), sub.size());
        out.insert(out.end(), {IAC, SE});
    };

    while (!stop_ && !closed) {
        long long next = -1;
        for (const timed& t : waiting) next = next < 0 ? t.due : std::min(next, t.due);
        // Sleeps until the earliest delayed cue, within 0 to 50 ms: a cue due in 12 ms gives 12,
        // one due in 300 ms gives 50, an overdue one gives 0.
        int wait = next < 0 ? 50 : static_cast<int>(std::clamp<long long>(next - now_ms(), 0, 50));
        pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        int r = ::poll(p, target >= 0 ? 2 : 1, wait);
        // Delayed cues go out before the input of this round is handled, and also when poll()
        // timed out. After an erase `i` stays, since the next entry has moved into its place.
        for (std::size_t i = 0; i < waiting.size();) {
            if (waiting[i].due > now_ms()) {
                ++i;
                continue;
            }
            std::size_t cue = waiting[i].cue;
            waiting.erase(waiting.begin() + static_cast<long>(i));
            fire(cue);
        }
        if (r <= 0 || closed) continue;
        std::uint8_t buf[4096];
        // Hang-ups and errors are read too: read() then returns 0 or less and ends the loop, where
        // ignoring them would make poll() return at once forever.
        if (target >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(target, buf, sizeof buf);
            if (n <= 0) break;
            byte_string out;
            escape_into(out, buf, static_cast<std::size_t>(n));
            write_all(client, out);
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        byte_string answers, to_target;
        // Going byte by byte lets a cue fire at its exact place in the stream. What follows a
        // closing cue in the same read is neither recorded nor passed on.
        for (ssize_t i = 0; i < n && !closed; ++i) {
            std::uint8_t b = buf[i];
            bool data = false;
            switch (st) {
            case state::data:
                if (b == IAC) st = state::iac;
                else data = true;
                break;
            case state::iac:
                if (b == IAC) {
                    data = true;
                    st = state::data;
                } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                    verb = b;
                    st = state::option;
                } else if (b == SB) {
                    st = state::sb_option;
                } else {
                    record({heard::kind::command, b, 0, {}});
                    st = state::data;
                }
                break;
            case state::option:
                record({heard::kind::option, verb, b, {}});
                answer_option(verb, b, answers);
                st = state::data;
                break;
            case state::sb_option:
                sb_option = b;
                payload.clear();
                st = state::sb_data;
                break;
            case state::sb_data:
                if (b == IAC) st = state::sb_iac;
                else payload.push_back(b);
                break;
            case state::sb_iac:
                if (b == IAC) {
                    payload.push_back(IAC);
                    st = state::sb_data;
                } else {
                    // The payload is recorded with its doubled 255s already made single, and
                    // before the answer is built.
                    record({heard::kind::subnegotiation, SB, sb_option, payload});
                    answer_command(answers);
                    st = state::data;
                }
                break;
            }
            if (data) {
                record({heard::kind::data, 0, 0, {b}});
                to_target.push_back(b);
                ++data_count;
                recent.push_back(b);
                // Only the last 64 data bytes are kept, so a cue's `data` can match only up to
                // that length.
                if (recent.size() > 64) recent.erase(recent.begin());
            }
            // Reached after a data byte or a finished telnet sequence, not in the middle of one.
            if (data || st == state::data) {
                // The answers before what the cue sends, in the order flx asked.
                if (!answers.empty()) {
                    write_all(client, answers);
                    answers.clear();
                }
                if (!to_target.empty()) {
                    write_all(target, to_target);
                    to_target.clear();
                }
                check_cues();
            }
        }
        write_all(client, answers);
        // Needs all three requests from flx. The answers were written just above, so the script's
        // bytes follow them, and `negotiated` keeps this to one time.
        if (!negotiated && agreed.count({WILL, COM_PORT}) && agreed.count({WILL, BINARY}) && agreed.count({DO, BINARY})) {
            negotiated = true;
            write_all(client, script_.after_negotiation);
        }
    }
    ::close(client);
    if (target >= 0) ::close(target);
}

}  // namespace flxtest
