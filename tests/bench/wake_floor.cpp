// A benchmark, not a test: what the wake-ups and writes of flx's real-time
// pacing cost on this host, with no emulated PC and no modem behind them.
// Each of N writer processes does what a flx does while it streams at
// 115200 bps to the simulator's TCP program: it waits in ppoll on its
// connection until its next write is due, then writes one stretch of bytes
// (by default 31 every 2.7 ms, flx's mean at 115200: some 11,800 writes in
// a code stream of 31.7 s) and reads what came. One reader process serves
// them all as a bank does: one thread per 16 connections, each waiting on
// its share with epoll and reading what is ready. Prints, for each N, the
// processor time per write of the writers and of the reader, the processors
// kept busy, the wakes more than 1 and 2 ms late, and what that comes to for
// a whole download: the floor under flx's and the bank's figures in
// scripts/bench-many.
//   bench_wake_floor [--seconds S] [--period-us P] [--bytes B] [N ...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using nanos = std::int64_t;

nanos now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct writer_figures {
    std::int64_t writes = 0, late_1ms = 0, late_2ms = 0;
    double cpu = 0;
};

// One writer: flx's wait and write, as real_line does it (timer slack 0.3 ms).
writer_figures write_stretches(int fd, nanos start, nanos end, nanos period, int bytes) {
    ::prctl(PR_SET_TIMERSLACK, 300'000UL);
    std::uint8_t out[256] = {};
    std::uint8_t in[256];
    writer_figures f;
    for (nanos due = start; due < end;) {
        const nanos wait = due - now();
        pollfd p{fd, POLLIN, 0};
        timespec ts{0, 0};
        if (wait > 0) ts = {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        ::ppoll(&p, 1, &ts, nullptr);
        if (p.revents & POLLIN) (void)::recv(fd, in, sizeof in, MSG_DONTWAIT);
        const nanos t = now();
        if (t < due) continue;
        f.late_1ms += t - due > 1'000'000;
        f.late_2ms += t - due > 2'000'000;
        (void)::send(fd, out, static_cast<std::size_t>(bytes), MSG_NOSIGNAL);
        ++f.writes;
        due += period;
    }
    f.cpu = cpu_seconds(RUSAGE_SELF);
    return f;
}

struct reader_figures {
    std::atomic<std::int64_t> reads{0}, wakes{0};
};

// One thread of the reader: its share of the connections in one epoll set.
void read_share(const std::vector<int>& fds, nanos end, reader_figures& f) {
    int ep = ::epoll_create1(0);
    for (int fd : fds) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    epoll_event ready[512];
    std::uint8_t buf[16384];
    std::int64_t reads = 0, wakes = 0;
    while (now() < end) {
        int n = ::epoll_wait(ep, ready, 512, 100);
        ++wakes;
        for (int i = 0; i < n; ++i)
            if (::recv(ready[i].data.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++reads;
    }
    ::close(ep);
    f.reads += reads;
    f.wakes += wakes;
}

bool run(int count, double seconds, nanos period, int bytes) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("bench_wake_floor: listen");
        return false;
    }
    std::vector<int> near, far;  // the writers' ends, the reader's ends
    for (int i = 0; i < count; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("bench_wake_floor: connect");
            return false;
        }
        int s = ::accept(listener, nullptr, nullptr);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        near.push_back(c);
        far.push_back(s);
    }
    ::close(listener);
    int results[2];
    if (::pipe(results) != 0) return false;
    const nanos start = now() + 300'000'000;
    const nanos end = start + static_cast<nanos>(seconds * 1e9);
    const double reader_before = cpu_seconds(RUSAGE_SELF);
    std::vector<pid_t> writers;
    for (int i = 0; i < count; ++i) {
        pid_t p = ::fork();
        if (p == 0) {
            // A start spread over one period, as flx processes started apart.
            const nanos first = start + period * i / count;
            writer_figures f = write_stretches(near[i], first, end, period, bytes);
            (void)!::write(results[1], &f, sizeof f);  // under PIPE_BUF: whole
            ::_exit(0);
        }
        writers.push_back(p);
    }
    for (int fd : near) ::close(fd);
    ::close(results[1]);
    reader_figures rf;
    std::vector<std::thread> threads;
    const int thread_count = std::max(1, (count + 15) / 16);
    std::vector<std::vector<int>> shares(thread_count);
    for (int i = 0; i < count; ++i) shares[i % thread_count].push_back(far[i]);
    for (auto& share : shares) threads.emplace_back(read_share, std::cref(share), end + 100'000'000, std::ref(rf));
    for (auto& t : threads) t.join();
    const double reader_cpu = cpu_seconds(RUSAGE_SELF) - reader_before;
    writer_figures all;
    writer_figures f;
    while (::read(results[0], &f, sizeof f) == sizeof f) {
        all.writes += f.writes;
        all.late_1ms += f.late_1ms;
        all.late_2ms += f.late_2ms;
        all.cpu += f.cpu;
    }
    for (pid_t p : writers) ::waitpid(p, nullptr, 0);
    ::close(results[0]);
    for (int fd : far) ::close(fd);
    if (all.writes == 0) return false;
    // A whole download at 115200 writes as often as this for 37.3 s.
    const double per_download = 37.3e9 / static_cast<double>(period);
    const double w_us = all.cpu / all.writes * 1e6, r_us = reader_cpu / all.writes * 1e6;
    std::printf("%6d %9lld %9.1f %9.1f %8.1f %9.2f%% %9.2f%% %12.2f %12.2f\n", count,
                static_cast<long long>(all.writes), w_us, r_us, (all.cpu + reader_cpu) / seconds,
                100.0 * all.late_1ms / all.writes, 100.0 * all.late_2ms / all.writes, w_us * per_download / 1e6,
                r_us * per_download / 1e6);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    nanos period = 2'700'000;
    int bytes = 31;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--period-us" && i + 1 < argc) period = std::atoll(argv[++i]) * 1000;
        else if (a == "--bytes" && i + 1 < argc) bytes = std::clamp(std::atoi(argv[++i]), 1, 256);
        else if (a[0] >= '0' && a[0] <= '9') counts.push_back(std::atoi(a.c_str()));
        else {
            std::fprintf(stderr, "usage: bench_wake_floor [--seconds S] [--period-us P] [--bytes B] [N ...]\n");
            return 2;
        }
    }
    if (counts.empty()) counts = {1, 128, 512, 1000};
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    std::printf("a write of %d bytes every %lld us for %.0f s; processor time per write (us) and per download of 37.3 s (s)\n",
                bytes, static_cast<long long>(period / 1000), seconds);
    std::printf("%6s %9s %9s %9s %8s %10s %10s %12s %12s\n", "writers", "writes", "writer_us", "reader_us", "busy",
                "late>1ms", "late>2ms", "writer_s/dl", "reader_s/dl");
    for (int n : counts)
        if (!run(n, seconds, period, bytes)) return 1;
    return 0;
}
