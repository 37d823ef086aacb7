// --watch PATTERN: a production bench. Every port that appears and matches
// the pattern (a glob, e.g. /dev/serial/by-id/usb-*) is flashed as it
// appears, until Ctrl-C. A port that comes back after a success is flashed
// again only with --again; after a failure it is. While a port stays, the
// next modem on it is flashed when its DSR drops and rises again (the modem
// swapped on an adapter that stays plugged). Keys on standard input: Enter
// arms every port whose last run failed again, q ends the watch once the
// runs under way have ended, any other key arms every port whose run has
// ended (the next modem on adapters that report no DSR). A port that comes
// back after a success, without --again, is said skipped.
#ifndef FLX_MANY_WATCH_H
#define FLX_MANY_WATCH_H

#include <functional>
#include <map>
#include <set>
#include <string>

#include "jobs.h"

namespace many {

class port_watch {
public:
    port_watch(std::string pattern, bool again, runner& r);
    ~port_watch();
    // Looks at the ports once; called by the runner every time round.
    void poll();
    // Told what is not a run: a port skipped, the watch ending.
    std::function<void(const std::string&)> say;
    // A key pressed where something else reads the keys (the live screen).
    void key(int k) {
        if (k > 0 && k < 0x7F) typed_ += static_cast<char>(k);
    }
    bool reads_stdin = true;  // false: the keys come through key()

private:
    struct port {
        bool present = false;
        int line = -1;        // its last run in the runner's list
        bool back_during_run = false;  // vanished and came back before that run ended
        int dsr_fd = -1;      // open between runs, to see the modem swapped
        bool dsr_tried = false, dsr_works = false, dsr_was = false, dsr_dropped = false;
    };
    void flash(const std::string& path, port& p);
    void close_dsr(port& p);
    enum class keys { none, failed, all, quit };
    keys keys_pressed();
    void skipped(const std::string& path, const port& p);

    std::string pattern_;
    bool again_;
    runner& runner_;
    std::map<std::string, port> ports_;
    std::set<std::string> labels_;
    std::string typed_;  // through key(), not yet looked at
};

}  // namespace many

#endif
