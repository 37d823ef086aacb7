#include "linux_io/wire_trace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "drivers/flow_control.h"
#include "hex_bytes.h"
#include "linux_io/real_line.h"
#include "protocol/constants.h"

namespace host {

namespace {

constexpr nanos tick_ns = 54925439;  // 65536 / 1193182 s, one BIOS timer tick
constexpr nanos quiet_wait = 2 * tick_ns;  // a quiet line this long is listed as a wait

std::string seconds(nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(t) / 1e9);
    return buf;
}

std::string ms(nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(t) / 1e6);
    return buf;
}

std::string ticks(nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ticks", static_cast<double>(t) / static_cast<double>(tick_ns));
    return buf;
}

// How a byte reads: control characters by name, printable ASCII quoted;
// 11 and 13 as XON and XOFF where they are flow control (`flow`), else by
// their ASCII names.
std::string shown(std::uint8_t b, bool flow) {
    if (flow && b == ASCII_XON) return "XON";
    if (flow && b == ASCII_XOFF) return "XOFF";
    static const char* const names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                          "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                          "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                          "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    if (b < 32) return names[b];
    if (b < 127) return std::string("'") + static_cast<char>(b) + "'";
    return "";
}

// One handshake and the stage it entered, as the bytes show them.
struct stage_view {
    std::uint32_t rate = 0;
    // -1 means not seen, since 0 is a valid virtual time.
    nanos probe = -1, ack = -1, sync = -1, echo = -1, entry = -1, erasing = -1, erased = -1;
    std::uint8_t ack_byte = 0, echo_byte = 0;
    std::uint32_t echo_rate = 0;
    std::vector<std::uint8_t> id, entry_bytes;
    std::size_t stream_bytes = 0;
    nanos stream_first = -1, stream_last = -1, stream_last_end = -1;
    std::size_t xoffs = 0;
    // An int, so that -1 can mean no answer while every byte value from 0 to 255 stays possible.
    int verdict = -1;
    nanos verdict_at = -1;
};

// The XOFF pauses while an image streams: XOFF from the modem to its XON.
struct pause_view {
    std::size_t count = 0;
    nanos paused = 0, longest = 0, longest_at = 0;
    nanos xoff_at = -1;  // the XOFF not yet lifted, -1 when none

    void xoff(nanos at) {
        if (xoff_at < 0) xoff_at = at;
    }
    void xon(nanos at) {
        if (xoff_at >= 0) {
            ++count;
            paused += at - xoff_at;
            if (at - xoff_at > longest) {
                longest = at - xoff_at;
                longest_at = xoff_at;
            }
        }
        xoff_at = -1;
    }
    void stage_ended() { xoff_at = -1; }  // the verdict: no XON is awaited
};

// The download as the bytes show it: its handshakes and its pauses.
struct download_view {
    std::vector<stage_view> stages;
    pause_view pauses;
};

}  // namespace

std::unique_ptr<wire_trace> wire_trace::create(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = "cannot write the wire trace " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<wire_trace> t(new wire_trace(f));
    t->path_ = path;
    const char* alone = std::getenv("FLX_TRACE_SUMMARY");
    // Unset, empty and "0" all give the full trace.
    t->summary_only_ = alone && *alone && std::strcmp(alone, "0") != 0;
    t->put("# flx wire trace: every character on the line, from the PC (out) and to it (in),\n"
           "# and the line's events: rate (the UART's bit rate and frame format from then on),\n"
           "# lost (the line to the world outside is gone)\n"
           "# virtual s: its start bit in the emulated PC's time; wall s: when flx handled it\n");
    t->put(t->summary_only_ ? "# the summary alone (FLX_TRACE_SUMMARY)\n"
                            : "#   virtual s       wall s  port  dir      bps  byte\n");
    return t;
}

wire_trace::~wire_trace() {
    // Reached with the file still open only when finish did not run; the file then has no summary.
    if (file_) std::fclose(file_);
}

void wire_trace::add_port(const std::string& port, real_line* real, const clock& clk) {
    ports_.push_back(port);
    states_.emplace_back();
    if (real) {
        for (const std::string& note : real->setup_notes()) put("# " + port + " " + real->what() + ": " + note + "\n");
        real->on_note([this, port, &clk](const std::string& text) { note(port, clk.now(), text); });
    }
}

void wire_trace::put(const std::string& text) {
    if (!file_) return;
    // fwrite need not set errno. Clearing it keeps an older error from being reported, and EIO
    // stands in when none is set. Only the first failure is kept, for finish to print.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && write_error_.empty()) {
        write_error_ = std::strerror(errno ? errno : EIO);
    }
}

namespace {

bool in_time_order(const wire_trace::entry& a, const wire_trace::entry& b) {
    // No two entries share a seq, so characters with the same start keep the order they were
    // recorded in.
    return a.at != b.at ? a.at < b.at : a.seq < b.seq;
}

// A receiver may be told of a character before its start bit (the simulated
// modem does, by up to its longest delay); the trace holds this much virtual
// time back before it writes a character out. One told further ahead (a
// modem fault with a very slow answer) is written where it was told; the
// summary takes every character in time order.
constexpr nanos write_behind = 2'000'000'000;
constexpr std::size_t write_batch = 4096;

}  // namespace

void wire_trace::record_event(int port, kind what, nanos at, std::uint32_t bit_rate, std::uint8_t format,
                              const std::string& text) {
    texts_.push_back(text);
    // An event neither moves latest_ nor starts a write; it goes out with a later batch of
    // characters or in finish.
    entries_.push_back({at, clock::wall_now() - wall_origin_, seq_++, port, false, bit_rate, 0, format, what,
                        static_cast<std::uint32_t>(texts_.size() - 1)});
}

void wire_trace::record(int port, bool out, const wire_char& c) {
    entries_.push_back({c.start, clock::wall_now() - wall_origin_, seq_++, port, out, c.bit_rate,
                        c.value, c.format});
    latest_ = std::max(latest_, c.start);
    // Written as the run goes, so that a run that is killed leaves its trace.
    if (entries_.size() >= next_write_) {
        // With latest_ at 10 s, what starts before 8 s is written and the rest waits for
        // characters that may still be told late.
        write_until(latest_ - write_behind);
        // Entries stay in memory for the summary, so the size only grows: a write at 4096 entries
        // sets the next one at 8192.
        next_write_ = entries_.size() + write_batch;
    }
}

void wire_trace::note(const std::string& port, nanos at, const std::string& text) {
    notes_.push_back({at, clock::wall_now() - wall_origin_, port, text});
}

// One line of the trace; follows each port's bytes in time order for the
// names of 11 and 13. They are flow control where FLX's driver takes them
// so: sent by the modem once an image stream has begun (the PC sent a
// stage entry and the modem said the erase was done), from then on to the
// end of the run. The bytes the PC sends are data, so are the modem's
// before that.
std::string wire_trace::line_of(const entry& e) {
    char buf[512];
    const char* port = ports_[e.port].c_str();
    if (e.what == kind::rate) {
        std::snprintf(buf, sizeof buf, "%13s %12s  %-4s  rate %7u  %s\n", seconds(e.at).c_str(),
                      seconds(e.wall).c_str(), port, e.bit_rate, format_name(e.format).c_str());
        return buf;
    }
    if (e.what == kind::lost) {
        std::snprintf(buf, sizeof buf, "%13s %12s  %-4s  lost %7s  %s\n", seconds(e.at).c_str(),
                      seconds(e.wall).c_str(), port, "-", texts_[e.text].c_str());
        return buf;
    }
    port_state& st = states_[e.port];
    if (e.out) {
        std::memmove(st.last_out, st.last_out + 1, 2);
        st.last_out[2] = e.value;
        bool loader = st.last_out[0] == loader_stage_code && st.last_out[1] == loader_stage_key[0] &&
                      st.last_out[2] == loader_stage_key[1];
        bool code = st.last_out[0] == code_stage_code && st.last_out[1] == code_stage_key[0] &&
                    st.last_out[2] == code_stage_key[1];
        if (loader || code) st.entered = true;
    } else if (st.entered && e.value == modem_erased) {
        st.flow = true;
    }
    std::snprintf(buf, sizeof buf, "%13s %12s  %-4s  %-3s  %7u  %s  %s\n", seconds(e.at).c_str(),
                  seconds(e.wall).c_str(), port, e.out ? "out" : "in", e.bit_rate, hex_byte(e.value).c_str(),
                  shown(e.value, st.flow && !e.out).c_str());
    return buf;
}

void wire_trace::write_until(nanos cutoff) {
    if (!file_) return;
    // Only the part from written_ on is sorted, as the rest is already in the file. An entry that
    // comes too late for its place leads the next batch instead.
    std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(written_), entries_.end(), in_time_order);
    std::string t;
    // Notes have no seq, so the stable sort is what keeps those of the same time in the order they
    // came.
    std::stable_sort(notes_.begin(), notes_.end(), [](const note_entry& a, const note_entry& b) { return a.at < b.at; });
    std::size_t noted = 0;
    auto notes_until = [&](nanos until) {
        // A note is written before the first entry that is later than it; at equal times the entry
        // goes first. With the summary alone notes are still counted here, so that they are erased
        // below and do not pile up.
        for (; noted < notes_.size() && notes_[noted].at < until && notes_[noted].at < cutoff; ++noted) {
            const note_entry& n = notes_[noted];
            if (summary_only_) continue;
            // Holds the columns alone; the text is appended as a string, so its length does not
            // matter.
            char buf[64];
            std::snprintf(buf, sizeof buf, "#%12s %12s  %-4s  ", seconds(n.at).c_str(), seconds(n.wall).c_str(),
                          n.port.c_str());
            t += buf + n.text + "\n";
        }
    };
    for (; written_ < entries_.size() && entries_[written_].at < cutoff; ++written_) {
        const entry& e = entries_[written_];
        notes_until(e.at);
        if (!summary_only_) t += line_of(e);
    }
    // Takes the notes that follow the last entry written but still lie before the cutoff.
    notes_until(cutoff);
    notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(noted));
    put(t);
    // Hands the batch to the system, so that it survives if the process is killed.
    if (std::fflush(file_) != 0 && write_error_.empty()) write_error_ = std::strerror(errno);
}

namespace {

using entry = wire_trace::entry;

// The summary's first line: the characters each way, and their span.
std::string summary_totals(const std::vector<entry>& chars) {
    std::size_t outs = 0, ins = 0;
    for (const entry& e : chars) (e.out ? outs : ins)++;
    std::string s = "# " + std::to_string(outs) + " bytes out, " + std::to_string(ins) + " bytes in";
    if (!chars.empty()) {
        s += ", from " + seconds(chars.front().at) + " s to " + seconds(chars.back().at) + " s";
    }
    return s + "\n";
}

// Waits: the line quiet both ways, from the start or the end of a character.
std::string summary_waits(const std::vector<entry>& chars) {
    std::string s = "# waits (the line quiet both ways for 2 ticks or more):\n";
    nanos free_from = 0;
    std::string after = "the start";
    for (const entry& e : chars) {
        if (e.at - free_from >= quiet_wait) {
            s += "#   " + seconds(free_from) + " s  " + ticks(e.at - free_from) + " (" +
                 ms(e.at - free_from) + ")  after " + after + ", before " + (e.out ? "out " : "in ") +
                 hex_byte(e.value) + "\n";
        }
        nanos end = e.bit_rate ? end_of(wire_char{e.at, e.bit_rate, e.value, e.format}) : e.at;
        free_from = std::max(free_from, end);
        after = std::string(e.out ? "out " : "in ") + hex_byte(e.value);
    }
    return s;
}

// What one character meant to the handshake under way.
void take_into_stage(stage_view& v, pause_view& p, download_reader::meaning m, download_reader::step before,
                     const entry& e) {
    using meaning = download_reader::meaning;
    switch (m) {
    case meaning::acknowledgement:
        v.ack = e.at;
        v.ack_byte = e.value;
        break;
    case meaning::sync:
        v.sync = e.at;
        break;
    case meaning::echo:
        v.echo = e.at;
        v.echo_byte = e.value;
        v.echo_rate = e.bit_rate;
        break;
    case meaning::identification:
        v.id.push_back(e.value);
        break;
    case meaning::rejection:
    case meaning::entry:
        if (before == download_reader::step::echoed) v.entry = e.at;
        v.entry_bytes.push_back(e.value);
        break;
    case meaning::erasing:
        v.erasing = e.at;
        break;
    case meaning::erased:
        v.erased = e.at;
        break;
    case meaning::image:
        if (v.stream_first < 0) v.stream_first = e.at;
        v.stream_last = e.at;
        v.stream_last_end = end_of(wire_char{e.at, e.bit_rate, e.value, e.format});
        ++v.stream_bytes;
        break;
    case meaning::xoff:
        ++v.xoffs;
        p.xoff(e.at);
        break;
    case meaning::xon:
        p.xon(e.at);
        break;
    case meaning::status:
    case meaning::verdict:
        v.verdict = e.value;
        v.verdict_at = e.at;
        if (m == meaning::verdict) p.stage_ended();
        break;
    case meaning::probe:
    case meaning::config:
    case meaning::other:
        break;
    }
}

// Stages: each probe starts a handshake; its bytes are read in order (in
// time order, as the modem put them on the wire).
download_view read_download(const std::vector<entry>& chars) {
    download_view d;
    download_reader reader;
    nanos out_at[probe_length] = {};  // when the last bytes from the PC began (a ring)
    std::size_t outs_seen = 0;
    for (const entry& e : chars) {
        download_reader::step before = reader.at();
        download_reader::meaning m = reader.read(e.out, e.value);
        if (e.out) out_at[outs_seen++ % probe_length] = e.at;
        if (m == download_reader::meaning::probe) {
            d.stages.push_back({});
            d.stages.back().rate = e.bit_rate;
            d.stages.back().probe = out_at[outs_seen % probe_length];  // its first byte
            continue;
        }
        if (!d.stages.empty()) take_into_stage(d.stages.back(), d.pauses, m, before, e);
    }
    return d;
}

std::string summary_pauses(const pause_view& p) {
    std::string s = "# pauses (XOFF to XON while an image streams): " + std::to_string(p.count);
    if (p.count) {
        s += ", " + ms(p.paused) + " in all, the longest " + ms(p.longest) + " from " + seconds(p.longest_at) + " s";
    }
    if (p.xoff_at >= 0) s += "; XOFF from " + seconds(p.xoff_at) + " s was never lifted";
    return s + "\n";
}

// A handshake's line: the probe and what answered it, up to the stage entry.
std::string handshake_line(const stage_view& v, int n) {
    std::string s = "#   handshake " + std::to_string(n) + " at " + std::to_string(v.rate) + " bps: probe " +
                    seconds(v.probe) + " s";
    if (v.ack < 0) return s + ", no acknowledgement\n";
    s += ", acknowledgement " + hex_byte(v.ack_byte) + " " + seconds(v.ack) + " s";
    if (v.sync >= 0) s += ", sync " + seconds(v.sync) + " s";
    if (v.echo >= 0) {
        s += ", echo " + hex_byte(v.echo_byte) + " after " + ticks(v.echo - v.sync);
        if (v.echo_rate) s += " at " + std::to_string(v.echo_rate) + " bps";
    }
    if (!v.id.empty()) s += ", identification " + hex_bytes(v.id);
    if (v.entry >= 0) s += ", entry " + hex_bytes(v.entry_bytes) + " " + seconds(v.entry) + " s";
    return s + "\n";
}

std::string erasure_line(const stage_view& v) {
    if (v.erasing < 0) return "";
    std::string s = "#     erasing " + seconds(v.erasing) + " s";
    if (v.erased >= 0) s += ", erased after " + ticks(v.erased - v.erasing);
    return s + "\n";
}

std::string image_line(const stage_view& v) {
    if (!v.stream_bytes) return "";
    nanos took = v.stream_last_end - v.stream_first;
    char rate[48] = "";
    if (took > 0) {
        std::snprintf(rate, sizeof rate, ", %.0f bytes/s",
                      static_cast<double>(v.stream_bytes) * 1e9 / static_cast<double>(took));
    }
    return "#     image " + std::to_string(v.stream_bytes) + " bytes from " + seconds(v.stream_first) + " s to " +
           seconds(v.stream_last_end) + " s" + rate + ", XOFF " + std::to_string(v.xoffs) + "\n";
}

// The modem's answer that ended the stage (a status or its verdict).
std::string answer_line(const stage_view& v) {
    if (v.verdict >= 0) {
        std::string s = "#     answer " + std::to_string(v.verdict) + " at " + seconds(v.verdict_at) + " s";
        if (v.stream_last >= 0) s += ", " + ticks(v.verdict_at - v.stream_last) + " after the last image byte";
        return s + "\n";
    }
    return v.stream_bytes ? "#     no answer after the image\n" : "";
}

std::string summary_stages(const std::vector<stage_view>& stages) {
    std::string s = "# stages:\n";
    if (stages.empty()) s += "#   no probe was sent\n";
    int n = 0;
    for (const stage_view& v : stages) {
        s += handshake_line(v, ++n);
        if (v.ack < 0) continue;
        s += erasure_line(v) + image_line(v) + answer_line(v);
    }
    return s;
}

}  // namespace

std::string wire_trace::summary_events(const std::vector<const entry*>& events) const {
    std::string s = "# events (the UART's rate changes, a line lost): " + std::to_string(events.size()) + "\n";
    for (const entry* e : events) {
        s += "#   " + seconds(e->at) + " s  " + ports_[e->port] + "  ";
        if (e->what == kind::rate) s += "rate " + std::to_string(e->bit_rate) + " " + format_name(e->format) + "\n";
        else s += "lost: " + texts_[e->text] + "\n";
    }
    return s;
}

// The characters are read once, by the download reader, for the pauses and
// the stages; the lines follow in the order the trace gives them.
std::string wire_trace::summary(const std::vector<entry>& all) const {
    std::vector<entry> chars;  // the characters alone
    std::vector<const entry*> events;
    for (const entry& e : all) {
        if (e.what == kind::byte) chars.push_back(e);
        else events.push_back(&e);
    }
    download_view d = read_download(chars);
    return "#\n# summary\n" + summary_totals(chars) + summary_waits(chars) + summary_pauses(d.pauses) +
           summary_events(events) + summary_stages(d.stages);
}

void wire_trace::finish() {
    if (!file_) return;
    write_until(std::numeric_limits<nanos>::max());
    std::vector<entry> sorted = entries_;
    // The list is in order only within each batch, as a late entry can follow later ones, so the
    // summary gets a copy sorted as a whole.
    std::stable_sort(sorted.begin(), sorted.end(), in_time_order);
    put(summary(sorted));
    // A file whose folder was removed during the run takes every write and
    // is gone all the same.
    struct stat held{}, named{};
    // The path may by now name nothing or another file, so device and inode are compared with
    // those of the open file. This has to come before fclose, while the descriptor is still valid.
    bool gone = ::fstat(fileno(file_), &held) == 0 &&
                (::stat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev);
    errno = 0;
    // Closing flushes what is still buffered, so a full disk may first show here.
    if (std::fclose(file_) != 0 && write_error_.empty()) write_error_ = std::strerror(errno ? errno : EIO);
    // Makes a second finish return at once and keeps the destructor from closing the file again.
    file_ = nullptr;
    if (!write_error_.empty()) {
        std::fprintf(stderr, "flx: the wire trace %s could not be written: %s\n", path_.c_str(), write_error_.c_str());
    } else if (gone) {
        std::fprintf(stderr, "flx: the wire trace %s was removed during the run (the file or its folder is gone); "
                             "it is lost\n", path_.c_str());
    }
}

}  // namespace host
