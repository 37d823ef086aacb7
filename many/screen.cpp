/*
 * Shows how the lines are doing, in one of two ways. The plain view writes a text line for each
 * event worth telling; the live screen uses curses and redraws the whole table from the current
 * line states at each update, keeping only its scroll position, its notice and its start time.
 * Terminal state is held in file-level variables, because the exit and signal handlers that
 * restore it take no object. make_live_screen must come before any curses call, and
 * end_live_screen gives the terminal back.
 */
#include "screen.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>


namespace many {

// Sends text and line feed as one buffer, going on after partial writes and interrupts. Any other
// error drops the rest without a word, as there is no better place to report it.
void write_line(int fd, const std::string& text) {
    std::string t = text + "\n";
    for (std::size_t done = 0; done < t.size();) {
        ssize_t n = ::write(fd, t.data() + done, t.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string ascii(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

// A waiting line that has had a try is a "retry". For an ended line, stopped outranks the exit
// code; a running one between stages shows its last stage, or "start" before the first.
std::string stage_shown(const line_run& l) {
    if (l.at == line_run::state::waiting) return l.tries ? "retry" : "waiting";
    if (l.at == line_run::state::done) {
        if (l.stopped) return "stopped";
        return l.exit == 0 ? "done" : "failed";
    }
    return l.stage.empty() ? (l.last_stage.empty() ? "start" : l.last_stage) : l.stage;
}

namespace {

// `f` must hold exactly one conversion for a double; results beyond 63 characters are cut.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Rounds to whole seconds first: 75.6 gives "1:16". From an hour on the seconds go: 3725 gives
// "1h02m". A negative time shows as "-".
std::string duration(double s) {
    if (s < 0) return "-";
    char buf[32];
    int t = static_cast<int>(s + 0.5);
    if (t >= 3600) std::snprintf(buf, sizeof buf, "%dh%02dm", t / 3600, t / 60 % 60);
    else std::snprintf(buf, sizeof buf, "%d:%02d", t / 60, t % 60);
    return buf;
}

// Used by both views for an ended line. A stopped line names its last stage, if it had one, in
// place of time and bytes.
std::string ended_text(const line_run& l) {
    std::string tries = std::to_string(l.tries) + (l.tries == 1 ? " try" : " tries");
    const std::string msg = l.shown_message();
    if (l.stopped) {
        return "stopped" + (l.last_stage.empty() ? std::string() : " in " + l.last_stage) + ", exit " +
               std::to_string(l.exit) + " (" + msg + "), " + tries;
    }
    return std::string(l.exit == 0 ? "done" : "FAILED") + ": exit " + std::to_string(l.exit) + " " + msg + " (" +
           tries + ", " + fmt("%.1f", l.seconds()) + " s, " + std::to_string(l.bytes_sent) + " bytes sent)";
}

}  // namespace

// Tells of one line's event and ignores the full list; without a line there is nothing to say.
// Each text passes through ascii(), since labels and messages come from outside this function.
void plain_view::update(const std::vector<line_run>&, const line_run* l, what w) {
    if (!l) return;
    std::string head = l->entry.label + ": ";
    switch (w) {
    case what::started:
        write_line(fd_, ascii(head + "try " + std::to_string(l->tries) + " on " + l->entry.value));
        break;
    case what::stage:
        write_line(fd_, ascii(head + l->stage + " begun"));
        break;
    case what::progress:
        // Progress is told in tenths, and the first tenth not yet reached is left out: decile 3
        // prints "30%", decile 0 prints nothing.
        if (l->decile > 0)
            write_line(fd_, ascii(head + l->stage + " " + std::to_string(l->decile * 10) + "% (" +
                                  fmt("%.0f", l->bytes) + " of " + fmt("%.0f", l->total) + " bytes)"));
        break;
    case what::lost:
        write_line(fd_, ascii(head + "the line was lost" + (l->stage.empty() ? "" : " in " + l->stage)));
        break;
    case what::retry:
        write_line(fd_, ascii(head + "try " + std::to_string(l->tries) + " ended with exit " + std::to_string(l->exit) +
                              " (" + l->message + "); another try"));
        break;
    case what::ended:
        write_line(fd_, ascii(head + ended_text(*l)));
        break;
    // These matter only to a screen that is redrawn.
    case what::tick:
    case what::resized:
    case what::keys:
        break;
    }
}

namespace {

// True between a successful newterm and endwin, so that ending the screen twice does no harm.
bool curses_on = false;
struct termios saved_termios;
bool have_saved = false;

// A fatal signal: the terminal's modes back as they were, then the default.
void on_fatal(int sig) {
    // Calls only functions that POSIX allows in a signal handler; endwin is not one of them, so
    // the modes and the screen are restored by hand.
    if (have_saved) ::tcsetattr(1, TCSANOW, &saved_termios);
    const char leave[] = "\033[?1049l\033[?25h";  // leave the alternate screen, cursor shown
    (void)!::write(1, leave, sizeof leave - 1);
    // With the default action back, the raised signal ends the process as if it had not been
    // caught, so the parent sees the true cause.
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The live rows' columns, in their order on the screen. `drop` is the
// order in which whole columns are left out when the terminal is too
// narrow for them all (0: never); docs/many.md gives it. A figure is never
// cut: its column is as wide as its widest cell, or left out.
enum class live_cell { label, line, stage, bar, percent, bytes, bps, time, eta, message };
struct live_column {
    live_cell cell;
    const char* head;
    bool right;
    int drop;
};
// Bytes are dropped first, then line, bps, time, progress and ETA. The message must stay last: the
// sum of fixed widths in draw() leaves out the final entry.
const live_column live_columns[] = {
    {live_cell::label, "label", false, 0},   {live_cell::line, "line", false, 2},
    {live_cell::stage, "stage", false, 0},   {live_cell::bar, "progress", false, 5},
    {live_cell::percent, "", true, 0},       {live_cell::bytes, "bytes", true, 1},
    {live_cell::bps, "bps", true, 3},        {live_cell::time, "time", true, 4},
    {live_cell::eta, "ETA", true, 6},        {live_cell::message, "message", false, 0},
};
constexpr std::size_t live_count = sizeof live_columns / sizeof live_columns[0];
constexpr std::size_t message_room = 24;  // the message keeps at least this much

// The two stages in which percent, speed and time left are shown.
bool streaming(const line_run& l) {
    return l.at == line_run::state::running && (l.stage == "loader" || l.stage == "code");
}

// Failed rows first, then running, waiting, flashed: what needs a look on top.
int rank_of(const line_run& l) {
    // A stopped line ranks with the failed ones, as it ended without being flashed.
    if (l.at == line_run::state::done) return l.flashed() ? 3 : 0;
    return l.at == line_run::state::running ? 1 : 2;
}

// What a row's message says: for a failed row its reason first.
std::string message_shown(const line_run& l) {
    std::string msg = l.shown_message();
    if (l.at == line_run::state::done) {
        if (l.stopped) return "stopped" + (l.last_stage.empty() ? std::string() : " in " + l.last_stage) + ": " + msg;
        if (!l.flashed()) {
            // "exit 16: Modem platform ...": the code is said once.
            if (msg.compare(0, 6, "ERROR(") == 0 && msg.find(") ") != std::string::npos)
                msg = msg.substr(msg.find(") ") + 2);
            return "exit " + std::to_string(l.exit) + ": " + msg;
        }
        return ended_text(l);
    }
    // Between tries the row tells why the last one ended and that another follows.
    if (l.at == line_run::state::waiting && l.tries) return "try " + std::to_string(l.tries) + ": exit " +
                                                           std::to_string(l.exit) + " " + msg + "; again";
    return l.last_message;
}

std::string cell_text(const line_run& l, live_cell c, int bar_w) {
    switch (c) {
    case live_cell::label: return l.entry.label;
    case live_cell::line: return l.entry.value;
    case live_cell::stage: return stage_shown(l);
    case live_cell::bar: {
        // A flashed line has a full bar and any other ended line an empty one; at 50 percent a bar
        // of 20 has 10 marks. The clamp below keeps both string lengths from going negative.
        int filled = l.flashed() ? bar_w : l.at == line_run::state::done ? 0 : static_cast<int>(l.percent * bar_w / 100);
        filled = std::clamp(filled, 0, bar_w);
        return "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar_w - filled), '.') + "]";
    }
    case live_cell::percent:
        return streaming(l) || l.flashed() ? fmt("%.0f%%", l.flashed() ? 100.0 : l.percent) : "";
    case live_cell::bytes:
        // An ended line shows its total sent, a running one the count of its present stage.
        return fmt("%.0f", l.at == line_run::state::done ? static_cast<double>(l.bytes_sent) : l.bytes);
    // `rate` is in bytes per second, as the ETA below divides bytes by it; 1152 shows as 11520
    // bps.
    case live_cell::bps: return streaming(l) ? fmt("%.0f", l.rate * 10) : "";
    case live_cell::time: return duration(l.seconds());
    case live_cell::eta: {
        // Blank until there is a speed, which also avoids a division by zero.
        if (!streaming(l) || l.rate <= 0) return "";
        double eta = (l.total - l.bytes) / l.rate;
        // With 60000 bytes left at 1000 a second the stage needs 60 s; in "loader" another 320 s
        // are added, so "6:20" is shown.
        if (l.stage == "loader") eta += 320000 / l.rate;  // about the code image after it
        return duration(eta);
    }
    case live_cell::message: return ascii(message_shown(l));
    }
    return "";
}

// Each update ends in a full draw, so a notice or a scroll set beforehand appears with it.
class live_screen : public view {
public:
    void update(const std::vector<line_run>& all, const line_run*, what w) override {
        if (w == what::resized) {
            winsize ws{};
            // curses is told the size the kernel reports; a size of zero is ignored. The clear()
            // after it makes the next refresh repaint everything, as old contents no longer fit.
            if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col) resizeterm(ws.ws_row, ws.ws_col);
            clear();
        }
        if (w == what::keys) take_keys();
        draw(all);
    }
    void notice(const std::string& text) override { notice_ = text; }
    // -1 when standard input is not a terminal, so the caller has no keys to wait for.
    int key_fd() const override { return ::isatty(0) == 1 ? 0 : -1; }

private:
    void take_keys() {
        // Takes all keys that are waiting; getch returns ERR at once when there are none, because
        // of nodelay in make_live_screen.
        for (int k; (k = getch()) != ERR;) {
            // The last draw may have had no room for rows; a page still moves by at least one.
            const int page = std::max(1, page_);
            switch (k) {
            case KEY_UP: offset_ -= 1; break;
            case KEY_DOWN: offset_ += 1; break;
            case KEY_PPAGE: offset_ -= page; break;
            case KEY_NPAGE: case ' ': offset_ += page; break;
            case KEY_HOME: offset_ = 0; break;
            // Far beyond any list on purpose: draw() clamps it to the last page, so the keys need
            // not know how many rows there are.
            case KEY_END: offset_ = 1 << 30; break;
            case KEY_RESIZE: break;
            default:
                // Keys that do not scroll go to the owner's handler, if one is set.
                if (on_key) on_key(k);
            }
        }
    }

    // Works in a fixed order: count, sort, choose the rows, measure them, drop columns, then
    // print. The widths come from the visible rows alone, so they can change while scrolling.
    void draw(const std::vector<line_run>& all) {
        // Clears curses' own buffer, not the terminal; refresh() at the end sends just the
        // differences, which avoids flicker.
        erase();
        const int width = COLS, height = LINES;
        std::size_t done = 0, ok = 0, running = 0;
        double rate = 0;
        long long bytes = 0;
        for (const line_run& l : all) {
            done += l.at == line_run::state::done;
            ok += l.flashed();
            running += l.at == line_run::state::running;
            if (l.at == line_run::state::running) rate += l.rate;
            bytes += l.bytes_sent + (l.at == line_run::state::running ? static_cast<long long>(l.bytes) : 0);
        }
        // The time since the runs began, running on while they wait (--watch).
        const double elapsed = std::chrono::duration<double>(steady::now() - began_).count();
        auto put = [&](int row, const std::string& s) {
            // Rows below the screen are skipped and long ones cut at its right edge, so the
            // callers need no checks.
            if (row < height) mvaddnstr(row, 0, s.c_str(), width);
        };
        put(0, "flx-many: " + std::to_string(all.size()) + " lines, " + std::to_string(running) + " running, " +
                   std::to_string(ok) + " flashed, " + std::to_string(done - ok) +
                   " not   (Ctrl-C stops them all)");

        // The rows in their order, and those that fit.
        std::vector<std::size_t> order(all.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Stable, so that lines of equal rank keep the order of the list and do not jump about
        // between updates. Indices are sorted, not the lines themselves.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rank_of(all[a]) < rank_of(all[b]); });
        // Three rows go to the summary, the heads and the total, one more to a notice. With 30
        // lines on 24 rows, 21 are left; as not all fit, the "rows ..." hint takes another, and 20
        // are shown.
        int room = std::max(0, height - 3 - (notice_.empty() ? 0 : 1));
        const bool more = static_cast<int>(all.size()) > room;
        if (more) room = std::max(0, room - 1);
        page_ = room;
        // Done at each draw, since a resize or a notice changes the room. In the example above the
        // offset stays within 0 to 10.
        offset_ = std::clamp(offset_, 0, std::max(0, static_cast<int>(all.size()) - room));
        const std::size_t first = static_cast<std::size_t>(offset_);
        const std::size_t last = std::min(all.size(), first + static_cast<std::size_t>(room));

        // The columns: each as wide as its widest cell among the rows shown;
        // whole columns left out, in their order, until the message has room.
        const int bar_w = std::clamp(width / 6, 6, 24);
        std::vector<std::vector<std::string>> cells;
        std::vector<std::size_t> w(live_count, 0);
        for (std::size_t c = 0; c < live_count; ++c) w[c] = std::string(live_columns[c].head).size();
        for (std::size_t k = first; k < last; ++k) {
            cells.emplace_back();
            for (std::size_t c = 0; c < live_count; ++c) {
                cells.back().push_back(cell_text(all[order[k]], live_columns[c].cell, bar_w));
                // The message is left out of the measuring, because it gets whatever space
                // remains.
                if (live_columns[c].cell != live_cell::message) w[c] = std::max(w[c], cells.back().back().size());
            }
        }
        for (std::size_t c = 0; c < live_count; ++c) {
            if (live_columns[c].cell == live_cell::label) w[c] = std::min<std::size_t>(w[c], 24);
            if (live_columns[c].cell == live_cell::line) w[c] = std::min<std::size_t>(w[c], 28);
            if (live_columns[c].cell == live_cell::bar) w[c] = static_cast<std::size_t>(bar_w) + 2;
            // Room for "100%" from the start, so the columns do not shift when a line gets there.
            if (live_columns[c].cell == live_cell::percent) w[c] = std::max<std::size_t>(w[c], 4);
        }
        std::vector<bool> shown(live_count, true);
        auto fixed = [&] {
            std::size_t t = 0;
            for (std::size_t c = 0; c + 1 < live_count; ++c) t += shown[c] ? w[c] + 1 : 0;
            return t;
        };
        // Stops as soon as 24 columns are free for the message, or when the drop numbers run out;
        // what is then too long is cut by put().
        for (int drop = 1; drop <= static_cast<int>(live_count) && fixed() + message_room > static_cast<std::size_t>(width);
             ++drop) {
            for (std::size_t c = 0; c < live_count; ++c) {
                if (live_columns[c].drop == drop) shown[c] = false;
            }
        }
        // A failed row's reason runs on from its stage over the figures it
        // has not, so that it stays whole on a narrow terminal.
        auto line_of = [&](const std::vector<std::string>& row, bool failed) {
            std::string text;
            for (std::size_t c = 0; c < live_count; ++c) {
                if (!shown[c]) continue;
                // A failed row keeps label, line, stage and message, so its message starts where
                // the bar would be and leaves the column grid.
                if (failed && live_columns[c].cell != live_cell::label && live_columns[c].cell != live_cell::line &&
                    live_columns[c].cell != live_cell::stage && live_columns[c].cell != live_cell::message)
                    continue;
                std::string v = row[c];
                const bool message = live_columns[c].cell == live_cell::message;
                // Only label and line can be too long here, as the other columns are as wide as
                // their widest cell. At a width of 24, "..." and the last 21 characters remain.
                if (!message && v.size() > w[c]) {
                    // Only text is shortened (a label, a line's name): its end kept.
                    v = w[c] > 3 ? "..." + v.substr(v.size() - (w[c] - 3)) : v.substr(v.size() - w[c]);
                }
                // After the shortening no cell exceeds its width, so the subtraction cannot wrap.
                std::string pad = message ? "" : std::string(w[c] - v.size(), ' ');
                text += (text.empty() ? "" : " ") + (live_columns[c].right ? pad + v : v + pad);
            }
            return text;
        };
        std::vector<std::string> heads;
        for (const live_column& c : live_columns) heads.push_back(c.head);
        attron(A_BOLD);
        put(1, line_of(heads, false));
        attroff(A_BOLD);
        int row = 2;
        for (std::size_t k = first; k < last; ++k) {
            const bool failed = rank_of(all[order[k]]) == 0;
            if (failed) attron(A_BOLD);
            // `cells` holds only the visible rows, so it is indexed from `first`, while `order`
            // spans the whole list.
            put(row++, line_of(cells[k - first], failed));
            if (failed) attroff(A_BOLD);
        }
        if (more) {
            put(row++, "rows " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                           std::to_string(all.size()) + ", " + std::to_string(all.size() - last) +
                           " below (arrows, PgUp, PgDn)");
        }
        if (!notice_.empty()) {
            attron(A_BOLD);
            put(row++, "flx-many: " + ascii(notice_));
            attroff(A_BOLD);
        }
        std::string total = "total: " + std::to_string(done) + " of " + std::to_string(all.size()) + " ended, " +
                            std::to_string(bytes) + " bytes sent, " + fmt("%.0f", rate * 10) + " bps now, " +
                            duration(elapsed) + " elapsed";
        // Filled with blanks to the full width so that the reversed bar spans the row, or cut to
        // it.
        total.resize(static_cast<std::size_t>(std::max(width, 0)), ' ');
        attron(A_REVERSE);
        // Stands right below the last row printed, not at the bottom of the terminal.
        put(row, total);
        attroff(A_REVERSE);
        refresh();
    }

    steady::time_point began_ = steady::now();
    int offset_ = 0, page_ = 1;
    std::string notice_;
};

}  // namespace

std::unique_ptr<view> make_live_screen() {
    // Before newterm, which changes the modes: saved later, they would be curses' own. If output
    // is no terminal, on_fatal leaves the modes alone.
    if (::tcgetattr(1, &saved_termios) == 0) have_saved = true;
    // newterm returns null where initscr would end the program, so the caller can fall back to
    // another view.
    if (!newterm(nullptr, stdout, stdin)) return nullptr;
    curses_on = true;
    // Covers exits that do not call end_live_screen themselves; the signals below end the process
    // without running exit handlers.
    std::atexit(end_live_screen);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, on_fatal);
    // Keys arrive without Enter, while Ctrl-C still raises its signal.
    cbreak();
    noecho();
    curs_set(0);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    return std::make_unique<live_screen>();
}

void end_live_screen() {
    if (!curses_on) return;
    // Cleared before endwin, so the call registered with atexit does nothing after an explicit
    // one.
    curses_on = false;
    endwin();
}

}  // namespace many
