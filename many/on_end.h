// --on-end CMD: after each line ends, CMD runs (by /bin/sh -c, as the user
// typed it) with the line's row in its environment, FLX_MANY_<FIELD> for
// each field of the report's record (FLX_MANY_LABEL, FLX_MANY_EXIT,
// FLX_MANY_FLASHED...) and FLX_MANY_RECORD, the record as JSON: the row's
// values reach it only there, never in the command's text. It runs beside
// the bank, in a process group of its own (a Ctrl-C at the terminal stops
// the flashing, not a label being printed), its output in the line's folder
// (on-end.txt); a command that fails is said, and holds nothing. At the end
// flx-many waits for those still running, at most `grace` seconds (or until
// Ctrl-C).
#ifndef FLX_MANY_ON_END_H
#define FLX_MANY_ON_END_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace many {

class on_end_commands {
public:
    explicit on_end_commands(std::string command) : command_(std::move(command)) {}
    // Starts the command for a line whose report record is `record`.
    void start(const std::string& label, const std::string& folder, const std::string& record);
    // Takes the commands that have ended; each failure is told to `say`.
    void poll();
    // Waits for the rest, at most `grace` or until `wake_fd` (the signal
    // pipe: Ctrl-C again) can be read; kills what is left then.
    void finish(std::chrono::seconds grace, int wake_fd = -1);

    std::function<void(const std::string&)> say;
    int started() const { return started_; }
    std::size_t still_running() const { return running_.size(); }
    const std::vector<std::string>& failures() const { return failures_; }

    // The environment a command gets for `record`: `base` (KEY=VALUE) with
    // FLX_MANY_* set from the record.
    static std::vector<std::string> environment(const std::vector<std::string>& base, const std::string& record,
                                                const std::string& folder);

private:
    struct running {
        std::string label, folder;
    };
    void ended(pid_t pid, int status);
    std::string command_;
    std::map<pid_t, running> running_;
    std::vector<std::string> failures_;
    int started_ = 0;
};

}  // namespace many

#endif
