// The runs of flx-many: one child flx process per line at a time, at most
// `jobs` at once, each in a folder of its own, told by its event stream
// (docs/events.md) on a pipe; retries of the statuses another try can
// mend; Ctrl-C and SIGTERM passed on to every child, which is then waited for.
#ifndef FLX_MANY_JOBS_H
#define FLX_MANY_JOBS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "identity.h"
#include "json_lines.h"
#include "lines.h"

namespace many {

using steady = std::chrono::steady_clock;

struct line_run {
    line_entry entry;
    std::string folder;
    enum class state { waiting, running, done } at = state::waiting;
    int tries = 0;

    // The try under way.
    pid_t pid = -1;
    int fd = -1;
    std::string pending;  // an event line not yet whole
    steady::time_point first_start{}, try_start{}, finished{};
    std::string stage;    // the stage begun last, empty between stages
    std::string last_stage;
    double bytes = 0, total = 0, percent = 0;
    double rate = 0;      // stream bytes per wall second
    double progress_wall = -1, progress_bytes = 0;
    int decile = -1;      // the last 10 % step told
    std::string last_message;  // without leading blanks
    bool got_end = false;
    bool lost = false;    // the line was lost: flx-many ended this try

    // The outcome (of the last try; bytes and pauses over every try).
    int exit = -1;
    std::string ending, message, id, flash;  // message: without leading blanks
    bool stopped = false;       // by Ctrl-C or SIGTERM
    bool halted = false;        // never started: --halt's count of failures was reached
    steady::time_point not_before{};  // a retry waits for --retry-delay
    line_identity identity;     // which unit got which image (identity.h)
    int term_signal = 0;        // the child ended by a signal
    long long bytes_sent = 0;
    int xoff_pauses = 0;
    std::vector<int> try_exits;

    bool flashed() const { return at == state::done && exit == 0; }
    double seconds() const;
    // Its message, or the meaning of its exit code when it has none: what
    // the table, the screen and the report say of how it ended.
    std::string shown_message() const;
};

// What the runs tell as they go.
class view {
public:
    enum class what { started, stage, progress, lost, retry, ended, tick, resized, keys };
    virtual ~view() = default;
    // Brings the view up to date with what happened (`w`) to `line` (null:
    // to none, as a tick, a resize or keys); `all` is every line.
    virtual void update(const std::vector<line_run>& all, const line_run* line, what w) = 0;
    // Something the operator must know at once (a report that cannot be
    // written): on standard error unless the view shows it itself.
    virtual void notice(const std::string& text);
    // A descriptor the runs watch for keys to this view (told `keys` when
    // it can be read), or -1.
    virtual int key_fd() const { return -1; }
    // Keys the view does not use itself (Enter) go here.
    std::function<void(int key)> on_key;
};

struct run_options {
    std::string flx;                     // the flx program
    std::vector<std::string> flx_options;
    std::string config;                  // "nvk.cfg" for every line without its own
    int jobs = 0;                        // 0: all at once
    int retry = 0;
    double retry_delay = 0;              // seconds before another try
    int halt = 0;                        // no new line after this many failures (0: never)
    int wall_limit = 900;                // seconds per try
    std::string trace_dir;
    bool full_traces = false;
    bool traces = true;                  // each try's trace kept in the line's folder (or trace_dir)
    std::string work_dir;
    // Fills in a line's port names and USB serial (identity.h), when set.
    std::function<void(line_identity&, const std::string& device)> name_port;
};

class runner {
public:
    runner(run_options o, std::vector<line_entry> lines, view& v, std::function<void(const line_run&)> on_end);
    // Runs every line; returns the signal that stopped the runs, or 0.
    int run();
    const std::vector<line_run>& lines() const { return lines_; }

    // A line more, run when a place is free.
    void add(line_entry s);
    // Called every time round (at least five times a second); while it is
    // set, the runs go on with nothing left to run, until a signal stops them.
    std::function<void()> watcher;
    // The watcher is called no more, and the runs end with the last running.
    void stop_watching() { watch_ended_ = true; }
    // Called every time round too, but keeps nothing going (the --on-end
    // commands, the metrics).
    std::function<void()> each_round;
    // True once --halt's count of failed lines was reached.
    bool halted() const { return halted_; }

private:
    // Empty when the try has begun; else why it could not.
    std::string start(line_run& l);
    void read_events(line_run& l);
    void event(line_run& l, const json_object& e);
    void child_ended(line_run& l);
    void stop_all(int sig);
    void count_failure(const line_run& l);
    void halt();
    void end_halted(line_run& l);

    run_options o_;
    std::vector<line_run> lines_;
    view& view_;
    std::function<void(const line_run&)> on_end_;
    int stopping_ = 0;
    int failures_ = 0;
    bool halted_ = false;
    bool watch_ended_ = false;
};

// The signals flx-many takes (SIGINT, SIGTERM, SIGHUP, SIGWINCH) come on this
// descriptor as one byte each, once install_signal_pipe has run.
int install_signal_pipe();

// In a child before it execs: the open-file limit as flx-many found it (the
// runs raise it to the hard limit). A system call alone: safe after fork.
void restore_file_limit();

}  // namespace many

#endif
