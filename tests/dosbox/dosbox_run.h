// Runs FLX.EXE in DOSBox, headless, as a user at the DOS prompt would: a
// C: folder with the program, a batch file, "nvk.cfg" and the keys where
// wanted; COM2 wired over TCP to a peer that listens before DOSBox starts,
// or no COM2 at all. Standard output is caught by redirection inside DOS
// and the exit code by IF ERRORLEVEL. A run that DOSBox could not finish
// (an emulator error, the time limit) says so in DOSBox's own words.
#ifndef FLX_TEST_DOSBOX_RUN_H
#define FLX_TEST_DOSBOX_RUN_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flxtest {

std::string dos_exe();          // FLX.EXE of the normal build
std::string dos_corrupt_exe();  // the same with a damaged code image
std::string wait_com();         // WAIT.COM: about 6 s of reading nothing

// Keys typed on DOSBox's own keyboard (through IRQ 1), `at_s` seconds
// after its window appeared: the arguments of one xdotool command, such as
// {"type", "abc"}, {"key", "ctrl+c"} or {"keydown", "shift_L"}.
struct typing {
    double at_s;
    std::vector<std::string> xdotool;
};

// The simulated modem as a TCP program (flx_modem_tcp) on COM2's far end.
struct modem_peer {
    std::string fault;     // a fault name, or "" for a modem that does all right
    std::string settings;  // "name=value,..." or ""
    std::string program;   // the modem program; "": flx_modem_tcp
    // When set, a relay between DOSBox's nullmodem and the modem records
    // the conversation there as a wire trace (tests/support/relay_trace.h).
    std::string trace;
};

struct dosbox_scenario {
    std::string exe = dos_exe();
    std::vector<std::string> args;
    std::optional<std::string> keys;     // standard input, from KEYS.TXT with "<"
    std::optional<std::string> nvk_cfg;  // contents of NVK.CFG
    int com2_tcp_port = 0;               // a peer on 127.0.0.1; 0: no COM2 at all
    // DOSBox's batching of what it sends toward TCP, in ms, as the README's
    // serial2 line sets it; 0 leaves DOSBox's own default (12 ms).
    int txdelay_ms = 1;
    std::optional<modem_peer> modem;     // started before DOSBox; sets com2_tcp_port
    int time_limit_s = 60;               // wall time for the whole DOSBox run
    int cycles = 20000;                  // emulated cycles per ms ("fixed")
    std::string program = "FLX.EXE";     // the command the batch file runs
    std::vector<typing> typed;           // when set, DOSBox runs on an Xvfb display
    bool screenshot = false;             // keep the PNG that Ctrl-F5 makes DOSBox save
    bool redirect_output = true;         // standard output to OUT.TXT, else on the console
    // Lines of a batch file of the caller's own, in place of the one that
    // runs `program` and reads its exit code and the screen back: what
    // they write into OUT.TXT comes back in `out`, and exit_code is 0 once
    // they ran to their end.
    std::vector<std::string> batch;
};

// The text screen as FLX left it, read back by SCREEN.COM after the run.
struct dos_screen {
    std::vector<std::string> chars;                // 25 rows of 80 bytes
    std::vector<std::vector<std::uint8_t>> attrs;  // 25 rows of 80
    int video_mode = -1;
    int kb_flags = -1, kb_flags_2 = -1;            // BIOS 40:17 and 40:18
    int key_head = -1, key_tail = -1;              // BIOS 40:1A and 40:1C: equal when empty
    int cursor_row = -1, cursor_column = -1;
    int cursor_start = -1, cursor_end = -1;        // scan lines of the cursor shape
};

struct dosbox_result {
    bool finished = false;  // DOSBox ran the batch to its end
    std::string failure;    // why not, with DOSBox's own output
    int exit_code = -1;     // FLX's, from IF ERRORLEVEL
    std::string out;        // standard output as DOS wrote it into the file
    std::string log;        // DOSBox's own messages
    std::optional<dos_screen> screen;
    std::map<std::string, std::string> modem_report;  // the TCP modem's "key value" lines
    // The vector table (1024 bytes) and the mask at port 21h, before the
    // program ran and after it ended.
    std::string machine_before, machine_after;
    std::string screenshot;  // path of DOSBox's own screenshot, when one was asked for and made
    double seconds = 0;     // wall time of the DOSBox run
};

dosbox_result run_dosbox(const dosbox_scenario& s);

// What DOS needs free to run a program, from its MZ header: the load
// image, the extra paragraphs it asks for at least, and the PSP.
struct mz_needs {
    unsigned long file = 0, image = 0, memory = 0;
    unsigned relocations = 0;
    bool valid = false;
};
mz_needs read_mz_needs(const std::string& exe);

struct machine_report;
// Expects the screen that FLX left in DOSBox to be the one it left on the
// emulated PC: cells, video mode, cursor and cursor shape.
void expect_same_screen(const dosbox_result& dos, const machine_report& host);
// Expects every interrupt vector as it was before the run, and the mask at
// port 21h as before with IRQ 3 masked when the run opened the port.
void expect_machine_handed_back(const dosbox_result& dos, bool port_opened);

// A peer on the far end of COM2 that takes everything and says nothing: a
// modem that is switched off but whose line is there.
class silent_peer {
public:
    silent_peer();
    ~silent_peer();
    silent_peer(const silent_peer&) = delete;
    silent_peer& operator=(const silent_peer&) = delete;
    int port() const { return port_; }
    std::string received();

private:
    void serve();
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace flxtest

#endif
