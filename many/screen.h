// What flx-many shows as the runs go. At a terminal, a live screen drawn
// with ncurses: a row per line (label, line, stage, bar, bytes, rate,
// elapsed, ETA, last message) and a total row, redrawn in place to the
// terminal's width and again when it is resized; the terminal is given back
// as it was on every way out. Elsewhere, one plain ASCII line per event,
// each whole in one write(2) and prefixed with its label.
#ifndef FLX_MANY_SCREEN_H
#define FLX_MANY_SCREEN_H

#include <memory>
#include <string>

#include "jobs.h"

namespace many {

// One line of text as standard output takes it: whole, in one write.
void write_line(int fd, const std::string& text);

// Only printable ASCII: anything else becomes '?'.
std::string ascii(const std::string& s);

// The stage a line stands in (or where it ended), as the rows show it.
std::string stage_shown(const line_run& l);

class plain_view : public view {
public:
    explicit plain_view(int fd) : fd_(fd) {}
    void update(const std::vector<line_run>& all, const line_run* line, what w) override;

private:
    int fd_;
};

// Starts curses on the terminal of standard output; null when it cannot.
std::unique_ptr<view> make_live_screen();
// Ends curses (the terminal as it was); safe to call more than once.
void end_live_screen();

}  // namespace many

#endif
