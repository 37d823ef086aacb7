// --metrics FILE: the run's figures in the Prometheus text format 0.0.4, as
// node_exporter's textfile collector reads a *.prom file: the lines by
// state, the ended lines by the exit code of their last try, tries, bytes
// sent, the seconds of the ended lines, the --on-end commands that failed.
// No timestamps. The file is written whole (a temporary file beside it,
// then renamed over it) as the lines start and as each line ends, so that a
// reader never sees half of it.
#ifndef FLX_MANY_METRICS_H
#define FLX_MANY_METRICS_H

#include <string>
#include <vector>

#include "jobs.h"

namespace many {

// The text of the file.
std::string metrics_text(const std::vector<line_run>& lines, int on_end_failures);

class metrics_file {
public:
    // False, with the reason, when the file cannot be written there; writes
    // nothing yet (an earlier run's file stays until the first write).
    bool open(const std::string& path, std::string& error);
    // Writes it again; false, with the reason, when that fails (the old
    // file, if any, stays whole).
    bool write(const std::vector<line_run>& lines, int on_end_failures, std::string& error);
    bool on() const { return !path_.empty(); }

private:
    std::string path_;
};

}  // namespace many

#endif
