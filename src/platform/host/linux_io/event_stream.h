// The event stream of one run (FLX_EVENTS=file, or - for standard error):
// JSON Lines written as the run goes, told from what the emulated PC sees
// of the run: the bytes on its serial lines and their rates, what the
// program writes to standard output, a line that is lost, and the exit.
// docs/events.md gives every event with an example. Each event is one
// write(2) of one whole line, so that a reader on a pipe never sees half
// of one, and a run that is killed leaves what it had told.
#ifndef FLX_HOST_LINUX_IO_EVENT_STREAM_H
#define FLX_HOST_LINUX_IO_EVENT_STREAM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "linux_io/wire_observer.h"

namespace host {

class machine;

// A port as the start event tells it: its name, its line as set, and
// whether a card is there (an absent card has no UART).
struct port_line {
    std::string name;
    std::string line;
    bool card = true;
};

// Which build ran where, with which image, as the start event tells it.
struct run_identity {
    std::string version;       // FLX's and the build's
    std::string host;          // the host's name
    std::string image_sha256;  // of the code image carried
    std::size_t image_bytes = 0;
};

class event_stream : public wire_observer::listener {
public:
    // From FLX_EVENTS: null without it; null with `error` set when its file
    // cannot be written. A pause behind XOFF of `xoff_threshold` or more is
    // an `xoff` event (0: the default, 100 ms).
    static std::unique_ptr<event_stream> from_environment(nanos xoff_threshold, std::string& error);
    ~event_stream();

    // Every end of the run (machine.dos.exit) tells the end first, then does
    // what it did; `modem_report` gives the "key value" report of the
    // simulated modem on FLX's port ("" without one), for its flash.
    void end_with(machine& m, std::function<std::string()> modem_report);

    // Listens to `observer`, which sees the line of every port with a cable
    // (in `ports` as plugged), then tells the start: the lines, the arguments as the command tail
    // gives them, the pacing, and with a simulated modem its fault and
    // settings. A stream's progress is counted against the observer's
    // length of its image.
    void start(machine& m, wire_observer& observer, const std::array<port_line, 4>& ports, const std::string& tail,
               bool any_sim, const std::string& modem_fault, const std::string& modem_set,
               const run_identity& who = {});

    // The end of the run: its exit code and ending, the last line it wrote
    // to standard output, and for the simulated modem what its flash holds.
    void finish(int code, const char* ending, const std::string& flash);

    // Told by the observer.
    void character(int port, bool out, const wire_char& c, download_reader::meaning m,
                   download_reader::step before) override;
    void line_lost(int port, nanos at, const std::string& why) override;

private:
    struct port_state {
        std::string name, what;
        bool lost_told = false;
    };
    event_stream(int fd, bool owned) : fd_(fd), owned_(owned) {}
    void emit(const std::string& body);  // {"event":...} without its braces' surroundings
    double now_s() const;
    void messages();  // new whole lines of standard output
    void stage_begin(const std::string& name, const std::string& extra = "");
    void stage_end(const std::string& how, const std::string& extra = "");
    void status(int byte);
    void progress(bool last);

    int fd_;
    bool owned_;
    machine* m_ = nullptr;
    wire_observer* observer_ = nullptr;
    std::vector<std::unique_ptr<port_state>> ports_;  // by the observer's port, null where not told
    std::size_t stdout_seen_ = 0, stdout_scanned_ = 0;
    std::string last_message_;
    std::string open_stage_;  // the stage begun and not yet ended, or empty
    nanos latest_ = 0;
    nanos wall_origin_ = clock::wall_now();
    bool finished_ = false;

    // What the bytes tell (one conversation: the port the program talks on;
    // the observer reads its steps).
    std::size_t next_progress_ = 0;
    std::uint32_t stream_rate_ = 0;
    nanos xoff_at_ = -1;
    std::size_t pauses_ = 0, long_pauses_ = 0;
    nanos longest_pause_ = 0, xoff_threshold_ = 100'000'000;
    std::size_t bytes_out_ = 0, bytes_in_ = 0;
    std::string last_id_;
};

}  // namespace host

#endif
