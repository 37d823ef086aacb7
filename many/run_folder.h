// The run's id and its folder: by default flx-many-<run id> in the current
// folder, which outlives the run and holds a folder per line with each
// try's wire trace (its summary; every byte with --full-traces) and report
// (FLX_TRACE, FLX_REPORT of docs/linux.md): tryN.trace, tryN.report.
#ifndef FLX_MANY_RUN_FOLDER_H
#define FLX_MANY_RUN_FOLDER_H

#include <string>

namespace many {

// Removes `dir` if nothing was put in it (a run answered N).
void remove_if_empty(const std::string& dir);

// `text` broken at blanks into lines of at most `width` characters (0: one
// line), each ended by a line feed; the lines after the first indented by
// two blanks. A word longer than the width (a path) stands whole.
std::string wrapped(const std::string& text, std::size_t width);

// A try's files in a line's folder.
std::string try_file(const std::string& folder, int try_number, const char* kind);

}  // namespace many

#endif
