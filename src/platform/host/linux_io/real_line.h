// A line to the world outside the process, on one file descriptor: a host
// serial device or a TCP connection. A character leaves when the emulated
// UART starts sending it: it waits in the line's backlog, and every line's
// backlog is written, one write each, before the process waits (and at each
// look at the descriptors), so that under real pacing nothing leaves more
// than `real_allowance` before its virtual time and nothing waits while the
// process sleeps. What comes in is put on the wire back to back, at the
// UART's bit rate and frame format, from the virtual time that its arrival
// stands for. A line that is lost (device gone, peer closed) is reported
// once on standard error and is silent from then on.
#ifndef FLX_HOST_LINUX_IO_REAL_LINE_H
#define FLX_HOST_LINUX_IO_REAL_LINE_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/uart.h"

namespace host {

// How far virtual time may run ahead of the wall clock under real pacing.
// Events due within it run without a wait or a system call; what the UART
// sends in that stretch reaches the host in one write, at most this early;
// input is looked for at least this often and wakes a waiting process at
// once. At 115200 bps it is 23 characters: an XOFF that the far end sends as
// such a write fills its buffer lets at most those, and the 16 of the
// UART's FIFO after them, follow it: 40 of the 64 that a modem with a
// 256-byte buffer and its XOFF at 192 has room for, the rest for the far
// end's own delay in reading and answering. A process that wakes late takes
// the XOFF before the characters it would not have sent (take_input).
constexpr nanos real_allowance = 2'000'000;
// The most of the UART's sending (in virtual time) that one write holds. A
// process that wakes late, but less than the allowance, runs the events it
// is behind on and those of the allowance ahead: up to twice the allowance,
// 46 characters at 115200 bps. Once its backlog spans this much it writes
// it and looks for input before it goes on, so that no write holds more
// than some 35 characters, and an XOFF that came meanwhile is taken before
// the rest is sent. On time, or up to 1 ms late (the timer slack and the
// host's wake latency), a stretch is one write per wake.
constexpr nanos real_stretch = real_allowance + real_allowance / 2;
// How much virtual time a running flx lets pass between readings of the
// wall clock (a quarter of the allowance, 6 characters at 115200 bps): a
// process held back while it runs (preempted on a loaded machine) finds
// that the wall clock moved on, writes and looks for input within this much
// of its sending after it resumes, and an XOFF that came meanwhile holds back
// the rest of its stretch.
constexpr nanos real_wall_reading_period = real_allowance / 4;
// How late the host may end a wait (the process's timer slack, set when the
// first line is watched; Linux's default is 50 us): the expirations of many
// processes at once (a bank of modems) then share timer interrupts. A wake
// that late still writes one stretch: 2.3 ms of the UART's sending, within
// real_stretch.
constexpr nanos real_timer_slack = 300'000;

class real_line : public line {
public:
    // Takes `fd` (non-blocking); `port` names the port ("COM2"), `what` the
    // line ("/dev/ttyUSB0", "tcp:host:port").
    real_line(host::clock& clk, const uart& u, std::string port, std::string what, int fd);
    ~real_line() override;
    real_line(const real_line&) = delete;
    real_line& operator=(const real_line&) = delete;

    void send(const wire_char& c) override;
    // Not before the wall clock has reached the end of the last character's
    // frame, counted from when the host really wrote it (n characters
    // written at once take n frames from the write), and what the kind of
    // line can say of its own queue (still_sending) says it is empty; then
    // what came in until that moment is read and received first. Never
    // waits long: where the answer is no, an event is left in the clock for
    // the time to look again.
    bool could_have_sent_all() override;

    const std::string& port() const { return port_; }
    const std::string& what() const { return what_; }
    bool lost() const { return fd_ < 0; }
    int fd() const { return fd_; }
    bool has_backlog() const { return !backlog_.empty(); }
    // The virtual time at which the oldest character not yet written was
    // sent (when there is a backlog).
    nanos backlog_since() const { return backlog_since_; }

    // The poller saw the descriptor ready: reads what came (true when a
    // character was put on its way). `due` is the wall time of the next event
    // not yet run: what is read after it goes on the wire at once.
    bool take_input(nanos due);
    // Writes what waits, in one write where the host takes it.
    void flush_backlog();
    // Writes what waits, waiting for the host to take it until `give_up`
    // (wall time): what the UART sent last leaves before the line closes.
    void finish_writing(nanos give_up);
    static constexpr nanos finish_time = 1'000'000'000;  // a host that takes it slowly
    // The poller saw a hang-up with nothing left to read.
    void hang_up() { lose(end_of_input()); }

    // Told once, with the reason, when the line is lost (after it is said on
    // standard error). Every loss passes through lose(): the one place.
    void on_lost(std::function<void(const std::string& why)> fn) { lost_listeners_.push_back(std::move(fn)); }
    // Told what the line says of itself beyond the loss, for the trace.
    void on_note(std::function<void(const std::string& text)> fn) { note_listeners_.push_back(std::move(fn)); }
    // The run ends (before the last writes): says what the loss left unsent
    // of nvk.cfg; a line with a protocol of its own says what it left undone.
    virtual void run_ends();
    // How the line was set up beyond the usual, for the trace: its lock
    // file, low latency (serial_device_line).
    const std::vector<std::string>& setup_notes() const { return notes_; }

protected:
    // Reports the loss on standard error once and closes the descriptor.
    void lose(const std::string& why);
    // Writes bytes; returns what write(2) or send(2) returns.
    virtual ssize_t write_bytes(const std::uint8_t* p, std::size_t n);
    // What a read of 0 bytes means on this line.
    virtual std::string end_of_input() const = 0;
    // Bytes as they were read; a line that speaks a protocol over the
    // descriptor takes its own out here and passes the data to incoming.
    virtual void received(const std::uint8_t* p, std::size_t n) { incoming(p, n); }
    // Data for the UART, put on the wire after what came before it.
    void incoming(const std::uint8_t* p, std::size_t n);
    // Bytes to be written as they are, after what waits to be written (at
    // the next flush).
    // `one_character`: the bytes are one character for the far end's UART
    // (a byte, or a protocol's escaped form of it), not the protocol's own.
    void write_raw(const std::uint8_t* p, std::size_t n, bool one_character = false);
    // The descriptor is about to be closed (the line is lost): give back
    // what was changed on it.
    virtual void before_close() {}
    // A character the UART sent after the line was lost.
    void dropped(const wire_char& c);
    // Once the wall clock has passed the frame end of the last character
    // written (wall time `now`): 0 when what this kind of line can tell of
    // its queue says that it has sent everything written, else how much
    // wall time to let pass before asking again. A pseudo-terminal can tell
    // nothing more; a serial device its output queue and shift register, a
    // TCP connection its unacknowledged bytes.
    virtual nanos still_sending(nanos now) { (void)now; return 0; }
    // The frame time of a character at the UART's bit rate and format now.
    nanos char_time() const;
    // Wall time of the last write that the host took.
    nanos last_write() const { return last_write_; }

    host::clock& clock_;
    const uart& uart_;
    std::vector<std::string> notes_;

private:
    void deliver_next();
    std::string last_words() const;
    void written(std::size_t n);  // the host took the first n bytes of the backlog
    // Leaves an event in the clock at `wall` (wall time) so that a waiting
    // program looks again then.
    void look_again_at(nanos wall);

    std::string port_;
    std::string what_;
    int fd_;
    std::vector<std::uint8_t> backlog_;  // what the host could not take yet
    std::vector<std::uint8_t> char_ends_;  // beside it: 1 where a character for the far end's UART ends
    nanos backlog_since_ = 0;
    std::deque<std::uint8_t> incoming_;  // read, not yet on the wire
    static constexpr std::size_t incoming_kept = 11520;  // 1 s at 115200 bps
    std::uint64_t incoming_lost_ = 0;
    bool delivering_ = false;
    nanos rx_free_ = 0;  // the end of the last character put on the wire
    // Wall time by which the host's line could have sent all that it took.
    nanos wire_free_ = 0;
    nanos last_write_ = 0;
    bool look_pending_ = false;  // a look_again_at event waits in the clock
    clock::event_id look_event_ = 0;
    std::vector<std::function<void(const std::string&)>> lost_listeners_;
    std::vector<std::function<void(const std::string&)>> note_listeners_;
    // Command lines of nvk.cfg that went nowhere: how many, the first.
    int unsent_lines_ = 0;
    std::string unsent_text_, first_unsent_;
    static constexpr std::size_t recent_kept = 160;
    std::string recent_;  // the last bytes read, for what a closing far end said
    nanos recent_at_ = 0; // wall time of the last read
};

// Every real line of the process. The first one watched makes the clock wait
// for the wall clock on their descriptors (clock::wall_wait).
void watch(host::clock& clk, real_line& l);
void unwatch(real_line& l);  // done by its destructor
// Writes every line's backlog now (before a wait that is not the clock's).
void flush_lines();
// Writes every line's backlog, waiting up to real_line::finish_time for the
// hosts to take it: at the program's exit, which closes no line itself.
void finish_lines();

}  // namespace host

#endif
