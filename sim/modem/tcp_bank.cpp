#include "tcp_bank.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <latch>
#include <cstdio>
#include <cstring>
#include <queue>
#include <thread>
#include <utility>

#include "carried_images.h"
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
// the wake's own delay (50 to 300 us on a virtual machine).
constexpr nanos event_allowance = 1'000'000;
constexpr nanos wake_margin = 200'000;
constexpr nanos never = INT64_MAX;

nanos realtime_now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One connection: a modem just powered on, with its own clock, holding the
// images that all modems share. It is made before its connection comes,
// so that taking a connection holds up no other modem of its thread.
struct connection {
    host::clock clock;
    stream_figures figures;
    tcp_link line;
    monitor modem;
    connection(const settings& s, const std::shared_ptr<const expected_images>& images)
        : line(clock), modem(clock, line, s, images) {
        modem.watch_streams(&figures);
    }
};

void count_late(nanos late, std::uint64_t& over_1ms, std::uint64_t& over_2ms, nanos& most) {
    most = std::max(most, late);
    over_1ms += late > 1'000'000;
    over_2ms += late > 2'000'000;
}

}  // namespace

struct modem_slot {
    int number = 0;            // from 1
    int port = 0;
    std::size_t in_share = 0;  // its index in its thread's share
    int listener = -1;         // until its last connection is accepted
    int fd = -1;
    int begun = 0;  // connections accepted so far
    settings s;
    std::unique_ptr<connection> c;  // the one under way, or the next, made ready
    // When it is to be looked at again, input aside: its next event, its
    // next byte queued.
    nanos event_at = never, byte_at = never;
    bool writing_wanted = false;
    bool done = false;

    bool connected() const { return fd >= 0; }
    // In a bank the monitor parses its expected images at once: it would
    // do that when a stream it takes does not hold, or in its report (3 ms
    // or more), holding up the thread's other modems just when one fails.
    void make_ready(const std::shared_ptr<const expected_images>& images, bool parse_images_ahead) {
        s.first_try = begun == 0;
        c = std::make_unique<connection>(s, images);
        if (parse_images_ahead) c->modem.parse_expected_images();
    }
};

// One thread's share of the modems, with its epoll set. An epoll entry's
// data is the slot's index in the share, times 2, plus 1 for a connection
// (0 for a listener).
class bank_share {
public:
    bank_share(const tcp_options& o, std::vector<modem_slot*> slots,
               const std::shared_ptr<const expected_images>& images, report_writer& reports)
        : o_(o), slots_(std::move(slots)), images_(images), reports_(reports) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i]->in_share = i;
            watch(EPOLL_CTL_ADD, slots_[i]->listener, EPOLLIN, 2 * i);
        }
        active_ = slots_.size();
        limit_ = o.time_limit > 0 ? static_cast<nanos>(o.time_limit * 1e9) : never;
    }
    ~bank_share() { ::close(epoll_); }
    bank_share(const bank_share&) = delete;
    bank_share& operator=(const bank_share&) = delete;

    // Makes each modem of the share ready for its first connection.
    void prepare() {
        for (modem_slot* m : slots_) m->make_ready(images_, true);
    }

    void run(nanos wall_start) {
        wall_start_ = wall_start;
        // The waits end when asked: the allowance is in them already.
        ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
        // A short slice (the kernel's EEVDF scheduler, Linux 6.12 on): a
        // thread that wakes for its modems runs soon on a busy machine,
        // for short turns. Without such a kernel nothing changes. The
        // priority the program was started with stays: its nice value, or
        // a real-time policy (chrt), which has no slice to set.
        struct {  // the kernel's struct sched_attr, its first version
            std::uint32_t size, policy;
            std::uint64_t flags;
            std::int32_t nice;
            std::uint32_t priority;
            std::uint64_t runtime, deadline, period;
        } a{48, SCHED_OTHER, 0, 0, 0, 100'000, 0, 0};
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);  // this thread's
        a.nice = errno == 0 ? nice : 0;
        if (::sched_getscheduler(0) == SCHED_OTHER) ::syscall(SYS_sched_setattr, 0, &a, 0);
        epoll_event ready[512];
        while (active_ > 0) {
            nanos now = wall();
            if (now > limit_) {
                for (modem_slot* m : slots_) {
                    if (m->connected()) end(m, "time-limit");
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
                const nanos began = wall();
                if (ready[i].data.u64 % 2 == 0) {
                    accept(m, ready[i].data.u64 + 1);
                } else if (m->connected()) {
                    if (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) take_input(m);
                    else look_at(m);  // room to write again
                }
                count_held(began);
            }
            // Every modem with an event or a byte due by now.
            now = wall();
            take_due(events_, &modem_slot::event_at, now);
            take_due(bytes_, &modem_slot::byte_at, now);
        }
    }
    const bank_figures& figures() const { return figures_; }

private:
    nanos wall() const { return host::clock::wall_now() - wall_start_; }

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
            const nanos began = wall();
            look_at(m);
            count_held(began);
        }
    }
    // How long one modem's turn held up the thread.
    void count_held(nanos began) {
        const nanos held = wall() - began;
        figures_.held_max = std::max(figures_.held_max, held);
        figures_.held_over_1ms += held > 1'000'000;
    }

    void set_time(timer_queue& q, time_of t, modem_slot* m, nanos when) {
        if (m->*t == when) return;
        m->*t = when;
        if (when != never) q.push({when, m->in_share});
    }

    void accept(modem_slot* m, std::uint64_t data) {
        if (m->connected() || m->done) return;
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
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);  // for figures_.input_*
        m->fd = fd;
        m->c->line.attach(fd);
        m->writing_wanted = false;
        watch(EPOLL_CTL_ADD, fd, EPOLLIN, data);
        look_at(m);
    }

    // All that came, at the time it is taken: what came in one write of the
    // far end is one batch.
    void take_input(modem_slot* m) {
        std::uint8_t buf[16384];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        iovec v{buf, sizeof buf};
        msghdr h{};
        h.msg_iov = &v;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(m->fd, &h, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            end(m, "closed");
            return;
        }
        connection& c = *m->c;
        if (got > 0) {
            ++figures_.reads;
            for (cmsghdr* cm = CMSG_FIRSTHDR(&h); cm; cm = CMSG_NXTHDR(&h, cm)) {
                if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec came{};
                std::memcpy(&came, CMSG_DATA(cm), sizeof came);
                const nanos waited = realtime_now() - (static_cast<nanos>(came.tv_sec) * 1'000'000'000 + came.tv_nsec);
                count_late(std::max<nanos>(0, waited), figures_.input_over_1ms, figures_.input_over_2ms,
                           figures_.input_max);
            }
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
        for (nanos due : {m->event_at, m->byte_at})
            if (due <= now) count_late(now - due, figures_.late_over_1ms, figures_.late_over_2ms, figures_.late_max);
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

    std::string report_of(const modem_slot* m, const std::string& ending) const {
        std::string r = "modem_line tcp, no bit rate travels\nmodem_ending " + ending + "\n";
        if (o_.bank())
            r += "modem_bank modem " + std::to_string(m->number) + " of " + std::to_string(o_.modems) + " port " +
                 std::to_string(m->port) + "\n";
        if (o_.connections > 1) r += "modem_connection " + std::to_string(m->begun) + "\n";
        r += m->c->modem.report().text() + m->c->figures.text();
        if (m->c->line.dropped()) r += "modem_line_dropped " + std::to_string(m->c->line.dropped()) + "\n";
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
        reports_.write(report_path(m), report_of(m, ending));
        m->event_at = m->byte_at = never;
        if (m->listener >= 0) {
            m->make_ready(images_, o_.bank());
            watch(EPOLL_CTL_MOD, m->listener, EPOLLIN, 2 * m->in_share);
        } else {
            m->c.reset();
            m->done = true;
            --active_;
        }
    }

    // The time limit passed before the next connection came: the report of
    // a modem that was never reached.
    void never_connected(modem_slot* m) {
        ++m->begun;
        reports_.write(report_path(m), report_of(m, "no-connection"));
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, m->listener, nullptr);
        ::close(m->listener);
        m->listener = -1;
        m->c.reset();
        m->done = true;
        --active_;
    }

    const tcp_options& o_;
    std::vector<modem_slot*> slots_;
    const std::shared_ptr<const expected_images>& images_;
    report_writer& reports_;
    nanos wall_start_ = 0;
    int epoll_ = -1;
    std::size_t active_ = 0;
    nanos limit_ = never;
    bool no_pwait2_ = false;
    timer_queue events_, bytes_;
    bank_figures figures_;
};

void bank_figures::add(const bank_figures& o) {
    connections += o.connections;
    wakes += o.wakes;
    reads += o.reads;
    timers += o.timers;
    late_over_1ms += o.late_over_1ms;
    late_over_2ms += o.late_over_2ms;
    late_max = std::max(late_max, o.late_max);
    input_over_1ms += o.input_over_1ms;
    input_over_2ms += o.input_over_2ms;
    input_max = std::max(input_max, o.input_max);
    held_over_1ms += o.held_over_1ms;
    held_max = std::max(held_max, o.held_max);
}

std::string bank_figures::text() const {
    auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    char t[400];
    std::snprintf(t, sizeof t,
                  "modem_bank_wakes %llu reads %llu timers %llu\n"
                  "modem_bank_late over_1ms %llu over_2ms %llu max_us %lld\n"
                  "modem_bank_input_wait over_1ms %llu over_2ms %llu max_us %lld\n"
                  "modem_bank_held over_1ms %llu max_us %lld\n",
                  u(wakes), u(reads), u(timers), u(late_over_1ms), u(late_over_2ms),
                  static_cast<long long>(late_max / 1000), u(input_over_1ms), u(input_over_2ms),
                  static_cast<long long>(input_max / 1000), u(held_over_1ms),
                  static_cast<long long>(held_max / 1000));
    return t;
}

modem_bank::modem_bank(const tcp_options& o, const std::vector<listening_port>& ports)
    : o_(o),
      images_(std::make_shared<const expected_images>(carried_images())),
      reports_(std::make_unique<report_writer>(o.bank())) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto m = std::make_unique<modem_slot>();
        m->number = static_cast<int>(i) + 1;
        m->port = ports[i].port;
        m->listener = ports[i].fd;
        m->s = o.each[i];
        if (!o.bank()) m->make_ready(images_, false);
        slots_.push_back(std::move(m));
    }
    // Modem I to thread (I - 1) mod T.
    const int threads = std::max(1, std::min<int>(o.threads, static_cast<int>(slots_.size())));
    for (int t = 0; t < threads; ++t) {
        std::vector<modem_slot*> mine;
        for (std::size_t i = t; i < slots_.size(); i += threads) mine.push_back(slots_[i].get());
        shares_.push_back(std::make_unique<bank_share>(o, std::move(mine), images_, *reports_));
    }
}

modem_bank::~modem_bank() = default;

bank_figures modem_bank::serve(const std::function<void()>& publish) {
    if (!o_.bank()) {
        publish();
        shares_[0]->run(host::clock::wall_now());
    } else {
        std::latch ready(static_cast<std::ptrdiff_t>(shares_.size())), go(1);
        nanos wall_start = 0;
        std::vector<std::thread> running;
        for (auto& s : shares_) {
            running.emplace_back([&s, &ready, &go, &wall_start] {
                s->prepare();
                ready.count_down();
                go.wait();
                s->run(wall_start);
            });
        }
        ready.wait();
        publish();
        wall_start = host::clock::wall_now();
        go.count_down();
        for (std::thread& t : running) t.join();
    }
    reports_.reset();  // every report written
    bank_figures all;
    for (auto& s : shares_) all.add(s->figures());
    return all;
}

}  // namespace sim
