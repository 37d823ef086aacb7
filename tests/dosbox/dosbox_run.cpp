/*
 * Runs a DOS program inside DOSBox and turns what it leaves behind into values a test can compare.
 * run_dosbox builds a folder that becomes drive C:, writes a batch file and a DOSBox configuration
 * into it or beside it, forks the emulator and waits for it under a time limit. Results come back
 * as files that the batch file had written on C:, so an absent file reads as an empty string and
 * is judged from that. A TCP peer for COM2 has to be listening before DOSBox is forked, which
 * fixes the order of the set-up. The expect_ functions check the collected result, read_mz_needs
 * works on the EXE file alone, and silent_peer is a peer with a thread of its own.
 */
#include "dosbox_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "modem_report.h"
#include "modem_tcp_program.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace flxtest {

std::string dos_exe() { return FLX_DOS_EXE_PATH; }
std::string dos_corrupt_exe() { return FLX_DOS_CORRUPT_EXE_PATH; }
std::string screen_com() { return FLX_DOS_SCREEN_COM_PATH; }
std::string wait_com() { return FLX_DOS_WAIT_COM_PATH; }
std::string modem_tcp() { return FLX_MODEM_TCP_PATH; }
std::string vectors_com() { return FLX_DOS_VECTORS_COM_PATH; }

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. run_dosbox counts on this for
// CODE.TXT, SCREEN.BIN and the other files a broken run may not have made.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// DOS text: lines end in CR LF.
std::string dos_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// The batch file: run FLX with its redirections, then turn ERRORLEVEL
// (a ">= n" test only) into the exit code's digits in CODE.TXT.
std::string batch_file(const dosbox_scenario& s) {
    // The closing ECHO is reached only if the caller's lines ran through, so CODE.TXT doubles as
    // the sign of a complete run. The program, args, keys and redirect_output settings play no
    // part here, and the screen and vector dumps are made only if the caller's lines make them.
    if (!s.batch.empty()) {
        std::vector<std::string> lines = {"@ECHO OFF"};
        lines.insert(lines.end(), s.batch.begin(), s.batch.end());
        lines.push_back("ECHO 0> CODE.TXT");
        return dos_lines(lines);
    }
    std::string command = s.program;
    for (const auto& a : s.args) command += " " + a;
    if (s.keys) command += " < KEYS.TXT";
    if (s.redirect_output) command += " > OUT.TXT";
    // The screen starts clear, as on the emulated PC, and SCREEN.COM reads
    // it back once the exit code is safe in CODE.TXT.
    std::vector<std::string> lines = {"@ECHO OFF", "CLS", "VECTORS.COM", "REN VECTORS.BIN BEFORE.BIN", command};
    // The tests must go from 255 down, because IF ERRORLEVEL n also holds for every higher code.
    // With exit code 3 the tests for 255 to 4 fail and the one for 3 jumps to E3, which writes 3.
    // The test for 0 holds for any code, so nothing falls through to the labels.
    for (int n = 255; n >= 0; --n) lines.push_back("IF ERRORLEVEL " + std::to_string(n) + " GOTO E" + std::to_string(n));
    for (int n = 255; n >= 0; --n) {
        lines.push_back(":E" + std::to_string(n));
        lines.push_back("ECHO " + std::to_string(n) + "> CODE.TXT");
        lines.push_back("GOTO DONE");
    }
    lines.push_back(":DONE");
    // The first dump was renamed to BEFORE.BIN, so this one can take the name VECTORS.BIN without
    // overwriting it. Both helpers run after CODE.TXT is written, since a program's end replaces
    // ERRORLEVEL.
    lines.push_back("VECTORS.COM");
    lines.push_back("SCREEN.COM");
    return dos_lines(lines);
}

std::string configuration(const dosbox_scenario& s, const fs::path& drive) {
    std::string serial2 = "disabled";
    if (s.com2_tcp_port != 0) {
        // DOSBox connects once, at start: the peer is already listening.
        serial2 = "nullmodem server:127.0.0.1 port:" + std::to_string(s.com2_tcp_port) +
                  " transparent:1 rxdelay:1000";
        if (s.txdelay_ms > 0) serial2 += " txdelay:" + std::to_string(s.txdelay_ms);
    }
    // The captures folder lies beside the C: folder, where run_dosbox later looks for the PNG. In
    // the autoexec section, "call" brings control back after RUN.BAT, so that "exit" closes DOSBox
    // instead of leaving it at the prompt until the time limit.
    std::ostringstream c;
    c << "[sdl]\nwaitonerror=false\n"
      << "[dosbox]\nmachine=svga_s3\nmemsize=1\ncaptures=" << (drive.parent_path() / "captures").string() << "\n"
      << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << s.cycles << "\n"
      << "[mixer]\nnosound=true\n"
      << "[midi]\nmpu401=none\nmididevice=none\n"
      << "[sblaster]\nsbtype=none\noplmode=none\n"
      << "[gus]\ngus=false\n"
      << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
      << "[joystick]\njoysticktype=none\n"
      << "[serial]\nserial1=disabled\nserial2=" << serial2 << "\n"
      << "[dos]\nxms=false\nems=false\numb=false\n"
      << "[ipx]\nipx=false\n"
      << "[autoexec]\nmount c \"" << drive.string() << "\"\nc:\ncall RUN.BAT\nexit\n";
    return c.str();
}

// Tries fixed paths in this order and does not search PATH. An empty result means that none can be
// executed, which run_dosbox reports as a failure.
std::string dosbox_binary() {
    for (const char* p : {"/usr/bin/dosbox", "/usr/games/dosbox", "/usr/local/bin/dosbox"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Runs a command to its end; returns its standard output.
std::string run_command(const std::vector<std::string>& argv, const std::string& display) {
    // The parent reads until end of file, which comes only when no process holds the write end any
    // more. That is why the parent closes its own copy before reading.
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(pipefd[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only if execv failed. _Exit skips the exit handlers and stdio buffers that the
        // child copied from the test process.
        std::_Exit(127);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int st;
    ::waitpid(pid, &st, 0);
    // The command's exit status is dropped. A command that failed and one that printed nothing
    // look the same to the caller, who judges by the text.
    return out;
}

// An X server of its own for a run with typed keys; DOSBox's window gets
// the keyboard focus, so that xdotool's keys reach DOSBox's keyboard.
struct x_display {
    pid_t pid = -1;
    std::string name;
    // Empty means that the display can be used. It has to be checked before name, which is a bare
    // ":" when no number arrived.
    std::string failure;

    // With -displayfd, Xvfb picks a free display itself and writes its number to the pipe once it
    // is ready. Reading that number therefore also waits for the server to come up, and runs side
    // by side do not fight over a display.
    x_display() {
        if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/xdotool")) {
            failure = "Xvfb and xdotool are not installed (scripts/test installs them: apt-get install -y xvfb xdotool)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) { failure = "no pipe"; return; }
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(fds[0]);
            // The write end stays open across exec, so its descriptor number can be handed over as
            // text.
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(fds[1]);
        // Reads digits up to the line end: "99" and a newline make the name ":99". The 10 s limit
        // applies to each byte. If Xvfb ends early, read returns 0 and the loop stops, which works
        // because the parent has closed its write end.
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) failure = "Xvfb did not start";
        name = ":" + number;
    }
    // The child made itself the leader of a process group, so the negative pid reaches it and
    // whatever it started. The wait collects it, so no zombie is left.
    ~x_display() {
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

dosbox_result run_dosbox(const dosbox_scenario& scenario) {
    dosbox_result r;
    // A copy, because com2_tcp_port is filled in below when a modem or a relay is started.
    dosbox_scenario s = scenario;
    const std::string dosbox = dosbox_binary();
    if (dosbox.empty()) {
        r.failure = "dosbox is not installed (scripts/test installs it: apt-get install -y dosbox)";
        return r;
    }
    const fs::path top = make_temp_dir();
    const fs::path drive = top / "c";
    fs::create_directories(drive);
    // Whatever its name on the host, the program is called FLX.EXE on C:, which is what the
    // default command runs. A COM image works under this name too, since DOS knows an EXE by its
    // MZ signature and not by its extension.
    fs::copy_file(s.exe, drive / "FLX.EXE");
    fs::copy_file(screen_com(), drive / "SCREEN.COM");
    fs::copy_file(wait_com(), drive / "WAIT.COM");
    fs::copy_file(vectors_com(), drive / "VECTORS.COM");
    write_all(drive / "RUN.BAT", batch_file(s));
    // Tests whether keys were given, not whether there are any. An empty string still makes an
    // empty KEYS.TXT, and the program then meets end of file at its first read.
    if (s.keys) write_all(drive / "KEYS.TXT", *s.keys);
    if (s.nvk_cfg) write_all(drive / "NVK.CFG", *s.nvk_cfg);
    const fs::path conf = top / "dosbox.conf";
    const fs::path log = top / "dosbox.log";

    // The modem listens before DOSBox starts: DOSBox connects only once.
    std::optional<modem_tcp_program> modem;
    std::optional<tcp_relay> relay;  // ends (and writes its trace) with the connection, before the return
    const fs::path modem_port = top / "modem.port";
    const fs::path modem_report = top / "modem.report";
    if (s.modem) {
        // The modem's own limit lies 30 s beyond DOSBox's, 90 s for the default of 60, so that
        // DOSBox's limit strikes first and the modem can still write its report.
        std::vector<std::string> argv = {"--report", modem_report.string(), "--time-limit",
                                         std::to_string(s.time_limit_s + 30)};
        if (!s.modem->fault.empty()) argv.insert(argv.end(), {"--fault", s.modem->fault});
        // The modem keeps its own buffer and XOFF mark, as a real one does:
        // with txdelay:1 DOSBox hands on what FLX sends every millisecond,
        // and what is on the way when the modem says XOFF fits in the room
        // above its mark (with DOSBox's default of 12 ms it does not).
        if (!s.modem->settings.empty()) argv.insert(argv.end(), {"--set", s.modem->settings});
        const fs::path modem_log = top / "modem.log";
        modem_tcp_start start;
        start.port_file = modem_port.string();
        start.log = modem_log.string();
        modem.emplace(s.modem->program.empty() ? modem_tcp() : s.modem->program, argv, start);
        s.com2_tcp_port = modem->port();
        if (s.com2_tcp_port == 0) {
            modem.reset();
            r.failure = "the modem program did not listen: " + read_all(modem_log);
            return r;
        }
        // The relay takes the modem's port first, and then its own port replaces it in the
        // scenario. DOSBox thus connects to the relay, and the relay to the modem.
        if (!s.modem->trace.empty()) {
            relay_settings recording;
            recording.trace = s.modem->trace;
            relay.emplace(s.com2_tcp_port, recording);
            s.com2_tcp_port = relay->port();
        }
    }
    // Collects the modem's report once DOSBox, and with it the connection,
    // has ended (5 s at most, then it is ended).
    auto finish_modem = [&] {
        // Does nothing without a modem or after it was reset, so each way out of run_dosbox may
        // call it. The report is read last, after the modem program has had its time to end.
        if (!modem) return;
        modem->wait_for_end(5);
        modem.reset();
        r.modem_report = read_key_values(read_all(modem_report));
    };

    // Declared at function level so that the display outlives DOSBox and goes away on return. Left
    // empty, it also tells the child below to use SDL's dummy video driver.
    std::optional<x_display> x;
    if (!s.typed.empty()) {
        x.emplace();
        if (!x->failure.empty()) {
            r.failure = x->failure;
            modem.reset();  // DOSBox never starts: nothing will end the modem's run
            finish_modem();
            return r;
        }
    }

    // Written only now because the COM2 port is not settled until the modem and the relay are up.
    write_all(conf, configuration(s, drive));
    const auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (x) ::setenv("DISPLAY", x->name.c_str(), 1);
        else ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("HOME", top.c_str(), 1);  // whatever DOSBox keeps, it keeps here
        // Line-buffered, so that a run stopped at its time limit still shows
        // what DOSBox had said by then.
        ::execl("/usr/bin/stdbuf", "stdbuf", "-oL", "-eL", dosbox.c_str(), "-conf", conf.c_str(), "-exit",
                static_cast<char*>(nullptr));
        ::execl(dosbox.c_str(), "dosbox", "-conf", conf.c_str(), "-exit", static_cast<char*>(nullptr));
        // The first execl returns only if stdbuf could not be started, and then DOSBox is tried
        // directly. If that fails as well, code 127 makes the run count as failed below.
        std::_Exit(127);
    }
    if (x) {
        // With --sync, xdotool waits until the window exists. The 15 s timeout around it ends that
        // wait if DOSBox died at its start.
        const std::string window =
            run_command({"/usr/bin/timeout", "15", "/usr/bin/xdotool", "search", "--sync", "--class", "dosbox"}, x->name);
        const std::string id = window.substr(0, window.find('\n'));
        if (id.empty()) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            r.failure = "DOSBox's window did not appear on " + x->name + "; DOSBox said:\n" + read_all(log);
            finish_modem();
            return r;
        }
        run_command({"/usr/bin/xdotool", "windowfocus", "--sync", id}, x->name);
        const auto shown = std::chrono::steady_clock::now();
        for (const typing& t : s.typed) {
            // Times count from one fixed moment, so the time xdotool takes does not add up. With
            // keys at 2 s and 3 s, a first call lasting 0.4 s leaves the second at 3 s. An entry
            // whose time has passed is sent at once, so the list should be in rising order.
            std::this_thread::sleep_until(shown + std::chrono::duration<double>(t.at_s));
            std::vector<std::string> argv = {"/usr/bin/xdotool"};
            argv.insert(argv.end(), t.xdotool.begin(), t.xdotool.end());
            run_command(argv, x->name);
        }
    }
    int status = 0;
    bool timed_out = false;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // The clock started before the fork, so the wait for the window and the typing count
        // toward the limit. The kill goes to the whole process group that the child founded.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(s.time_limit_s)) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        ::usleep(20'000);
    }
    // Taken before finish_modem, whose wait of up to 5 s must not count as DOSBox's time. The
    // polling above makes the figure coarse by about 20 ms.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    finish_modem();
    r.log = read_all(log);
    r.out = read_all(drive / "OUT.TXT");
    const std::string code = read_all(drive / "CODE.TXT");
    const std::string cells = read_all(drive / "SCREEN.BIN");
    r.machine_before = read_all(drive / "BEFORE.BIN");
    r.machine_after = read_all(drive / "VECTORS.BIN");
    // 25 rows of 80 cells at 2 bytes make 4000, and 11 bytes of state follow. With any other size,
    // such as 0 for an absent file, screen stays unset.
    if (cells.size() == 4011) {
        dos_screen d;
        for (int row = 0; row < 25; ++row) {
            std::string text;
            std::vector<std::uint8_t> attrs;
            for (int col = 0; col < 80; ++col) {
                // Each cell is a character byte followed by its attribute byte. Row 1, column 2
                // has its character at 2 * (80 + 2) = 164 and its attribute at 165.
                text += cells[static_cast<std::size_t>(2 * (row * 80 + col))];
                attrs.push_back(static_cast<std::uint8_t>(cells[static_cast<std::size_t>(2 * (row * 80 + col) + 1)]));
            }
            d.chars.push_back(text);
            d.attrs.push_back(attrs);
        }
        auto byte = [&](std::size_t at) { return static_cast<unsigned char>(cells[at]); };
        d.video_mode = byte(4000);
        d.cursor_column = byte(4001);
        d.cursor_row = byte(4002);
        d.cursor_end = byte(4003);
        d.cursor_start = byte(4004);
        d.kb_flags = byte(4005);
        d.kb_flags_2 = byte(4006);
        // Low byte first: the bytes 1E 00 give 0x001E.
        d.key_head = byte(4007) | (byte(4008) << 8);
        d.key_tail = byte(4009) | (byte(4010) << 8);
        r.screen = d;
    }

    // The order matters. A run killed at the limit also has a bad status, so the time limit is
    // named first, and DOSBox's own fatal error comes before the absent exit code it may have
    // caused. The output, log and screen are already filled in, so a failed run carries them too.
    if (timed_out) {
        r.failure = "DOSBox did not finish within " + std::to_string(s.time_limit_s) + " s; it said:\n" + r.log;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, not the exit code: on Linux, exit code 1 shows as 256, and
        // death by signal 11 without a core dump as 11.
        r.failure = "DOSBox ended with status " + std::to_string(status) + "; it said:\n" + r.log;
    } else if (r.log.find("Exit to error") != std::string::npos) {
        // DOSBox exits with 0 after a fatal error of its own.
        r.failure = "DOSBox stopped on an error of its own:\n" + r.log;
    } else if (code.empty()) {
        r.failure = "the batch file left no exit code (FLX did not return to DOS); DOSBox said:\n" + r.log;
    } else {
        r.finished = true;
        r.exit_code = std::atoi(code.c_str());
    }
    // Passing an error code keeps the filesystem calls below from throwing. Without a captures
    // folder the loop simply has no entries.
    std::error_code ignored;
    if (s.screenshot) {
        for (const auto& e : fs::directory_iterator(top / "captures", ignored)) {
            if (e.path().extension() == ".png") {
                // Kept for the caller, apart from the run's folder.
                const fs::path kept = fs::path(make_temp_dir()) / e.path().filename();
                fs::copy_file(e.path(), kept, ignored);
                r.screenshot = kept.string();
                break;
            }
        }
    }
    if (r.finished) fs::remove_all(top, ignored);
    else r.failure += "\n(the C: folder is kept in " + top.string() + ")";
    return r;
}

mz_needs read_mz_needs(const std::string& exe) {
    const std::string b = read_all(exe);
    mz_needs n;
    // 32 bytes cover every header field read below. A file that is too short or lacks the
    // signature comes back with valid still false.
    if (b.size() < 32 || b[0] != 'M' || b[1] != 'Z') return n;
    auto word = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
    };
    const unsigned pages = word(4), last = word(2), header = word(8) * 16;
    n.file = b.size();
    n.relocations = word(6);
    // The header counts 512-byte pages, and a nonzero "last" is the number of bytes used in the
    // final one. With 3 pages, last 100 and a 32-paragraph header this is 2 * 512 + 100 - 512 =
    // 612. With last 0 all 3 pages are full, which gives 1024.
    n.image = (pages - (last ? 1 : 0)) * 512ul + last - header;
    n.memory = n.image + 256 + word(0x0A) * 16ul;  // PSP, minimum extra
    n.valid = true;
    return n;
}

// The screen FLX left behind: cells, video mode, cursor and its shape.
void expect_same_screen(const dosbox_result& dos, const machine_report& host) {
    // ASSERT leaves the function here, so the optional is not read when empty. The EXPECT checks
    // that follow carry on after a mismatch and show all differing rows at once.
    ASSERT_TRUE(dos.screen.has_value()) << "SCREEN.COM left no SCREEN.BIN; DOSBox said:\n" << dos.log;
    const dos_screen& d = *dos.screen;
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(d.chars[row], host.chars[row]) << "row " << row;
        EXPECT_EQ(d.attrs[row], host.attrs[row]) << "attributes of row " << row;
    }
    EXPECT_EQ(d.video_mode, host.number("video_mode", 16));
    char cursor[16], shape[16];
    std::snprintf(cursor, sizeof cursor, "%d %d", d.cursor_row, d.cursor_column);
    std::snprintf(shape, sizeof shape, "%02X %02X", d.cursor_start, d.cursor_end);
    EXPECT_EQ(cursor, host.fields.at("cursor"));
    EXPECT_EQ(shape, host.fields.at("cursor_shape"));
}

void expect_machine_handed_back(const dosbox_result& dos, bool port_opened) {
    // 256 vectors of 4 bytes and one mask byte make 1025. The size has to be right before substr
    // and the index below rely on it.
    ASSERT_EQ(dos.machine_before.size(), 1025u) << "VECTORS.COM before the run; DOSBox said:\n" << dos.log;
    ASSERT_EQ(dos.machine_after.size(), 1025u) << "VECTORS.COM after the run; DOSBox said:\n" << dos.log;
    for (int v = 0; v < 256; ++v) {
        // Vector v starts at byte 4 * v, so vector 21h (33) is at 132.
        EXPECT_EQ(dos.machine_after.substr(4 * v, 4), dos.machine_before.substr(4 * v, 4))
            << "vector " << std::hex << v << " as it was before the run";
    }
    // The mask byte follows the table at 1024. Bit 3 stands for IRQ 3: a mask of B0h should come
    // back as B8h if the port was opened, and as B0h if not.
    const auto before = static_cast<unsigned char>(dos.machine_before[1024]);
    const auto after = static_cast<unsigned char>(dos.machine_after[1024]);
    // com_close masks the port's IRQ (3) whatever it was before; nothing
    // else of the mask changes.
    const unsigned expected = port_opened ? (before | 0x08u) : before;
    EXPECT_EQ(after, expected) << "interrupt mask, before the run " << std::hex << unsigned{before};
}

silent_peer::silent_peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, and getsockname below finds out which.
    a.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0) {
        std::perror("silent_peer");
        std::abort();
    }
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread uses listener_ at once. The socket already listens by then,
    // so DOSBox can connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

silent_peer::~silent_peer() {
    // The order is stop, join, close: the listener must stay open until the thread has stopped
    // polling it. An idle thread notices the flag within about 50 ms.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string silent_peer::received() {
    // The thread may be appending at this moment, so the copy is made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void silent_peer::serve() {
    int conn = -1;
    while (!stop_) {
        // Polls the listener while nobody is connected and the connection afterwards, so one peer
        // is served at a time.
        pollfd p{conn < 0 ? listener_ : conn, POLLIN, 0};
        // The 50 ms timeout is what lets the loop look at stop_ again while the line is silent.
        if (::poll(&p, 1, 50) <= 0) continue;
        if (conn < 0) {
            conn = ::accept(listener_, nullptr, nullptr);
            continue;
        }
        char buf[512];
        ssize_t got = ::read(conn, buf, sizeof buf);
        // 0 means that the peer closed, a negative value an error. Either way the loop goes back
        // to accepting, and bytes from a later connection are added to the same string.
        if (got <= 0) {
            ::close(conn);
            conn = -1;
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(got));
    }
    if (conn >= 0) ::close(conn);
}

}  // namespace flxtest
