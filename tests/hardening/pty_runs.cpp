#include "pty_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "modem_report.h"

namespace harden {

namespace {

using nanos_t = long long;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Stream faults that count every byte of the stream, so that "N before the
// end" is where they act; verdict-early the most, as the one a line's
// timing decides.
constexpr const char* faults[] = {"verdict-early", "verdict-early", "verdict-early", "verdict-early", "none",
                                  "bad-checksum",  "write-error",   "zero-in-stream", "noise"};
constexpr std::uint32_t rates[] = {19200, 38400, 57600, 115200};

// The child's exit code, or -1 when it had to be killed at `bound_s`.
int wait_for(pid_t pid, int bound_s) {
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 20) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (waited_ms >= bound_s * 1000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(20000);
    }
}

}  // namespace

pty_draw draw_pty(std::uint64_t seed) {
    pty_draw d;
    std::uint64_t x = mix(seed ^ 0x50545952554E53ull);
    d.fault = faults[x % std::size(faults)];
    x = mix(x);
    d.in_loader = x % 2 == 0;
    d.before_end = 1 + static_cast<int>((x >> 8) % 16);
    d.rate = rates[(x >> 16) % std::size(rates)];
    d.told = "pty: " + d.fault + " " + std::to_string(d.before_end) + " bytes before the end of the " +
             (d.in_loader ? "loader" : "code") + " at " + std::to_string(d.rate) + " bps";
    return d;
}

pty_outcome run_pty(const pty_draw& d, const std::string& flx, const std::string& peer) {
    pty_outcome o;
    char dir_template[] = "/tmp/flx-pty-run-XXXXXX";
    if (!::mkdtemp(dir_template)) {
        o.trouble = std::string("could not make a folder for the run: ") + std::strerror(errno);
        return o;
    }
    std::string dir = dir_template, report = dir + "/peer.txt", out = dir + "/out.txt";
    std::string near = std::string(d.in_loader ? "loader" : "code") + ":" + std::to_string(d.before_end);
    std::vector<std::string> peer_args{peer, "pty", "--paced", "--report", report};
    if (d.fault != "none") peer_args.insert(peer_args.end(), {"--fault", d.fault, "--near-end", near});
    // The campaign runs these from several threads: the children's pipes
    // are close-on-exec, and what they need is made before they are forked.
    flxtest::started_child modem = flxtest::start_reading_first_line(peer_args);
    if (modem.pid < 0 || modem.first_line.empty()) {
        o.trouble = modem.pid < 0 ? modem.trouble : "the modem gave no device";
        flxtest::end_child(modem.pid);
        ::rmdir(dir.c_str());
        return o;
    }
    const std::string& device = modem.first_line;
    std::vector<std::string> env{"FLX_COM2=" + device, "FLX_NO_TERMINAL=1", "FLX_WALL_LIMIT=90"};
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("FLX_", 0) != 0) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string rate = "/b=" + std::to_string(d.rate);
    std::vector<std::string> flx_args{flx, "/p", "/q", rate};
    std::vector<char*> flx_argv;
    for (auto& a : flx_args) flx_argv.push_back(a.data());
    flx_argv.push_back(nullptr);
    int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t run = ::fork();
    if (run == 0) {
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        ::execve(flx_argv[0], flx_argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_fd);
    ::close(out_fd);
    o.exit_code = wait_for(run, 120);
    flxtest::end_child(modem.pid);
    std::ifstream in(report);
    std::map<std::string, std::string> fields =
        flxtest::read_key_values({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    o.flash = fields["modem_flash"];
    o.modem_note = fields["modem_note_1"];
    std::ifstream text(out);
    o.out.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    ::unlink(report.c_str());
    ::unlink(out.c_str());
    ::rmdir(dir.c_str());
    return o;
}

std::vector<std::string> check_pty(const pty_draw& d, const pty_outcome& o) {
    std::vector<std::string> wrong;
    if (!o.trouble.empty()) return {"could not run: " + o.trouble};
    if (o.exit_code < 0) wrong.push_back("did not end by itself within 120 s");
    if (o.exit_code == 0 && o.flash != "equal") wrong.push_back("exit 0 over a flash that is " + o.flash);
    // A pseudo-terminal hands bytes on through the kernel's own work queue,
    // which a loaded machine (the tests run many at once) can hold back:
    // the modem then reads, and answers, later than the line's rate says.
    // An early verdict must end 32 where it came at least 1 ms before the
    // stream's end; closer, the host's latency may decide (the benchmark
    // bench_early_verdict counts those on an idle machine).
    nanos_t frame = 10'000'000'000 / d.rate;
    bool surely_early = d.before_end * frame >= 1'000'000;
    if (d.fault == "verdict-early" && surely_early && o.exit_code != 32)
        wrong.push_back("an early verdict ended " + std::to_string(o.exit_code) + ", not 32");
    if (d.fault == "none" && o.exit_code != 0) wrong.push_back("a good modem ended " + std::to_string(o.exit_code));
    return wrong;
}

void run_all_pty(const std::vector<pty_draw>& draws, int jobs, const std::string& flx, const std::string& peer,
                 const std::function<void(std::size_t, const pty_outcome&)>& done) {
    std::mutex m;
    std::size_t next = 0;
    std::vector<std::thread> workers;
    for (int j = 0; j < std::max(1, jobs); ++j) {
        workers.emplace_back([&] {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (next >= draws.size()) return;
                    i = next++;
                }
                pty_outcome o = run_pty(draws[i], flx, peer);
                std::lock_guard<std::mutex> lock(m);
                done(i, o);
            }
        });
    }
    for (auto& w : workers) w.join();
}

}  // namespace harden
