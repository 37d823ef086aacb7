#include "tcp_bank.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <queue>
#include <thread>
#include <utility>

#include "carried_images.h"
#include "monitor.h"
#include "tcp_link.h"
#include "tcp_reports.h"
#include "tcp_stream_figures.h"

namespace sim {

using host::nanos;

namespace {

// A modem's timed events (a record programmed, every 2 ms while it
// streams) run late by at most this much, so that several share a wake: a
// wake runs every event of its thread's modems that is due by then. The
// wait for an event ends `wake_margin` before its allowance is over, for
// the wake's own delay (50 to 100 us on a virtual machine).
constexpr nanos event_allowance = 1'000'000;
constexpr nanos wake_margin = 200'000;
constexpr nanos never = INT64_MAX;

// One connection: a modem just powered on, with its own clock.
struct connection {
    host::clock clock;
    stream_figures figures;
    tcp_link line;
    monitor modem;
    connection(int fd, const settings& s, const expected_images& images)
        : line(clock, fd, figures), modem(clock, line, s, images) {}
};

struct modem_slot {
    int number = 0;  // from 1
    std::size_t in_share = 0;  // its index in its thread's share
    int port = 0;
    int listener = -1;  // until its last connection is accepted
    int fd = -1;
    int begun = 0;  // connections accepted so far
    settings s;
    std::unique_ptr<connection> c;
    // When it is to be looked at again, input aside: its next event, its
    // next byte queued.
    nanos event_at = never, byte_at = never;
    bool writing_wanted = false;
    bool done = false;
};

// One thread's share of the modems, with its epoll set. An epoll entry's
// data is the slot's index in the share, times 2, plus 1 for a connection
// (0 for a listener).
class share {
public:
    share(const tcp_options& o, std::vector<modem_slot*> slots, nanos wall_start, const expected_images& images)
        : o_(o), slots_(std::move(slots)), wall_start_(wall_start), images_(images) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i]->in_share = i;
            watch(EPOLL_CTL_ADD, slots_[i]->listener, EPOLLIN, 2 * i);
        }
        active_ = slots_.size();
        limit_ = o.time_limit > 0 ? static_cast<nanos>(o.time_limit * 1e9) : never;
    }
    ~share() { ::close(epoll_); }

    void run() {
        epoll_event ready[512];
        while (active_ > 0) {
            nanos now = wall();
            if (now > limit_) {
                for (modem_slot* m : slots_) {
                    if (m->c) end(m, "time-limit");
                    if (!m->done) never_connected(m);
                }
                break;
            }
            const nanos event = earliest(events_, &modem_slot::event_at);
            const nanos next = std::min({event == never ? never : event + (event_allowance - wake_margin),
                                         earliest(bytes_, &modem_slot::byte_at), limit_});
            timespec wait{};
            if (next != never) {
                const nanos w = std::max<nanos>(0, next - now);
                wait = {static_cast<time_t>(w / 1'000'000'000), static_cast<long>(w % 1'000'000'000)};
            }
            int n = wait_for(ready, 512, next == never ? nullptr : &wait);
            ++figures_.wakes;
            for (int i = 0; i < n; ++i) {
                modem_slot* m = slots_[ready[i].data.u64 / 2];
                if (ready[i].data.u64 % 2 == 0) {
                    accept(m, ready[i].data.u64 + 1);
                } else if (m->c) {
                    if (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) take_input(m);
                    else look_at(m);  // room to write again
                }
            }
            // Every modem with an event or a byte due by now.
            now = wall();
            take_due(events_, &modem_slot::event_at, now);
            take_due(bytes_, &modem_slot::byte_at, now);
        }
    }
    const bank_figures& figures() const { return figures_; }

private:
    nanos wall() const { return monotonic_now() - wall_start_; }

    void watch(int op, int fd, std::uint32_t events, std::uint64_t data) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = data;
        ::epoll_ctl(epoll_, op, fd, &e);
    }

    // epoll_pwait2, or where the kernel has none (before 5.11) epoll_wait
    // to the next whole millisecond.
    int wait_for(epoll_event* ready, int most, const timespec* wait) {
        if (!no_pwait2_) {
            int n = ::epoll_pwait2(epoll_, ready, most, wait, nullptr);
            if (n >= 0 || errno != ENOSYS) return n;
            no_pwait2_ = true;
        }
        const int ms = wait ? static_cast<int>(wait->tv_sec * 1000 + (wait->tv_nsec + 999'999) / 1'000'000) : -1;
        return ::epoll_wait(epoll_, ready, most, ms);
    }

    // Times at which modems are to be looked at, earliest first; an entry
    // whose modem has been given another time since is dropped when it
    // comes up.
    using timer = std::pair<nanos, std::size_t>;  // when, slot index
    using timer_queue = std::priority_queue<timer, std::vector<timer>, std::greater<timer>>;
    using time_of = nanos modem_slot::*;

    nanos earliest(timer_queue& q, time_of t) {
        while (!q.empty()) {
            auto [when, index] = q.top();
            if (slots_[index]->*t == when) return when;
            q.pop();
        }
        return never;
    }
    void take_due(timer_queue& q, time_of t, nanos now) {
        while (earliest(q, t) <= now) {
            modem_slot* m = slots_[q.top().second];
            q.pop();
            ++figures_.timers;
            look_at(m);
        }
    }

    void accept(modem_slot* m, std::uint64_t data) {
        if (m->c || m->done) return;
        int fd = ::accept4(m->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // gone again before it was taken
        ++figures_.connections;
        ++m->begun;
        if (m->begun == o_.connections) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, m->listener, nullptr);
            ::close(m->listener);
            m->listener = -1;
        } else {
            // One connection at a time: the next waits in the backlog.
            watch(EPOLL_CTL_MOD, m->listener, 0, data - 1);
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m->s.first_try = m->begun == 1;
        m->fd = fd;
        m->c = std::make_unique<connection>(fd, m->s, images_);
        m->writing_wanted = false;
        watch(EPOLL_CTL_ADD, fd, EPOLLIN, data);
        look_at(m);
    }

    // All that came, at the time it is taken: what came in one write of the
    // far end is one batch.
    void take_input(modem_slot* m) {
        std::uint8_t buf[16384];
        ssize_t got = ::recv(m->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            end(m, "closed");
            return;
        }
        connection& c = *m->c;
        if (got > 0) {
            ++figures_.reads;
            c.clock.advance(std::max<nanos>(0, wall() - c.clock.now()));
            for (ssize_t k = 0; k < got; ++k) {
                c.figures.received(c.clock.now());
                c.modem.received(buf[k], 0);
            }
        }
        look_at(m);
    }

    // Runs the modem's events due by now, writes what is due, and sets when
    // it is to be looked at again.
    void look_at(modem_slot* m) {
        connection& c = *m->c;
        const nanos now = wall();
        for (nanos due : {m->event_at, m->byte_at}) {
            if (due > now) continue;
            figures_.late_max = std::max(figures_.late_max, now - due);
            figures_.late_over_100us += now - due > 100'000;
            figures_.late_over_1ms += now - due > 1'000'000;
        }
        c.clock.advance(std::max<nanos>(0, now - c.clock.now()));
        const tcp_link::flushed f = c.line.flush();
        if (f == tcp_link::flushed::gone) {
            end(m, "closed");
            return;
        }
        const bool want = f == tcp_link::flushed::held;
        if (want != m->writing_wanted) {
            m->writing_wanted = want;
            watch(EPOLL_CTL_MOD, m->fd, want ? EPOLLIN | EPOLLOUT : EPOLLIN, 2 * m->in_share + 1);
        }
        const auto e = c.clock.next_event();
        set_time(events_, &modem_slot::event_at, m, e ? *e : never);
        set_time(bytes_, &modem_slot::byte_at, m, c.line.queued() ? c.line.next_due() : never);
    }

    void set_time(timer_queue& q, time_of t, modem_slot* m, nanos when) {
        if (m->*t == when) return;
        m->*t = when;
        if (when != never) q.push({when, m->in_share});
    }

    std::string report_of(const modem_slot* m, const connection& c, const std::string& ending) const {
        std::string r = "modem_line tcp, no bit rate travels\nmodem_ending " + ending + "\n";
        if (o_.bank())
            r += "modem_bank modem " + std::to_string(m->number) + " of " + std::to_string(o_.modems) + " port " +
                 std::to_string(m->port) + "\n";
        if (o_.connections > 1) r += "modem_connection " + std::to_string(std::max(1, m->begun)) + "\n";
        r += c.modem.report().text() + c.figures.text();
        // The processor time is the program's: a bank's modems share it
        // (program.txt has it).
        if (!o_.bank()) r += cpu_text();
        return r;
    }
    std::string report_path(const modem_slot* m) const {
        return o_.bank() ? bank_report_path(o_.report, m->number) : o_.report;
    }

    // The connection has ended: its report, and the next connection or the end.
    void end(modem_slot* m, const std::string& ending) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, m->fd, nullptr);
        ::close(m->fd);
        m->fd = -1;
        write_report(report_path(m), report_of(m, *m->c, ending));
        m->c.reset();
        m->event_at = m->byte_at = never;
        if (m->listener >= 0) {
            watch(EPOLL_CTL_MOD, m->listener, EPOLLIN, 2 * m->in_share);
        } else {
            m->done = true;
            --active_;
        }
    }

    // The time limit passed before the next connection came: the report of
    // a modem that was never reached.
    void never_connected(modem_slot* m) {
        ++m->begun;
        m->s.first_try = m->begun == 1;
        connection c(-1, m->s, images_);
        write_report(report_path(m), report_of(m, c, "no-connection"));
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, m->listener, nullptr);
        ::close(m->listener);
        m->listener = -1;
        m->done = true;
        --active_;
    }

    const tcp_options& o_;
    std::vector<modem_slot*> slots_;
    nanos wall_start_;
    const expected_images& images_;
    int epoll_ = -1;
    std::size_t active_ = 0;
    nanos limit_ = never;
    bool no_pwait2_ = false;
    timer_queue events_, bytes_;
    bank_figures figures_;
};

}  // namespace

host::nanos monotonic_now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void bank_figures::add(const bank_figures& o) {
    connections += o.connections;
    wakes += o.wakes;
    reads += o.reads;
    timers += o.timers;
    late_over_100us += o.late_over_100us;
    late_over_1ms += o.late_over_1ms;
    late_max = std::max(late_max, o.late_max);
}

std::string bank_figures::text() const {
    char t[300];
    std::snprintf(t, sizeof t,
                  "modem_bank_wakes %llu reads %llu timers %llu\n"
                  "modem_bank_late over_100us %llu over_1ms %llu max_us %lld\n",
                  static_cast<unsigned long long>(wakes), static_cast<unsigned long long>(reads),
                  static_cast<unsigned long long>(timers), static_cast<unsigned long long>(late_over_100us),
                  static_cast<unsigned long long>(late_over_1ms), static_cast<long long>(late_max / 1000));
    return t;
}

bank_figures serve_bank(const tcp_options& o, const std::vector<listening_port>& ports, host::nanos wall_start) {
    const expected_images images = carried_images();
    std::vector<modem_slot> slots(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        slots[i].number = static_cast<int>(i) + 1;
        slots[i].port = ports[i].port;
        slots[i].listener = ports[i].fd;
        slots[i].s = o.each[i];
    }
    // Modem I to thread (I - 1) mod T.
    const int threads = std::max(1, std::min<int>(o.threads, static_cast<int>(slots.size())));
    std::vector<std::unique_ptr<share>> shares;
    for (int t = 0; t < threads; ++t) {
        std::vector<modem_slot*> mine;
        for (std::size_t i = t; i < slots.size(); i += threads) mine.push_back(&slots[i]);
        shares.push_back(std::make_unique<share>(o, std::move(mine), wall_start, images));
    }
    if (threads == 1) {
        shares[0]->run();
    } else {
        std::vector<std::thread> running;
        for (auto& s : shares) running.emplace_back([&s] { s->run(); });
        for (std::thread& t : running) t.join();
    }
    bank_figures all;
    for (auto& s : shares) all.add(s->figures());
    return all;
}

}  // namespace sim
