// FLX's options checked once, before the question, by FLX's own rules: the
// flx program reads them with FLX's own option parser (flx --check-options,
// which runs nothing) and flx-many passes on its verdict in FLX's words.
#ifndef FLX_MANY_FLX_OPTIONS_H
#define FLX_MANY_FLX_OPTIONS_H

#include <string>
#include <vector>

namespace many {

struct options_verdict {
    int code = 0;       // flx's exit code: 0 taken, FLX's status, 250, or -1 when it could not be asked
    std::string words;  // what it said, its lines joined by "; "
};

// Asks `flx` about `options` (as each child gets them) with `line` on FLX's
// port (--port; "none" for a line that must not be opened to ask).
options_verdict check_flx_options(const std::string& flx, const std::string& line,
                                  const std::vector<std::string>& options);

}  // namespace many

#endif
