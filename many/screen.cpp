/*
 * Shows the progress of the runs through one interface, told(), in two ways. plain_view turns an
 * event about one line into a line of text and writes it straight to its descriptor. live_screen
 * does not look at which line the event concerns and redraws everything from the full list.
 * make_live_screen saves the terminal's modes and starts curses, end_live_screen ends it, and
 * on_fatal uses the saved modes when a signal kills the process; these share the flags kept at
 * file level.
 */
#include "screen.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "statuses.h"

namespace many {

void write_line(int fd, const std::string& text) {
    std::string t = text + "\n";
    // Goes round again only after a short write or an interrupted one. On another error the rest
    // of the text is dropped without a word, so lost output does not stop the runs.
    for (std::size_t done = 0; done < t.size();) {
        ssize_t n = ::write(fd, t.data() + done, t.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string ascii(const std::string& s) {
    std::string out;
    // Works on bytes, so a two-byte UTF-8 letter becomes two question marks and the length stays
    // the same, which the column widths count on.
    for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

std::string stage_shown(const line_run& l) {
    // A waiting line that has tries behind it is between two of them. Below, a stop is tested
    // before the exit status, so a stopped line never reads as done or failed.
    if (l.at == line_run::state::waiting) return l.tries ? "retry" : "waiting";
    if (l.at == line_run::state::done) {
        if (l.stopped) return "stopped";
        return l.exit == 0 ? "done" : "failed";
    }
    return l.stage.empty() ? (l.last_stage.empty() ? "start" : l.last_stage) : l.stage;
}

namespace {

// The format must take exactly one double; text beyond 63 characters is cut.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string duration(double s) {
    // A negative value means unknown, as the ETA is before there is a rate. Otherwise seconds are
    // rounded first, so 59.6 shows 1:00 and 3725 shows 1h02m.
    if (s < 0) return "-";
    char buf[32];
    int t = static_cast<int>(s + 0.5);
    if (t >= 3600) std::snprintf(buf, sizeof buf, "%dh%02dm", t / 3600, t / 60 % 60);
    else std::snprintf(buf, sizeof buf, "%d:%02d", t / 60, t % 60);
    return buf;
}

std::string ended_text(const line_run& l) {
    std::string tries = std::to_string(l.tries) + (l.tries == 1 ? " try" : " tries");
    std::string msg = l.message.empty() ? exit_meaning(l.exit) : l.message;
    if (l.stopped) {
        return "stopped" + (l.last_stage.empty() ? std::string() : " in " + l.last_stage) + ", exit " +
               std::to_string(l.exit) + " (" + msg + "), " + tries;
    }
    return std::string(l.exit == 0 ? "done" : "FAILED") + ": exit " + std::to_string(l.exit) + " " + msg + " (" +
           tries + ", " + fmt("%.1f", l.seconds()) + " s, " + std::to_string(l.bytes_sent) + " bytes sent)";
}

}  // namespace

void plain_view::told(const std::vector<line_run>&, const line_run* l, what w) {
    // Events that concern no single line have nothing to prefix and print nothing here.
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
        // Decile 0 is passed over, since the "begun" line has already told it; decile 3 prints
        // 30%.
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
    case what::tick:
    case what::resized:
        break;
    }
}

namespace {

bool curses_on = false;
struct termios saved_termios;
bool have_saved = false;

// A fatal signal: the terminal's modes back as they were, then the default.
void on_fatal(int sig) {
    // Calls only functions that POSIX allows in a signal handler, which endwin() is not; so the
    // modes and the escape sequence are sent by hand.
    if (have_saved) ::tcsetattr(1, TCSANOW, &saved_termios);
    const char leave[] = "\033[?1049l\033[?25h";  // leave the alternate screen, cursor shown
    (void)!::write(1, leave, sizeof leave - 1);
    // With the default action back, the raised signal ends the process as it would have without
    // this handler, and the parent sees the true cause.
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

class live_screen : public view {
public:
    void told(const std::vector<line_run>& all, const line_run*, what w) override {
        if (w == what::resized) {
            // The size is asked of the terminal itself and given to curses before drawing, since
            // draw() lays out by COLS and LINES. clear() then forces a full repaint, as what the
            // terminal shows after a resize is not what curses remembers.
            winsize ws{};
            if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col) resizeterm(ws.ws_row, ws.ws_col);
            clear();
        }
        draw(all);
    }

private:
    void draw(const std::vector<line_run>& all) {
        // erase() blanks only curses' copy, so refresh() sends just the cells that changed and the
        // screen does not flicker.
        erase();
        const int width = COLS, height = LINES;
        std::size_t done = 0, ok = 0, running = 0;
        double rate = 0;
        long long bytes = 0;
        double elapsed = 0;
        for (const line_run& l : all) {
            done += l.at == line_run::state::done;
            ok += l.flashed();
            running += l.at == line_run::state::running;
            if (l.at == line_run::state::running) rate += l.rate;
            // A running line adds its current count to bytes_sent; for the others bytes_sent
            // stands alone.
            bytes += l.bytes_sent + (l.at == line_run::state::running ? static_cast<long long>(l.bytes) : 0);
            // The longest time of any line, not the sum, since the lines run side by side.
            elapsed = std::max(elapsed, l.seconds());
        }
        // Starts from the lengths of the titles "label" and "line". The value column may take a
        // fifth of the width but at least 8: 16 on an 80-column terminal.
        std::size_t label_w = 5, line_w = 4;
        for (const line_run& l : all) {
            label_w = std::max(label_w, l.entry.label.size());
            line_w = std::max(line_w, l.entry.value.size());
        }
        label_w = std::min<std::size_t>(label_w, 14);
        line_w = std::min<std::size_t>(line_w, static_cast<std::size_t>(std::max(8, width / 5)));
        const int bar_w = std::clamp(width / 6, 6, 24);
        // Returns exactly w bytes, cut or padded, which keeps the columns in place from row to
        // row.
        auto cut = [](std::string s, std::size_t w) {
            if (s.size() > w) s = s.substr(0, w);
            return s + std::string(w - s.size(), ' ');
        };
        // Rows below the bottom are dropped and text is clipped at the right edge, so a small
        // terminal loses text but nothing wraps.
        auto put = [&](int row, const std::string& s) {
            if (row < height) mvaddnstr(row, 0, s.c_str(), width);
        };
        put(0, "flx-many: " + std::to_string(all.size()) + " lines, " + std::to_string(running) + " running, " +
                   std::to_string(ok) + " flashed, " + std::to_string(done - ok) + " not   (Ctrl-C stops them all)");
        attron(A_BOLD);
        put(1, cut("label", label_w) + " " + cut("line", line_w) + " " + cut("stage", 9) + " " +
                   cut("progress", static_cast<std::size_t>(bar_w) + 5) + " " + cut("bytes", 8) + " " +
                   cut("bps", 7) + " " + cut("time", 6) + " " + cut("ETA", 6) + " message");
        attroff(A_BOLD);
        // Four rows are kept back: the two at the top, the "more lines" row and the total. A
        // terminal of 24 rows shows 20 lines.
        const int rows = std::max(0, height - 4);
        int row = 2;
        std::size_t shown = 0;
        for (const line_run& l : all) {
            if (static_cast<int>(shown) >= rows) break;
            ++shown;
            const bool failed = l.at == line_run::state::done && !l.flashed();
            // A failed line shows an empty bar however far it came. Half of a 13-cell bar fills 6
            // cells, as the fraction is dropped.
            int filled = failed ? 0 : static_cast<int>(l.percent * bar_w / 100);
            std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                              std::string(static_cast<std::size_t>(bar_w - filled), '.') + "]";
            // Only these two stages show a percentage, a speed and an ETA; elsewhere four blanks
            // stand in for the percentage so that the columns keep their places.
            bool streaming = l.at == line_run::state::running && (l.stage == "loader" || l.stage == "code");
            std::string pct = streaming || l.flashed() ? fmt("%3.0f%%", l.flashed() ? 100.0 : l.percent) : "    ";
            if (l.flashed()) bar = "[" + std::string(static_cast<std::size_t>(bar_w), '#') + "]";
            double eta = -1;
            if (streaming && l.rate > 0) {
                // Seconds left in this stage, with the rate in bytes per second. With 23040 bytes
                // of the loader left at 11520, this is 2 s, and the next line adds 27.8 s, shown
                // together as 0:30.
                eta = (l.total - l.bytes) / l.rate;
                if (l.stage == "loader") eta += 320000 / l.rate;  // about the code image after it
            }
            std::string msg = l.at == line_run::state::done ? ended_text(l) : l.last_message;
            while (!msg.empty() && msg.front() == ' ') msg.erase(0, 1);
            // The speed is the rate times ten, as a byte on a serial line usually takes ten bits
            // with its start and stop bits. The message comes last because it has no fixed width
            // and is clipped at the edge.
            std::string text = cut(l.entry.label, label_w) + " " + cut(l.entry.value, line_w) + " " +
                               cut(stage_shown(l), 9) + " " + bar + pct + " " +
                               cut(fmt("%.0f", l.at == line_run::state::done ? static_cast<double>(l.bytes_sent) : l.bytes), 8) +
                               " " + cut(streaming ? fmt("%.0f", l.rate * 10) : "", 7) + " " +
                               cut(duration(l.seconds()), 6) + " " + cut(duration(eta), 6) + " " + ascii(msg);
            if (l.at == line_run::state::done && !l.flashed()) attron(A_BOLD);
            put(row++, text);
            if (l.at == line_run::state::done && !l.flashed()) attroff(A_BOLD);
        }
        if (shown < all.size()) put(row++, "... " + std::to_string(all.size() - shown) + " more lines (a taller terminal shows them)");
        attron(A_REVERSE);
        // Padded to the full width so that the reverse video covers the whole row.
        put(row, cut("total: " + std::to_string(done) + " of " + std::to_string(all.size()) + " ended, " +
                         std::to_string(bytes) + " bytes sent, " + fmt("%.0f", rate * 10) + " bps now, " +
                         duration(elapsed) + " elapsed",
                     static_cast<std::size_t>(std::max(0, width))));
        attroff(A_REVERSE);
        refresh();
    }
};

}  // namespace

std::unique_ptr<view> make_live_screen() {
    // Must come before newterm(), which changes the modes that on_fatal has to put back.
    if (::tcgetattr(1, &saved_termios) == 0) have_saved = true;
    // newterm() returns null where initscr() would end the program, and that null lets main fall
    // back to plain lines.
    if (!newterm(nullptr, stdout, stdin)) return nullptr;
    curses_on = true;
    // Covers the ways out through exit(); after an ordinary end the flag makes this second call do
    // nothing.
    std::atexit(end_live_screen);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, on_fatal);
    // cbreak() hands keys over without waiting for Enter but, unlike raw(), leaves Ctrl-C a
    // signal.
    cbreak();
    noecho();
    curs_set(0);
    return std::make_unique<live_screen>();
}

void end_live_screen() {
    // Also the way out when curses was never started, so main can call this without asking which
    // view ran.
    if (!curses_on) return;
    curses_on = false;
    endwin();
}

}  // namespace many
