// flx_cut_sweep: a clean download is run once and its steps listed (every
// character each way, every wait between them, the stages); then the
// download is run again once per step, and at points spread over each
// stream, with the line cut there, with the modem restarting there, and with
// the one character there lost. Every run must end by itself within its
// bound, with a failure status or over a flash that holds the image, and
// hand the machine back in full. Prints a table by kind of cut point.
//
//   flx_cut_sweep [--points N] [--sample N] [--rate BPS] [--jobs N] [--steps] [--show K]
//
// --points: points per stream (1000 by default); --sample: at most this many
// points of each kind, spread over it (every one by default); --steps: list the clean
// run's steps and the cut points; --show K: run cut point K (in the order
// --steps lists them, each in all three modes) and print what it did.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drivers/flow_control.h"
#include "harness.h"
#include "payload/payload.h"

using namespace harden;

namespace {

const char* config_text = "ATZ\r\nAT&F\r\n";

enum class mode { cut, reset, lose };
const char* mode_name(mode m) { return m == mode::cut ? "cut" : m == mode::reset ? "reset" : "lose"; }

struct cut_point {
    std::string kind;   // the step it falls in: "handshake 1 bytes", "loader stream", ...
    nanos at;           // where the cut or restart happens
    std::int64_t to_modem = -1, to_pc = -1;  // the character lost, in its direction
    std::string what;   // one line for --steps
};

plan base_plan(std::uint32_t rate) {
    plan p;
    p.args = {"/q", "/b=" + std::to_string(rate)};
    p.config = config_text;
    return p;
}

// The phases of a clean run, found from the characters to the modem: the
// probe, sync and stage entry of each handshake, then its stream.
struct phases {
    std::vector<std::pair<nanos, std::string>> starts;  // phase name from this time on
    std::string at(nanos t) const {
        std::string name = "start";
        for (const auto& [from, n] : starts) {
            if (t >= from) name = n;
        }
        return name;
    }
};

phases find_phases(const std::vector<wire_event>& trace) {
    phases ph;
    std::vector<const wire_event*> out, in;
    for (const auto& e : trace) (e.to_modem ? out : in).push_back(&e);
    std::size_t loader_first = 14, loader_last = loader_first + loader_length - 1;
    std::size_t code_length = 0;
    for (uint16_t k = 0; k < code_chunk_count; ++k) code_length += code_chunks.lengths[k];
    std::size_t code_first = loader_last + 1 + 14, code_last = code_first + code_length - 1;
    auto time_of = [&](std::size_t i) { return i < out.size() ? out[i]->start : trace.back().start + 1; };
    // The verdict is the first character to the PC that is not XON or XOFF
    // after the stream's last byte.
    auto verdict_after = [&](nanos t) {
        for (const auto* e : in) {
            if (e->start > t && e->value != ASCII_XON && e->value != ASCII_XOFF) return e->start;
        }
        return t;
    };
    ph.starts = {
        {0, "handshake 1"},
        {time_of(13) + 1, "erase 1"},
        {time_of(loader_first), "loader stream"},
        {time_of(loader_last) + 1, "loader verdict"},
        {verdict_after(time_of(loader_last)) + 1, "reset wait"},
        {time_of(loader_last + 1), "handshake 2"},
        {time_of(loader_last + 14) + 1, "erase 2"},
        {time_of(code_first), "code stream"},
        {time_of(code_last) + 1, "code verdict"},
        {verdict_after(time_of(code_last)) + 1, "configuration file"},
    };
    return ph;
}

std::vector<cut_point> find_points(const std::vector<wire_event>& trace, const phases& ph, int per_stream) {
    std::vector<cut_point> points;
    std::int64_t n_out = 0, n_in = 0;
    std::map<std::string, std::vector<cut_point>> stream_chars;
    char buf[160];
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const wire_event& e = trace[i];
        std::string phase = ph.at(e.start);
        bool stream = phase.find("stream") != std::string::npos;
        cut_point c;
        c.at = e.start;
        (e.to_modem ? c.to_modem : c.to_pc) = e.to_modem ? n_out : n_in;
        std::snprintf(buf, sizeof buf, "%12.6f s  %s %02X at %u", static_cast<double>(e.start) / 1e9,
                      e.to_modem ? "PC -> modem" : "modem -> PC", e.value, e.bit_rate);
        c.what = buf;
        if (stream) {
            if (e.to_modem) {
                c.kind = phase;
                stream_chars[phase].push_back(c);
            }
        } else {
            c.kind = phase + " bytes";
            points.push_back(c);
        }
        if (e.to_modem) ++n_out;
        else ++n_in;
        // A wait: a pause of more than 2 ms before the next character.
        if (i + 1 < trace.size()) {
            nanos gap = trace[i + 1].start - e.start;
            std::string next_phase = ph.at(trace[i + 1].start);
            if (gap > 2'000'000 && next_phase.find("stream") == std::string::npos) {
                cut_point w;
                w.at = e.start + gap / 2;
                // Lost in the wait: the character that ends it.
                (trace[i + 1].to_modem ? w.to_modem : w.to_pc) = trace[i + 1].to_modem ? n_out : n_in;
                w.kind = ph.at(w.at) + " waits";
                std::snprintf(buf, sizeof buf, "%12.6f s  wait of %.1f ms", static_cast<double>(w.at) / 1e9,
                              static_cast<double>(gap) / 1e6);
                w.what = buf;
                points.push_back(w);
            }
        }
    }
    for (auto& [phase, chars] : stream_chars) {
        int n = std::min<int>(per_stream, static_cast<int>(chars.size()));
        for (int k = 0; k < n; ++k) {
            // Spread evenly from the first character to the last.
            std::size_t i = n == 1 ? 0 : static_cast<std::size_t>(static_cast<double>(k) * (chars.size() - 1) / (n - 1));
            points.push_back(chars[i]);
        }
    }
    std::stable_sort(points.begin(), points.end(), [](const cut_point& a, const cut_point& b) { return a.at < b.at; });
    return points;
}

// At most `n` points of each kind, spread evenly over it.
std::vector<cut_point> sample_points(const std::vector<cut_point>& points, int n) {
    std::map<std::string, std::vector<std::size_t>> by_kind;
    for (std::size_t i = 0; i < points.size(); ++i) by_kind[points[i].kind].push_back(i);
    std::vector<bool> keep(points.size(), false);
    for (const auto& [kind, list] : by_kind) {
        std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(n), list.size());
        for (std::size_t k = 0; k < m; ++k) keep[list[m == 1 ? 0 : k * (list.size() - 1) / (m - 1)]] = true;
    }
    std::vector<cut_point> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (keep[i]) out.push_back(points[i]);
    }
    return out;
}

plan plan_for(const plan& base, const cut_point& c, mode m, nanos clean_end) {
    plan p = base;
    if (m == mode::cut) p.cut_at = c.at;
    if (m == mode::reset) p.reset_at = c.at;
    if (m == mode::lose) {
        p.lose_to_modem = c.to_modem;
        p.lose_to_pc = c.to_pc;
    }
    // After the fault the run meets at most the longest limits one after
    // another: the erase (2184 ticks) after a first status byte, the reset
    // wait and a handshake window, a status byte and a verdict.
    nanos after = ticks(2184 + 180 + 23 + 180 + 108 + 12);
    p.bound = std::max(clean_end + ticks(200), c.at + after);
    return p;
}

struct row {
    int runs = 0;
    std::map<std::string, int> outcomes;
    nanos longest = 0;        // virtual time of the longest run
    nanos longest_after = 0;  // the most virtual time from the fault to the end
    int violations = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int per_stream = 1000;
    int sample = 0;
    std::uint32_t rate = 115200;
    int jobs = default_jobs();
    bool list_steps = false;
    long show = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::atol(argv[++i]) : 0; };
        if (a == "--points") per_stream = static_cast<int>(value());
        else if (a == "--sample") sample = static_cast<int>(value());
        else if (a == "--rate") rate = static_cast<std::uint32_t>(value());
        else if (a == "--jobs") jobs = static_cast<int>(value());
        else if (a == "--steps") list_steps = true;
        else if (a == "--show") show = value();
        else {
            std::fprintf(stderr, "usage: flx_cut_sweep [--points N] [--sample N] [--rate BPS] [--jobs N] [--steps] [--show K]\n");
            return 2;
        }
    }
    auto wall0 = std::chrono::steady_clock::now();
    plan base = base_plan(rate);
    plan clean = base;
    clean.trace = true;
    outcome c = run(clean);
    auto problems = check_outcome(clean, c);
    if (c.exit_code != 0 || !problems.empty()) {
        std::printf("the clean run failed: %s\n", outcome_name(c).c_str());
        for (const auto& s : problems) std::printf("  %s\n", s.c_str());
        return 1;
    }
    phases ph = find_phases(c.trace);
    std::vector<cut_point> points = find_points(c.trace, ph, per_stream);
    if (sample > 0) points = sample_points(points, sample);
    std::printf("clean run at %u bps: %zu characters to the modem, %zu to the PC, %.3f virtual s\n", rate,
                static_cast<std::size_t>(std::count_if(c.trace.begin(), c.trace.end(), [](auto& e) { return e.to_modem; })),
                static_cast<std::size_t>(std::count_if(c.trace.begin(), c.trace.end(), [](auto& e) { return !e.to_modem; })),
                static_cast<double>(c.virtual_ns) / 1e9);
    if (list_steps) {
        for (const auto& [from, name] : ph.starts) std::printf("%12.6f s  -- %s\n", static_cast<double>(from) / 1e9, name.c_str());
        for (std::size_t k = 0; k < points.size(); ++k) {
            std::printf("point %5zu  %-22s %s\n", k, points[k].kind.c_str(), points[k].what.c_str());
        }
    }

    std::vector<plan> plans;
    std::vector<std::pair<std::size_t, mode>> which;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (show >= 0 && static_cast<long>(k) != show) continue;
        for (mode m : {mode::cut, mode::reset, mode::lose}) {
            plans.push_back(plan_for(base, points[k], m, c.virtual_ns));
            which.push_back({k, m});
        }
    }
    std::map<std::pair<std::string, std::string>, row> rows;
    std::vector<std::string> order;
    for (const auto& p : points) {
        if (std::find(order.begin(), order.end(), p.kind) == order.end()) order.push_back(p.kind);
    }
    int violations = 0;
    run_all(plans, jobs, [&](std::size_t i, const outcome& o) {
        const cut_point& cp = points[which[i].first];
        row& r = rows[{cp.kind, mode_name(which[i].second)}];
        ++r.runs;
        ++r.outcomes[outcome_name(o)];
        r.longest = std::max(r.longest, o.virtual_ns);
        r.longest_after = std::max(r.longest_after, o.virtual_ns - cp.at);
        auto v = check_outcome(plans[i], o);
        if (show >= 0) {
            std::printf("\npoint %zu %s, %s: %s at %.6f s\n%s\n", which[i].first, cp.what.c_str(),
                        mode_name(which[i].second), outcome_name(o).c_str(), static_cast<double>(o.virtual_ns) / 1e9,
                        o.modem_report.c_str());
        }
        if (!v.empty()) {
            ++r.violations;
            ++violations;
            std::printf("VIOLATION at point %zu (%s, %s: %s):\n", which[i].first, cp.kind.c_str(),
                        mode_name(which[i].second), cp.what.c_str());
            for (const auto& s : v) std::printf("  %s\n", s.c_str());
        }
    });
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    std::printf("\n%-22s %-5s %5s  %-44s %9s %9s %s\n", "cut point kind", "mode", "runs", "outcomes",
                "longest s", "after s", "violations");
    int total = 0;
    nanos longest = 0;
    for (const auto& kind : order) {
        for (const char* m : {"cut", "reset", "lose"}) {
            auto it = rows.find({kind, m});
            if (it == rows.end()) continue;
            const row& r = it->second;
            std::string outs;
            for (const auto& [name, n] : r.outcomes) {
                if (!outs.empty()) outs += ", ";
                outs += (name.rfind("exit ", 0) == 0 ? name.substr(5) : name) + " x" + std::to_string(n);
            }
            std::printf("%-22s %-5s %5d  %-44s %9.3f %9.3f %d\n", kind.c_str(), m, r.runs, outs.c_str(),
                        static_cast<double>(r.longest) / 1e9, static_cast<double>(r.longest_after) / 1e9, r.violations);
            total += r.runs;
            longest = std::max(longest, r.longest);
        }
    }
    std::printf("\n%d runs (%zu cut points x 3 modes), %d violations; longest run %.3f virtual s; %.1f s wall on %d jobs, "
                "%.0f processor s\n",
                total, points.size(), violations, static_cast<double>(longest) / 1e9, wall, jobs, children_cpu_seconds());
    std::printf("outcomes: 'exit N' is the program's exit code (its final status); 'after s' is the most virtual time "
                "from the fault to the end of the run\n");
    return violations == 0 ? 0 : 1;
}
