// flx_campaign: whole downloads on the emulated PC, each with misbehaviours
// drawn from its own seed: one of the simulated modem's faults, line faults
// (characters dropped, noise, a wrong bit rate, an XOFF that stays, the
// modem restarting, the line cut), a modem setting placed just before or
// just after one of the program's time limits, no serial card where the
// program looks, and random options, keys and configuration files. Each run
// is checked as harness.h says. Prints outcome tables by modem fault and by
// line fault; exits 1 on any violation, naming the seed that shows it.
//
//   flx_campaign [--runs N] [--seed S] [--jobs N]      a campaign
//   flx_campaign --small [--full-share N] ...          the same, most runs on
//                                                      the small images
//   flx_campaign --one SEED                            one run, told in full
//   ... --pty-share N [--pty-only]                     one run in N (drawn from
//                                                      its seed) on a real line;
//                                                      only those with --pty-only
//
// --pty-share hands one run in N to a real line in real time (pty_runs.h):
// flx_small against the small images' modem behind a pseudo-terminal read at
// the line's rate, a stream fault in the last 16 bytes of a stream.
// --small hands every run but one in N (20; drawn from each run's seed) to
// flx_campaign_small, the same program built on the small images, which
// finish a download in milliseconds; the others keep the full images, whose
// streams are long enough for the modem's own flow control and for faults
// deep in 320 KB. A run's draws follow the images its program carries, so a
// violation names the program that replays it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "drivers/flow_control.h"
#include "harness.h"
#include "pty_runs.h"
#include "ihex.h"
#include "modem.h"
#include "payload/payload.h"

#ifndef FLX_CAMPAIGN_NAME
#define FLX_CAMPAIGN_NAME "flx_campaign"
#endif

using namespace harden;

namespace {

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct drawn {
    plan p;
    std::string modem_fault;  // row of the first table
    std::string line_fault;   // row of the second
    std::string told;         // the whole draw, for --one and violations
    std::int64_t fault_after = -1;  // where a stream fault acts, when one was drawn
    bool in_loader = false;         //   counted in the loader's stream (else the code's)
};

constexpr double tick_s = 65536.0 / 1193182.0;

// The lengths of the two streams as the program carries them.
std::uint32_t loader_stream() { return loader_length; }
std::uint32_t code_stream() {
    std::uint32_t n = 0;
    for (uint16_t k = 0; k < code_chunk_count; ++k) n += code_chunks.lengths[k];
    return n;
}

// The data bytes of a record stream (those of its data records): bad-crc
// and lie count `fault_after` in these, the other stream faults in every
// byte of the stream.
std::uint32_t data_bytes(const std::vector<std::uint8_t>& raw) {
    ihex::raw_reader reader;
    std::uint32_t n = 0;
    for (std::uint8_t b : raw) {
        if (reader.feed(b) == ihex::raw_reader::result::record && reader.last().type == ihex::type_data)
            n += static_cast<std::uint32_t>(reader.last().data.size());
    }
    return n;
}
std::uint32_t loader_data() {
    static const std::uint32_t n = data_bytes(std::vector<std::uint8_t>(loader_image, loader_image + loader_length));
    return n;
}
std::uint32_t code_data() {
    static const std::uint32_t n = [] {
        std::vector<std::uint8_t> raw;
        for (uint16_t k = 0; k < code_chunk_count; ++k)
            raw.insert(raw.end(), code_chunks.starts[k], code_chunks.starts[k] + code_chunks.lengths[k]);
        return data_bytes(raw);
    }();
    return n;
}
bool counts_data_bytes(const std::string& fault) { return fault == "bad-crc" || fault == "lie"; }

// Where a stream fault acts in a stream of `length` bytes: anywhere in it,
// and one draw in four among its last eight bytes, where a fault meets the
// end of the stream and the verdict wait.
template <typename Rng>
std::uint32_t fault_point(Rng& g, std::uint32_t length) {
    if (std::uniform_int_distribution<int>(0, 3)(g) == 0) {
        std::uint32_t back = std::uniform_int_distribution<std::uint32_t>(0, std::min<std::uint32_t>(7, length - 1))(g);
        return length - back;
    }
    return std::uniform_int_distribution<std::uint32_t>(1, length)(g);
}

// Virtual seconds a clean download takes at `rate` (the streams at the
// slower of the line and the modem's writer, and the fixed waits).
double expected_seconds(std::uint32_t rate) {
    double bytes = loader_stream() + code_stream();
    double per_byte = std::max(10.0 / rate, 1.0 / 10100.0);
    return bytes * per_byte + 12 * tick_s + 2 * 40 * tick_s + 23 * tick_s;
}

drawn draw(std::uint64_t seed) {
    std::mt19937_64 g(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; };
    auto pick = [&](auto& list) -> auto& { return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(g)]; };
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
    drawn d;
    plan& p = d.p;
    std::string& t = d.told;

    // Bit rate: mostly the fast ones, which cost the least.
    const std::uint32_t rates[] = {115200, 115200, 115200, 115200, 115200, 115200, 57600, 57600, 57600, 38400, 19200, 9600};
    std::uint32_t rate = pick(rates);
    // Options and keys.
    p.args.push_back("/b=" + std::to_string(rate));
    int style = std::uniform_int_distribution<int>(0, 9)(g);
    if (style <= 5) {
        p.args.push_back("/q");
    } else if (style == 6) {
        p.args.push_back("/p");
    } else {
        const char* answers[] = {"y", "Y", "\x1by", "\r\x03y", "n", "xyz"};
        p.keys = pick(answers);
    }
    if (chance(0.06)) {
        const char* odd[] = {"/c=1", "/c=3", "/c=4", "/a=3E8", "/a=2F8", "/i=5", "/i=7", "/i=2", "/c=2",
                             "/x", "/b=2400", "/a=0x2F8", "/i", "/c=9", "/nv", "/?", "-q"};
        std::string o = pick(odd);
        p.args.insert(p.args.begin() + static_cast<long>(std::uniform_int_distribution<std::size_t>(0, p.args.size())(g)), o);
    }
    // A configuration file.
    if (chance(0.4)) {
        const char* lines[] = {"ATZ\r\n", "AT&F\n", "\r\n", "ats0=1\r\n", "HELLO\n", "AT\x00Z\n",
                               "ATDT5551234\r\n", "AT\x1a", "ATE0", "\t AT \r\n",
                               "AT+0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789\n"};
        std::string cfg;
        int n = std::uniform_int_distribution<int>(0, 4)(g);
        for (int i = 0; i < n; ++i) {
            std::string l = pick(lines);
            if (l == "AT") l = std::string("AT\x00Z\n", 5);
            cfg += l;
        }
        p.config = cfg;
    }

    double span = expected_seconds(rate);
    auto some_time = [&] { return static_cast<nanos>(uniform(0.5, span) * 1e9); };

    // A fault of the simulated modem.
    std::vector<std::string> faults;
    for (const auto& f : sim::fault_list()) faults.push_back(f.name);
    d.modem_fault = "none";
    std::vector<std::string> set;
    if (chance(0.6)) {
        d.modem_fault = pick(faults);
        p.fault = d.modem_fault;
        const char* scopes[] = {"both", "loader", "code"};
        std::string scope = pick(scopes);
        set.push_back("fault_in=" + scope);
        // Over the stream the fault acts in, in what the fault counts (bad-crc
        // and lie: its data bytes); "both" counts in each stage, so either
        // stream's length is drawn over.
        bool loader = scope == "loader" || (scope == "both" && chance(0.5));
        const bool data = counts_data_bytes(d.modem_fault);
        d.fault_after = fault_point(g, loader ? (data ? loader_data() : loader_stream())
                                              : (data ? code_data() : code_stream()));
        d.in_loader = loader;
        set.push_back("fault_after=" + std::to_string(d.fault_after));
    }
    // A line fault, or a modem setting at the edge of one of the program's
    // limits.
    int kind = std::uniform_int_distribution<int>(0, 10)(g);
    char buf[200];
    switch (kind) {
        case 0: d.line_fault = "none"; break;
        case 1: {
            d.line_fault = "drops";
            p.drop_from = some_time();
            p.drop_to = p.drop_from + static_cast<nanos>(uniform(0.01, 3) * 1e9);
            p.drop_chance = uniform(0.001, 0.2);
            p.drop_seed = g();
            std::snprintf(buf, sizeof buf, "drops from %.6f to %.6f s, chance %.4f", p.drop_from / 1e9, p.drop_to / 1e9,
                          p.drop_chance);
            t += std::string(buf) + "\n";
            break;
        }
        case 2: {
            d.line_fault = "noise";
            int n = std::uniform_int_distribution<int>(1, 6)(g);
            injection in;
            in.at = some_time();
            const std::uint32_t noise_rates[] = {rate, rate, 9600, 19200};
            in.bit_rate = pick(noise_rates);
            for (int i = 0; i < n; ++i) in.bytes.push_back(static_cast<std::uint8_t>(g()));
            p.injections.push_back(in);
            std::snprintf(buf, sizeof buf, "noise of %d bytes at %.6f s, %u bps:", n, in.at / 1e9, in.bit_rate);
            t += buf;
            for (auto b : in.bytes) {
                std::snprintf(buf, sizeof buf, " %02X", b);
                t += buf;
            }
            t += "\n";
            break;
        }
        case 3: {
            d.line_fault = "bit-rate mismatch";
            p.misrate_from = some_time();
            p.misrate_to = p.misrate_from + static_cast<nanos>(uniform(0.001, 2) * 1e9);
            const std::uint32_t wrong[] = {9600, 19200, 38400, 57600, 115200, 14400, 110000};
            p.misrate = pick(wrong);
            if (p.misrate == rate) p.misrate = rate == 9600 ? 19200 : 9600;
            std::snprintf(buf, sizeof buf, "modem's characters at %u bps from %.6f to %.6f s", p.misrate,
                          p.misrate_from / 1e9, p.misrate_to / 1e9);
            t += std::string(buf) + "\n";
            break;
        }
        case 4: {
            d.line_fault = "held XOFF";
            injection in;
            in.at = some_time();
            in.bit_rate = rate;
            in.bytes = {ASCII_XOFF};
            p.injections.push_back(in);
            std::snprintf(buf, sizeof buf, "an XOFF at %.6f s and never an XON", in.at / 1e9);
            t += std::string(buf) + "\n";
            break;
        }
        case 5: {
            d.line_fault = "modem reset";
            p.reset_at = some_time();
            std::snprintf(buf, sizeof buf, "the modem restarts at %.6f s", p.reset_at / 1e9);
            t += std::string(buf) + "\n";
            break;
        }
        case 6: {
            d.line_fault = "line cut";
            p.cut_at = some_time();
            std::snprintf(buf, sizeof buf, "the line is cut at %.6f s", p.cut_at / 1e9);
            t += std::string(buf) + "\n";
            break;
        }
        case 7: {
            d.line_fault = "no UART";
            p.com2 = false;
            t += "no serial card at 0x2F8\n";
            break;
        }
        default: {
            // Modem timing just before or just after a limit of the program:
            // the side is drawn, the distance is a small fraction of a tick.
            d.line_fault = "edge delay";
            struct edge { const char* setting; double at; };
            const edge edges[] = {
                {"verdict_delay", 107}, {"erase_time", 2183}, {"echo_delay", 2}, {"reset_time", 13},
                {"status_delay", 179}, {"command_ready", 36}, {"reply_delay", 9}, {"gap_limit", 178},
            };
            const edge& e = pick(edges);
            double side = chance(0.5) ? -1 : 1;
            double v = e.at + side * uniform(0.01, 1.5);
            std::snprintf(buf, sizeof buf, "%s=%.3f", e.setting, v);
            set.push_back(buf);
            break;
        }
    }
    for (const auto& s : set) {
        if (!p.modem_set.empty()) p.modem_set += ",";
        p.modem_set += s;
    }
    // Bound: every limit of the program passed in full, once each, beside
    // the streams at their pace, and each configuration line's limit.
    int lines = p.config ? static_cast<int>(std::count(p.config->begin(), p.config->end(), '\n') + p.config->size() / 79 + 1) : 0;
    double limits_ticks = 12 + 2 * (180 + 180 + 2200) + 23 + 2 * 108 + 72 + 252 + lines * 200;
    p.bound = static_cast<nanos>((span * 1.5 + limits_ticks * tick_s + 30) * 1e9);

    std::string head = "args:";
    for (const auto& a : p.args) head += " " + a;
    head += "\nkeys: ";
    for (unsigned char c : p.keys) {
        std::snprintf(buf, sizeof buf, c < 0x20 ? "\\x%02X" : "%c", c);
        head += buf;
    }
    head += "\nnvk.cfg: ";
    if (!p.config) head += "none";
    for (unsigned char c : p.config.value_or("")) {
        std::snprintf(buf, sizeof buf, c < 0x20 || c > 0x7E ? "\\x%02X" : "%c", c);
        head += buf;
    }
    head += "\nmodem: " + p.fault + (p.modem_set.empty() ? "" : " " + p.modem_set) + "\nline: " + d.line_fault + "\n";
    t = head + t;
    return d;
}

struct row {
    int runs = 0;
    std::map<std::string, int> outcomes;
    int lies = 0;
    int violations = 0;
};

void print_table(const char* title, const std::map<std::string, row>& rows) {
    std::printf("\n%-20s %5s  %-60s %5s %s\n", title, "runs", "outcomes (exit code x runs)", "lies", "violations");
    for (const auto& [name, r] : rows) {
        std::string outs;
        for (const auto& [o, n] : r.outcomes) {
            if (!outs.empty()) outs += " ";
            outs += (o.rfind("exit ", 0) == 0 ? o.substr(5) : o) + "x" + std::to_string(n);
        }
        std::printf("%-20s %5d  %-60s %5d %d\n", name.c_str(), r.runs, outs.c_str(), r.lies, r.violations);
    }
}

// Whether run `index` of a --small campaign takes the full images: one in
// `share`, drawn from the run's seed apart from its other draws.
bool full_length(std::uint64_t run_seed, long share) {
    return share > 0 && splitmix(run_seed ^ 0x46554C4C4C454E47ull) % static_cast<std::uint64_t>(share) == 0;
}

// Whether run `index` goes to a real line (--pty-share): one in `share`.
bool on_pty(std::uint64_t run_seed, long share) {
    return share > 0 && splitmix(run_seed ^ 0x5054595348415245ull) % static_cast<std::uint64_t>(share) == 0;
}

// One run's line in the tables, as a --part process hands it to the
// campaign that started it (tab-separated).
struct result_row {
    std::string modem_fault, line_fault, outcome;
    int lie = 0, violation = 0;
};

struct tables {
    std::map<std::string, row> by_fault, by_line;
    long runs = 0;
    int violations = 0, lies = 0;
    double virtual_total = 0;
    void add(const result_row& r) {
        for (row* t : {&by_fault[r.modem_fault], &by_line[r.line_fault]}) {
            ++t->runs;
            ++t->outcomes[r.outcome];
            t->lies += r.lie;
            t->violations += r.violation;
        }
        ++runs;
        lies += r.lie;
        violations += r.violation;
    }
};

// The directory this program lies in, where its sibling on the other images is.
std::string own_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

constexpr const char* program_name = FLX_CAMPAIGN_NAME;

// --check-draws: where `n` campaign draws put a stream fault. Each must lie
// within what its fault counts (its stream as carried, or the stream's data
// bytes for bad-crc and lie), and the last eight of those must be drawn
// often (at least one draw in eight of each kind lands there).
int check_draws(long n, std::uint64_t seed) {
    long drawn_in[4] = {}, tail[4] = {}, past = 0;
    std::int64_t longest[4] = {};
    const std::uint32_t lengths[4] = {loader_stream(), code_stream(), loader_data(), code_data()};
    for (long r = 0; r < n; ++r) {
        drawn d = draw(splitmix(seed * 0x100000001B3ull + static_cast<std::uint64_t>(r)));
        if (d.fault_after < 0) continue;
        int k = (d.in_loader ? 0 : 1) + (counts_data_bytes(d.modem_fault) ? 2 : 0);
        std::int64_t length = lengths[k];
        ++drawn_in[k];
        if (d.fault_after < 1 || d.fault_after > length) ++past;
        if (d.fault_after > length - 8 && d.fault_after <= length) ++tail[k];
        longest[k] = std::max(longest[k], d.fault_after);
    }
    bool ok = past == 0;
    for (int k = 0; k < 4; ++k) {
        std::printf("%s %s of %u bytes: %ld draws, %ld in its last 8 bytes, the latest at %" PRId64 "\n",
                    k % 2 ? "code" : "loader", k < 2 ? "stream" : "data (bad-crc, lie)", lengths[k], drawn_in[k],
                    tail[k], longest[k]);
        ok = ok && drawn_in[k] > 0 && tail[k] * 8 >= drawn_in[k];
    }
    if (past) std::printf("%ld draws outside their stream\n", past);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 1000;
    std::uint64_t seed = 1;
    int jobs = default_jobs();
    bool one = false, small = false;
    long share = 20;
    long pty_share = 0;
    bool pty_only = false;  // only the runs that go to a real line
    std::string part, rows_path;  // --part small|full: only those runs, their rows to --rows
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 0) : 0ull; };
        if (a == "--runs") runs = static_cast<long>(value());
        else if (a == "--seed") seed = value();
        else if (a == "--jobs") jobs = static_cast<int>(value());
        else if (a == "--small") small = true;
        else if (a == "--full-share") share = static_cast<long>(value());
        else if (a == "--pty-share") pty_share = static_cast<long>(value());
        else if (a == "--pty-only") pty_only = true;
        else if (a == "--part" && i + 1 < argc) part = argv[++i];
        else if (a == "--rows" && i + 1 < argc) rows_path = argv[++i];
        else if (a == "--check-draws") return check_draws(static_cast<long>(value()), seed);
        else if (a == "--one") {
            seed = value();
            one = true;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--seed S] [--jobs N] [--small [--full-share N]] | --one SEED\n",
                         program_name);
            return 2;
        }
    }
    if (one) {
        drawn d = draw(seed);
        outcome o = run(d.p);
        std::printf("run seed 0x%016" PRIx64 "\n%s\noutcome: %s at %.6f virtual s (bound %.3f s)\n", seed,
                    d.told.c_str(), outcome_name(o).c_str(), o.virtual_ns / 1e9, d.p.bound / 1e9);
        auto v = check_outcome(d.p, o);
        for (const auto& s : v) std::printf("VIOLATION: %s\n", s.c_str());
        std::printf("\nstandard output:\n%s\n%s", o.out.c_str(), o.modem_report.c_str());
        return v.empty() ? 0 : 1;
    }
    auto wall0 = std::chrono::steady_clock::now();
    auto seed_of = [&](long r) { return splitmix(seed * 0x100000001B3ull + static_cast<std::uint64_t>(r)); };
    tables t;

    // --small: the runs on the small images go to the sibling program, this
    // one keeps those that take the full images.
    if (small && !pty_only) {
        std::string rows = run_folder() + "/rows";
        std::string sibling = own_dir() + "/flx_campaign_small";
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string r = std::to_string(runs), sd = std::to_string(seed), j = std::to_string(jobs),
                        sh = std::to_string(share), ps = std::to_string(pty_share);
            ::execl(sibling.c_str(), sibling.c_str(), "--runs", r.c_str(), "--seed", sd.c_str(), "--jobs", j.c_str(),
                    "--full-share", sh.c_str(), "--pty-share", ps.c_str(), "--part", "small", "--rows", rows.c_str(),
                    static_cast<char*>(nullptr));
            std::fprintf(stderr, "flx_campaign: cannot run %s\n", sibling.c_str());
            std::_Exit(2);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            std::fprintf(stderr, "flx_campaign: %s failed\n", sibling.c_str());
            return 2;
        }
        std::ifstream in(rows);
        std::string line;
        while (std::getline(in, line)) {
            result_row r;
            std::vector<std::string> f;
            for (std::size_t at = 0;;) {
                std::size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            if (f.size() != 6) continue;
            r.modem_fault = f[0];
            r.line_fault = f[1];
            r.outcome = f[2];
            r.lie = std::atoi(f[3].c_str());
            r.violation = std::atoi(f[4].c_str());
            t.virtual_total += std::atof(f[5].c_str());
            t.add(r);
        }
        ::unlink(rows.c_str());
        ::rmdir(rows.substr(0, rows.rfind('/')).c_str());
        part = "full";
    }
    std::FILE* rows_out = rows_path.empty() ? nullptr : std::fopen(rows_path.c_str(), "w");
    long this_part = 0;
    // In batches, so that the process each run is forked from stays small.
    constexpr long batch = 2000;
    for (long first = 0; !pty_only && first < runs; first += batch) {
        std::vector<drawn> draws;
        std::vector<plan> plans;
        std::vector<std::uint64_t> seeds;
        std::vector<long> index;
        for (long r = first; r < std::min(runs, first + batch); ++r) {
            std::uint64_t s = seed_of(r);
            if (on_pty(s, pty_share)) continue;
            if (part == "small" && full_length(s, share)) continue;
            if (part == "full" && !full_length(s, share)) continue;
            seeds.push_back(s);
            index.push_back(r);
            draws.push_back(draw(s));
            plans.push_back(draws.back().p);
        }
        this_part += static_cast<long>(plans.size());
        run_all(plans, jobs, [&](std::size_t i, const outcome& o) {
            auto v = check_outcome(plans[i], o);
            result_row r{draws[i].modem_fault, draws[i].line_fault, outcome_name(o), trusted_lie(o), !v.empty()};
            if (rows_out) {
                std::fprintf(rows_out, "%s\t%s\t%s\t%d\t%d\t%.9f\n", r.modem_fault.c_str(), r.line_fault.c_str(),
                             r.outcome.c_str(), r.lie, r.violation, o.virtual_ns / 1e9);
            }
            t.virtual_total += o.virtual_ns / 1e9;
            t.add(r);
            if (!v.empty()) {
                std::printf("VIOLATION in run %ld, seed 0x%016" PRIx64 " (%s --one 0x%016" PRIx64 "):\n%s", index[i],
                            seeds[i], program_name, seeds[i], draws[i].told.c_str());
                for (const auto& s : v) std::printf("  %s\n", s.c_str());
                std::fflush(stdout);
            }
        });
    }
    if (rows_out) {
        std::fclose(rows_out);
        return t.violations == 0 ? 0 : 1;
    }
    long pty_runs = 0;
    if (pty_share > 0) {
        std::vector<pty_draw> draws;
        std::vector<long> index;
        for (long r = 0; r < runs; ++r) {
            if (!on_pty(seed_of(r), pty_share)) continue;
            draws.push_back(draw_pty(seed_of(r)));
            index.push_back(r);
        }
        pty_runs = static_cast<long>(draws.size());
        // Real time: the runs wait on the line, not on the processor.
        run_all_pty(draws, jobs, FLX_PTY_FLX_PATH, FLX_PTY_PEER_PATH, [&](std::size_t i, const pty_outcome& o) {
            auto v = check_pty(draws[i], o);
            std::string out = !o.trouble.empty()  ? "not run"
                              : o.exit_code < 0 ? "time-limit"
                                                : "exit " + std::to_string(o.exit_code);
            t.add(result_row{draws[i].fault, "pty: " + draws[i].fault, out, 0, !v.empty()});
            if (!v.empty()) {
                std::printf("VIOLATION in run %ld (seed 0x%016" PRIx64 "): %s\n", index[i], seed_of(index[i]),
                            draws[i].told.c_str());
                for (const auto& s : v) std::printf("  %s\n", s.c_str());
                std::printf("  it said:\n%s\n", o.out.c_str());
                std::fflush(stdout);
            }
        });
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    print_table("modem fault", t.by_fault);
    print_table("line fault", t.by_line);
    double cpu = children_cpu_seconds();
    if (pty_runs) std::printf("\n%ld of the runs on a pseudo-terminal in real time\n", pty_runs);
    if (pty_only) runs = pty_runs;  // the others were not run
    std::printf("\n%ld runs from seed %" PRIu64 "%s, %d violations, %d runs where the modem said 20 over a flash "
                "that differs (counted apart); %.0f virtual s in all; %.1f s wall on %d jobs, %.1f s per 1,000 runs "
                "(%.0f processor s per 1,000, %.0f runs a processor minute)\n",
                runs, seed, small ? (", " + std::to_string(this_part) + " of them on the full images").c_str() : "",
                t.violations, t.lies, t.virtual_total, wall, jobs, runs ? wall * 1000 / runs : 0,
                runs ? cpu * 1000 / runs : 0, cpu > 0 ? runs * 60 / cpu : 0);
    return t.violations == 0 ? 0 : 1;
}
