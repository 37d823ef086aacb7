/*
 * Runs the program on a simulated machine against a simulated modem or a scripted line, with a
 * plan's faults on the wire, and judges how it ended. In the usual path the parent makes a folder
 * and forks; the child writes the input files there, attaches a line to the UART and calls the
 * program's main. When DOS ends the program, the exit hook gathers the outcome and writes it to
 * the folder, where the parent reads it once the child is reaped. run_in_place does the same
 * without a fork and leaves the program by an exception. The machine belongs to the process, so
 * its state is recorded before a run and compared at exit, and an in-place run discards it at the
 * end.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "bios_dos/command_tail.h"
#include "pc/machine.h"
#include "modem.h"
#include "carried_images.h"
#include "payload/payload.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

namespace harden {

namespace {

// The wire between the UART and the simulated modem, with the plan's faults.
// Characters from the modem are passed on when their start bit begins, so a
// cut or a restart at a time takes exactly those that start from then on.
class fault_line : public host::line {
public:
    // The plan is held by reference and must outlive the line. The constructor starts the first
    // modem, so modems_ has a current one before any character is sent.
    fault_line(host::clock& clock, const plan& p, sim::settings s)
        : clock_(clock), p_(p), settings_(s), images_(sim::carried_images()), drops_(p.drop_seed) {
        start_modem();
        // A negative time means the fault is not asked for; the cut and the wrong-rate window use
        // the same convention.
        if (p.reset_at >= 0) clock_.schedule(p.reset_at, [this] { restart_modem(); });
        for (const injection& in : p.injections) {
            // Injected bytes go straight to to_pc, so they take no number in the modem's count and
            // a cut does not stop them. The first starts at in.at and each later one when the
            // frame before it ends.
            clock_.schedule(in.at, [this, in] {
                host::nanos t = clock_.now();
                for (std::uint8_t b : in.bytes) {
                    host::wire_char c{t, in.bit_rate, b, host::format_8n1};
                    sent_to_pc[b] = true;
                    to_pc(c);
                    t = host::end_of(c);
                }
            });
        }
    }

    void send(const host::wire_char& c) override {  // the UART starts a character
        // The number is taken before the loss tests, so a lost character still counts and an index
        // from a clean run's trace names the same position here. The first character is 0.
        std::int64_t index = to_modem_count_++;
        sent_to_modem = to_modem_count_;
        // lost() comes first, so a random draw is also made for the character that the index would
        // drop, and the later draws do not shift.
        if (lost(c.start) || index == p_.lose_to_modem) return;
        // The trace holds what got through; sent_to_modem also counts what was lost.
        if (p_.trace) trace.push_back({c.start, c.bit_rate, c.value, true});
        modems_.back()->send(c);
    }

    // The code flash as a power cycle keeps it: that of the last modem that
    // entered the code stage, else the first one's.
    std::string flash() const {
        // Searches from the newest modem back. A restart builds a new modem that is handed nothing
        // of the old one's flash, so if the second never entered the code stage, the first one's
        // flash is the answer, whether or not that one entered it.
        for (auto it = modems_.rbegin(); it != modems_.rend(); ++it) {
            sim::modem_report r = (*it)->report();
            if (r.last_stage(code_stage_code) || it + 1 == modems_.rend()) return r.flash;
        }
        return "none";
    }
    // Looks at every modem of the run, not just the last: a verdict of 20 given before a restart
    // may be the one the program believed.
    bool verdict_20_over_bad_flash() const {
        for (const auto& m : modems_) {
            sim::modem_report r = m->report();
            const sim::stage_record* st = r.last_stage(code_stage_code);
            if (st && st->verdict && *st->verdict == 20 && st->image != "equal") return true;
        }
        return false;
    }
    std::string report_text() const {
        std::string s;
        for (std::size_t i = 0; i < modems_.size(); ++i) {
            if (i) s += "modem_restarted\n";
            s += modems_[i]->report().text();
        }
        return s;
    }

    // The byte values put on the wire to the PC, as a set. check_outcome accepts any of them as an
    // exit code, since the program may pass on a status it received.
    bool sent_to_pc[256] = {};
    std::int64_t sent_to_modem = 0;
    std::vector<wire_event> trace;

private:
    void start_modem() {
        modems_.push_back(std::make_unique<sim::modem>(clock_, settings_, images_));
        // The generation is the number of modems so far. A character of modem 1 that is still due
        // when modem 2 starts finds a size of 2 instead of 1 and is dropped.
        std::size_t generation = modems_.size();
        modems_.back()->set_receiver([this, generation](const host::wire_char& c) {
            clock_.schedule(c.start, [this, generation, c] {
                if (generation == modems_.size()) from_modem(c);
            });
        });
    }
    void restart_modem() {
        // The old one is kept (its events may still be due) but speaks to nobody.
        modems_.back()->set_receiver([](const host::wire_char&) {});
        start_modem();
    }
    // Taken by value because the bit rate may be changed below. As in send, the number is taken
    // before the loss tests.
    void from_modem(host::wire_char c) {
        std::int64_t index = to_pc_count_++;
        if (lost(c.start) || index == p_.lose_to_pc) return;
        // The window includes its start and excludes its end. The value recorded next is the one
        // the modem sent, which may not be what the receiver makes of it at this rate.
        if (p_.misrate_from >= 0 && c.start >= p_.misrate_from && c.start < p_.misrate_to) c.bit_rate = p_.misrate;
        sent_to_pc[c.value] = true;
        to_pc(c);
    }
    void to_pc(const host::wire_char& c) {
        if (p_.trace) trace.push_back({c.start, c.bit_rate, c.value, false});
        deliver(c);
    }
    // The cut works in both directions and goes by the start bit: a character begun before cut_at
    // still arrives whole. Both directions draw from one seeded generator, and only inside the
    // drop window, so the same plan loses the same characters again.
    bool lost(host::nanos start) {
        if (p_.cut_at >= 0 && start >= p_.cut_at) return true;
        if (p_.drop_chance > 0 && start >= p_.drop_from && start < p_.drop_to) {
            return std::uniform_real_distribution<double>(0, 1)(drops_) < p_.drop_chance;
        }
        return false;
    }

    host::clock& clock_;
    const plan& p_;
    sim::settings settings_;
    sim::expected_images images_;
    // Oldest first; the last one is the modem now on the line.
    std::vector<std::unique_ptr<sim::modem>> modems_;
    std::int64_t to_modem_count_ = 0;
    std::int64_t to_pc_count_ = 0;
    std::mt19937_64 drops_;
};

// The user's bit rate that the command line asks for.
std::uint32_t rate_of(const std::vector<std::string>& args) {
    // The rate used when no argument sets one.
    std::uint32_t rate = 57600;
    for (const auto& a : args) {
        if (a.size() >= 5 && (a[1] == 'b' || a[1] == 'B') && a[2] == '=') {
            // The first two digits decide: "/b=115200" gives "11" and so 115200. The size test
            // above guarantees that both are there. An unknown pair leaves the rate as it was, and
            // a later argument overrides an earlier one.
            std::string k = a.substr(3, 2);
            if (k == "96") rate = 9600;
            if (k == "19") rate = 19200;
            if (k == "38") rate = 38400;
            if (k == "57") rate = 57600;
            if (k == "11") rate = 115200;
        }
    }
    return rate;
}

// What the child sends back: text lines, then the trace as raw records.
void write_outcome(const std::string& path, const outcome& o) {
    // Simple values are written as a key and the rest of a line. The program's output, the modem's
    // report and the trace may hold newlines, so each is preceded by its byte or record count.
    // read_outcome must know every key written here.
    std::ofstream f(path, std::ios::binary);
    f << "exit " << o.exit_code << "\nending " << o.ending << "\nvirtual_ns " << o.virtual_ns << "\nflash "
      << o.flash << "\nsent_to_modem " << o.sent_to_modem << "\nlie " << o.code_verdict_20_over_bad_flash << "\nunknown " << o.unknown_bytes << "\nsent ";
    for (int b = 0; b < 256; ++b) f << (o.sent_to_pc[b] ? '1' : '0');
    f << "\n";
    for (const auto& h : o.hand_back) f << "hand_back " << h << "\n";
    f << "out " << o.out.size() << "\n";
    f.write(o.out.data(), static_cast<std::streamsize>(o.out.size()));
    f << "\nmodem " << o.modem_report.size() << "\n";
    f.write(o.modem_report.data(), static_cast<std::streamsize>(o.modem_report.size()));
    f << "\ntrace " << o.trace.size() << "\n";
    f.write(reinterpret_cast<const char*>(o.trace.data()),
            static_cast<std::streamsize>(o.trace.size() * sizeof(wire_event)));
}

outcome read_outcome(const std::string& path) {
    outcome o;
    std::ifstream f(path, std::ios::binary);
    // The file is written in the exit hook, so without it the child died before DOS ended the
    // program.
    if (!f) {
        o.ending = "crash";
        return o;
    }
    std::string key;
    while (f >> key) {
        // Eats the single space after the key, so getline returns the value without it.
        f.get();
        if (key == "exit") f >> o.exit_code;
        else if (key == "ending") std::getline(f, o.ending);
        else if (key == "virtual_ns") f >> o.virtual_ns;
        else if (key == "flash") std::getline(f, o.flash);
        else if (key == "lie") f >> o.code_verdict_20_over_bad_flash;
        else if (key == "sent_to_modem") f >> o.sent_to_modem;
        else if (key == "unknown") f >> o.unknown_bytes;
        else if (key == "sent") {
            std::string bits;
            std::getline(f, bits);
            for (std::size_t b = 0; b < 256 && b < bits.size(); ++b) o.sent_to_pc[b] = bits[b] == '1';
        } else if (key == "hand_back") {
            std::string h;
            std::getline(f, h);
            o.hand_back.push_back(h);
        } else if (key == "out" || key == "modem") {
            std::size_t n = 0;
            f >> n;
            // Eats the newline after the count; without this the block would be read one byte
            // early and its last byte would be taken for the next key.
            f.get();
            std::string s(n, '\0');
            f.read(s.data(), static_cast<std::streamsize>(n));
            (key == "out" ? o.out : o.modem_report) = s;
        } else if (key == "trace") {
            std::size_t n = 0;
            f >> n;
            f.get();
            o.trace.resize(n);
            // Raw records are good enough because writer and reader are the same program, forked,
            // with the same layout of wire_event.
            f.read(reinterpret_cast<char*>(o.trace.data()), static_cast<std::streamsize>(n * sizeof(wire_event)));
        }
    }
    return o;
}

struct machine_state {
    far_handler vectors[256];
    std::uint8_t imr;
};

machine_state snapshot(const host::machine& m) {
    machine_state s{};
    for (int n = 0; n < 256; ++n) s.vectors[n] = m.vector(static_cast<std::uint8_t>(n));
    s.imr = m.pic.imr();
    return s;
}

// Returns one line for each thing the program left changed; an empty list means the machine came
// back in full.
std::vector<std::string> not_handed_back(const host::machine& m, const machine_state& before) {
    std::vector<std::string> v;
    char buf[160];
    for (int n = 0; n < 256; ++n) {
        if (n == 0x23) continue;  // break_handler stays until the process ends; DOS restores it
        far_handler a = before.vectors[n], b = m.vector(static_cast<std::uint8_t>(n));
        if (a.segment != b.segment || a.offset != b.offset) {
            std::snprintf(buf, sizeof buf, "vector %02X %04X:%04X, was %04X:%04X", n, b.segment, b.offset, a.segment,
                          a.offset);
            v.push_back(buf);
        }
    }
    if (m.pic.imr() != before.imr) {
        std::snprintf(buf, sizeof buf, "PIC mask %02X, was %02X", m.pic.imr(), before.imr);
        v.push_back(buf);
    }
    if (!m.interrupts_enabled()) v.push_back("interrupts left disabled");
    // The program ends with break checking on; a tail refused before the
    // program started leaves DOS's own setting, which is no fault.
    if (m.dos.break_check() != 1 && std::string(m.dos.ending()) != "refused") v.push_back("extended break checking left off");
    if (m.dos.open_files() != 0) v.push_back("a file left open");
    // The low four bits are the Shift, Ctrl and Alt keys held down. The upper four are the lock
    // and Insert states, which are no held keys.
    if (m.keyboard.shift_flags() & 0x0F) v.push_back("a shift key left held (40:17)");
    // The mask passes over bit 3, the Pause state, and keeps the bits of keys held down.
    if (m.keyboard.shift_flags_2() & 0xF7) v.push_back("a key left held (40:18)");
    if (m.keyboard.keyboard_flags_3() & 0x0C) v.push_back("a right Ctrl or Alt left held (40:96)");
    if (m.screen.cursor_hidden()) v.push_back("the cursor left hidden");
    for (const auto& f : m.faults) v.push_back("fault: " + f);
    return v;
}

}  // namespace

namespace {

// The program's run on this process's machine, wired for `p`. The lines it
// makes are its own; the machine is the process's (machine::get).
class program_run {
public:
    explicit program_run(const plan& p) : p_(p), m_(host::machine::get()) {
        host::machine& m = m_;
        m.dos.set_keys_from_stdin(true);
        m.dos.set_stdout_is_console(false);
        m.dos.set_stdout_fd(-1);
        if (!p.cost.empty()) {
            // A name that gives no model leaves the machine's own costs in place.
            if (auto model = host::cost_model::named(p.cost)) m.costs = *model;
        }
        // Without a limit of its own the plan gets its bound plus 10 virtual seconds. A run that
        // is only late can then still end by itself and be reported as past its bound, while one
        // that hangs is stopped.
        m.time_limit = p.time_limit > 0 ? p.time_limit : (p.bound > 0 ? p.bound + 10'000'000'000 : 0);
        // COM2 carries either the script or the simulated modem; without com2 no UART is added
        // here and the outcome's flash is "none".
        if (p.com2 && p.scripted) {
            host::uart& u = m.add_uart(0x2F8, 3);
            script_ = std::make_unique<script_line>(m.clock, p, rate_of(p.args));
            u.attach(*script_);
        } else if (p.com2) {
            std::optional<sim::fault> f = sim::parse_fault(p.fault);
            // Ends the process without a result file, so the parent reports a crash with exit code
            // 121, or 122 for bad modem settings below. In a run in place this ends the caller
            // too.
            if (!f) std::_Exit(121);
            sim::settings s = sim::settings::for_fault(*f);
            if (!p.modem_set.empty() && !s.assign(p.modem_set).empty()) std::_Exit(122);
            host::uart& u = m.add_uart(0x2F8, 3);
            line_ = std::make_unique<fault_line>(m.clock, p, s);
            u.attach(*line_);
        }
        // Taken last, after the UART is added and attached, so that the wiring does not show up as
        // a change by the program.
        before_ = snapshot(m);
    }

    // Runs the program to its end; `ended` gets the outcome as DOS ends it
    // (dos::exit), and the process ends after it unless it throws.
    [[noreturn]] void run(std::function<void(outcome&)> ended) {
        host::machine& m = m_;
        // Must be set before anything can end the program, including the refusal of a long tail
        // below.
        m.dos.on_exit = [this, ended](int code) {
            outcome o = outcome_at_exit(code);
            ended(o);
        };
        std::string tail = host::command_tail(p_.args);
        if (tail.size() > host::command_tail_limit) m.dos.exit(host::exit_refused, "refused");
        // The arguments are joined into a DOS command tail and split again, so the program sees
        // what such a tail yields and not the plan's own list.
        std::vector<std::string> args = host::split_command_tail(tail);
        std::vector<char*> argv{const_cast<char*>("FLX")};
        // The pointers lead into args, which must stay unchanged while the program runs.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The closing null pointer is not counted in argc.
        int code = flx_main(static_cast<int>(argv.size() - 1), argv.data());
        // A return from main ends through DOS as well, with the code cut to its low byte: 256
        // would become 0.
        dos_exit(static_cast<uint8_t>(code));
    }

private:
    // Works once per run, as it moves the trace out of the line.
    outcome outcome_at_exit(int code) {
        host::machine& m = m_;
        outcome o;
        o.exit_code = code;
        o.ending = m.dos.ending();
        o.virtual_ns = m.clock.now();
        o.hand_back = not_handed_back(m, before_);
        o.out = m.dos.stdout_bytes();
        // Noise and a wrong rate can reach the receiver as any byte at all.
        o.unknown_bytes = p_.misrate_from >= 0 || !p_.injections.empty();
        if (line_) {
            o.flash = line_->flash();
            o.code_verdict_20_over_bad_flash = line_->verdict_20_over_bad_flash();
            std::memcpy(o.sent_to_pc, line_->sent_to_pc, sizeof o.sent_to_pc);
            o.modem_report = line_->report_text();
            o.trace = std::move(line_->trace);
            o.sent_to_modem = line_->sent_to_modem;
        } else {
            o.flash = "none";
        }
        if (script_) {
            o.unknown_bytes = true;  // a script's characters at another rate arrive as anything
            std::memcpy(o.sent_to_pc, script_->sent_to_pc, sizeof o.sent_to_pc);
            o.trace = std::move(script_->trace);
            o.sent_to_modem = script_->sent_to_modem;
        }
        return o;
    }

    const plan& p_;
    host::machine& m_;
    std::unique_ptr<fault_line> line_;
    std::unique_ptr<script_line> script_;
    machine_state before_{};
};

// The files are closed at the end of each statement, so a caller that opens them next finds them
// complete. A plan without a configuration removes the old one, which matters when a folder is
// used again.
void write_files(const plan& p, const std::string& dir) {
    std::ofstream(dir + "/keys", std::ios::binary) << p.keys;
    if (p.config) std::ofstream(dir + "/nvk.cfg", std::ios::binary) << *p.config;
    else ::unlink((dir + "/nvk.cfg").c_str());
}

// The end of a run in place: thrown from dos::exit (its on_exit) up to
// run_in_place, past the program's frames, which hold nothing to undo.
struct ended_in_place {};

}  // namespace

void run_child(const plan& p, const std::string& dir) {
    std::string result = dir + "/result";
    // The program runs inside the folder, where write_files puts nvk.cfg.
    if (::chdir(dir.c_str()) != 0) std::_Exit(120);
    write_files(p, dir);
    int in = ::open((dir + "/keys").c_str(), O_RDONLY);
    // What the child prints here is read back by run_outcome as the output of a crashed run.
    int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    auto* run = new program_run(p);  // lives until the process ends
    run->run([&p, result](outcome& o) {
        // The result is written before at_exit is called, so it is already on disk whatever that
        // hook does.
        write_outcome(result, o);
        if (p.at_exit) p.at_exit();
    });
}

outcome run_in_place(const plan& p, const std::string& dir) {
    // An open descriptor, not a path, brings the caller back to its folder at the end.
    int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cwd < 0 || ::chdir(dir.c_str()) != 0) std::abort();
    write_files(p, dir);
    int in = ::open((dir + "/keys").c_str(), O_RDONLY | O_CLOEXEC);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Kept so that the caller's own stdin and stdout can be put back; stderr is not redirected in
    // this kind of run.
    int saved_in = ::dup(0), saved_out = ::dup(1);
    if (in < 0 || null < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0) std::abort();
    ::close(in);
    ::close(null);
    outcome result;
    {
        program_run run(p);
        try {
            run.run([&result](outcome& o) {
                // The outcome has to be moved out before the throw, as the hook's own copy is gone
                // once the stack unwinds.
                result = std::move(o);
                throw ended_in_place{};
            });
        } catch (const ended_in_place&) {
        }
    }  // the lines go before the machine whose clock they use
    host::machine::discard();
    ::dup2(saved_in, 0);
    ::dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    if (::fchdir(cwd) != 0) std::abort();
    ::close(cwd);
    return result;
}

std::string run_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/flxharden.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer. An
    // empty TMPDIR counts as unset.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    return buf.data();
}

namespace {

// Removes just the files the harness makes. If anything else was left there, rmdir fails and the
// folder stays.
void remove_dir(const std::string& dir) {
    for (const char* f : {"/result", "/keys", "/err", "/nvk.cfg"}) ::unlink((dir + f).c_str());
    ::rmdir(dir.c_str());
}

pid_t start(const plan& p, const std::string& dir) {
    // The child would otherwise inherit unwritten output and might print it a second time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) run_child(p, dir);
    return pid;
}

}  // namespace

outcome run_outcome(const std::string& dir, int status) {
    outcome o = read_outcome(dir + "/result");
    // An empty ending means the result file was begun but broke off before that line, which also
    // counts as a crash.
    if (o.ending == "crash" || o.ending.empty()) {
        o.ending = "crash";
        // The shell's convention: a child killed by signal 11 gives 139.
        if (WIFSIGNALED(status)) o.exit_code = 128 + WTERMSIG(status);
        else if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
        std::ifstream e(dir + "/err");
        std::stringstream ss;
        ss << e.rdbuf();
        o.out = ss.str();  // what it said before it died
    }
    // The folder is gone after this, so a run's outcome can be fetched only once.
    remove_dir(dir);
    return o;
}

outcome run(const plan& p) {
    std::string dir = run_folder();
    pid_t pid = start(p, dir);
    int status = 0;
    // A signal (the fuzzer's alarm) must not end the wait before the child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return run_outcome(dir, status);
}

// Keeps up to `jobs` children running. `done` is called in the parent, one call at a time, in the
// order the children end; the index tells which plan it was.
void run_all(const std::vector<plan>& plans, int jobs,
             const std::function<void(std::size_t, const outcome&)>& done) {
    std::map<pid_t, std::pair<std::size_t, std::string>> running;
    std::size_t next = 0;
    while (next < plans.size() || !running.empty()) {
        while (next < plans.size() && static_cast<int>(running.size()) < jobs) {
            std::string dir = run_folder();
            running[start(plans[next], dir)] = {next, dir};
            ++next;
        }
        int status = 0;
        // Waits for any child of the process, so one that the caller started elsewhere would be
        // reaped here too and then passed over.
        pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) break;
        auto it = running.find(pid);
        if (it == running.end()) continue;
        // Copies the entry, because the erase that follows destroys it.
        auto [index, dir] = it->second;
        running.erase(it);
        done(index, run_outcome(dir, status));
    }
}

script_line::script_line(host::clock& clock, const plan& p, std::uint32_t user_rate)
    : clock_(clock), p_(p), user_rate_(user_rate) {
    // The first step is scheduled rather than called, since the line is attached to the UART only
    // after this constructor returns.
    clock_.schedule(0, [this] { step(); });
}

void script_line::send(const host::wire_char& c) {
    ++sent_to_modem;
    // Rate and time are noted before step() may run, because the next instruction can depend on
    // both.
    last_rate_ = c.bit_rate;
    last_pc_ = c.start;
    if (p_.trace) trace.push_back({c.start, c.bit_rate, c.value, true});
    if (waiting_count_ > 0 && --waiting_count_ == 0) step();
}

// An instruction is two bytes; the top two bits of the first pick its kind. 0x13 sends the second
// byte at rate 1 (9600) after script_delays[3]. Each kind returns after arranging what calls
// step() again: a clock event, the PC's characters or a quiet line. A single byte left at the end
// is ignored.
void script_line::step() {
    while (pos_ + 1 < p_.script.size()) {
        std::uint8_t op = p_.script[pos_], value = p_.script[pos_ + 1];
        pos_ += 2;
        switch (op >> 6) {
            case 0: {
                // Rate 3 answers at the rate the PC last used, or at the user's rate while the PC
                // has sent nothing.
                const std::uint32_t rates[4] = {user_rate_, 9600, 19200, last_rate_ ? last_rate_ : user_rate_};
                // The delay counts from the end of the previous character if that is still to
                // come, so two frames do not overlap.
                host::nanos at = std::max(clock_.now(), tx_free_) + script_delays[op & 0x0F];
                host::wire_char c{at, rates[(op >> 4) & 3], value, host::format_8n1};
                sent_to_pc[value] = true;
                if (p_.trace) trace.push_back({c.start, c.bit_rate, c.value, false});
                deliver(c);
                tx_free_ = host::end_of(c);
                // The script goes on when this character starts, not when it ends; tx_free_ holds
                // back the next send.
                clock_.schedule(at, [this] { step(); });
                return;
            }
            // Zero counts as one. With a count of 0, send() would not resume the script.
            case 1: waiting_count_ = value ? value : 1; return;
            // For longer waits: a value of 3 waits for 768 characters.
            case 2: waiting_count_ = value ? value * 256 : 1; return;
            default: wait_quiet(script_delays[op & 0x0F]); return;
        }
    }
}

void script_line::wait_quiet(host::nanos quiet) {
    // The earliest moment the line can have been quiet long enough. At 10 ms with a quiet time of
    // 4 ms, a last character at 8 ms gives 12 ms, and one at 3 ms gives 10 ms, at once. If the PC
    // sends at 11 ms, the check at 12 ms fails and waits until 15 ms.
    host::nanos due = std::max(last_pc_, clock_.now() - quiet) + quiet;
    clock_.schedule(due, [this, quiet] {
        if (clock_.now() - last_pc_ >= quiet) step();
        else wait_quiet(quiet);
    });
}

nanos script_span(const std::vector<std::uint8_t>& script) {
    nanos t = 0;
    for (std::size_t i = 0; i + 1 < script.size(); i += 2) {
        // A send waits its delay and its own frame (at 9600 at the slowest);
        // a quiet wait at most its delay after the PC's last character.
        t += script_delays[script[i] & 0x0F] + 1'100'000;
    }
    return t;
}

// The program reported success because the modem did, over a flash that is not equal.
// check_outcome does not count this against the program.
bool trusted_lie(const outcome& o) {
    return o.exit_code == 0 && o.flash != "equal" && o.code_verdict_20_over_bad_flash;
}

// Returns one line for each broken rule; an empty list means the run passed. A bound of 0 means
// that time is not checked.
std::vector<std::string> check_outcome(const plan& p, const outcome& o) {
    std::vector<std::string> v;
    if (o.ending != "program") v.push_back("the run ended as '" + o.ending + "' (exit " + std::to_string(o.exit_code) + ")");
    if (p.bound > 0 && o.virtual_ns > p.bound) {
        v.push_back("it ran " + std::to_string(static_cast<double>(o.virtual_ns) / 1e9) + " virtual s, past its bound of " +
                    std::to_string(static_cast<double>(p.bound) / 1e9));
    }
    for (const auto& h : o.hand_back) v.push_back("not handed back: " + h);
    if (o.ending == "program") {
        int e = o.exit_code;
        // The program's own codes (0 for status 20; 31 for a final status
        // whose low byte is 0), and any byte the modem's side of the line sent.
        static const int own[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 18, 30, 31, 32, 33};
        // When noise, a wrong rate or a script was on the line, any byte may have been received,
        // so every exit code is accepted.
        bool ok = o.unknown_bytes;
        for (int c : own) ok = ok || e == c;
        // The range test keeps the code a valid index into the 256 flags.
        if (e >= 0 && e < 256 && o.sent_to_pc[e]) ok = true;
        if (!ok) v.push_back("exit code " + std::to_string(e) + ": no status of the run gives it");
        if (p.scripted) {
            // No flash to look at: success at least needs the whole of both
            // images to have gone out.
            std::int64_t images = loader_length;
            for (uint16_t k = 0; k < code_chunk_count; ++k) images += code_chunks.lengths[k];
            if (e == 0 && o.sent_to_modem < images) {
                v.push_back("exit 0 after only " + std::to_string(o.sent_to_modem) + " characters to the modem");
            }
        } else if (e == 0 && o.flash != "equal" && !trusted_lie(o)) {
            v.push_back("exit 0 but the modem's flash is '" + o.flash + "'");
        }
    }
    return v;
}

std::string outcome_name(const outcome& o) {
    // The exit code is left out here, so crashes with different signals share one name.
    if (o.ending != "program") return o.ending;
    if (trusted_lie(o)) return "exit 0 (lie)";
    return "exit " + std::to_string(o.exit_code);
}

double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    // Counts only children already waited for, so it is complete once run_all has returned.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int default_jobs() {
    // The processors this process may run on (taskset, a CI runner's share).
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Two jobs if the system cannot tell.
    return n > 0 ? static_cast<int>(n) : 2;
}

}  // namespace harden
