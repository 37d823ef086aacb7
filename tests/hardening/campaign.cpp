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
//   flx_campaign --one SEED                            one run, told in full
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "modem.h"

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
};

constexpr double tick_s = 65536.0 / 1193182.0;

// Virtual seconds a clean download takes at `rate` (the streams at the
// slower of the line and the modem's writer, and the fixed waits).
double expected_seconds(std::uint32_t rate) {
    double bytes = 6187 + 319998;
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
        int limit = scope == "loader" ? 6000 : 300000;
        set.push_back("fault_after=" + std::to_string(std::uniform_int_distribution<int>(1, limit)(g)));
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
            in.bytes = {0x13};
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

}  // namespace

int main(int argc, char** argv) {
    long runs = 1000;
    std::uint64_t seed = 1;
    int jobs = default_jobs();
    bool one = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 0) : 0ull; };
        if (a == "--runs") runs = static_cast<long>(value());
        else if (a == "--seed") seed = value();
        else if (a == "--jobs") jobs = static_cast<int>(value());
        else if (a == "--one") {
            seed = value();
            one = true;
        } else {
            std::fprintf(stderr, "usage: flx_campaign [--runs N] [--seed S] [--jobs N] | --one SEED\n");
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
    std::vector<drawn> draws;
    std::vector<plan> plans;
    std::vector<std::uint64_t> seeds;
    for (long r = 0; r < runs; ++r) {
        seeds.push_back(splitmix(seed * 0x100000001B3ull + static_cast<std::uint64_t>(r)));
        draws.push_back(draw(seeds.back()));
        plans.push_back(draws.back().p);
    }
    std::map<std::string, row> by_fault, by_line;
    int violations = 0, lies = 0;
    double virtual_total = 0;
    run_all(plans, jobs, [&](std::size_t i, const outcome& o) {
        auto v = check_outcome(plans[i], o);
        bool lie = trusted_lie(o);
        virtual_total += o.virtual_ns / 1e9;
        for (row* r : {&by_fault[draws[i].modem_fault], &by_line[draws[i].line_fault]}) {
            ++r->runs;
            ++r->outcomes[outcome_name(o)];
            r->lies += lie;
            r->violations += !v.empty();
        }
        lies += lie;
        if (!v.empty()) {
            ++violations;
            std::printf("VIOLATION in run %zu, seed 0x%016" PRIx64 " (flx_campaign --one 0x%016" PRIx64 "):\n%s", i,
                        seeds[i], seeds[i], draws[i].told.c_str());
            for (const auto& s : v) std::printf("  %s\n", s.c_str());
        }
    });
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    print_table("modem fault", by_fault);
    print_table("line fault", by_line);
    std::printf("\n%ld runs from seed %" PRIu64 ", %d violations, %d runs where the modem said 20 over a flash that "
                "differs (counted apart); %.0f virtual s in all; %.1f s wall on %d jobs, %.1f s per 1,000 runs "
                "(%.0f processor s per 1,000)\n",
                runs, seed, violations, lies, virtual_total, wall, jobs, runs ? wall * 1000 / runs : 0,
                runs ? children_cpu_seconds() * 1000 / runs : 0);
    return violations == 0 ? 0 : 1;
}
