#include "linux_io/wire_trace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "drivers/flow_control.h"
#include "linux_io/hex_bytes.h"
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

// A frame format as "8N1".
std::string format_name(std::uint8_t format) {
    static const char parities[] = {'O', 'E', 'M', 'S'};
    std::string s = std::to_string(data_bits(format));
    s += (format & format_parity) ? parities[(format >> 4) & 3] : 'N';
    s += (format & format_two_stop) ? (data_bits(format) == 5 ? "1.5" : "2") : "1";
    return s;
}

class traced_line : public line {
public:
    traced_line(wire_trace& t, int port, line& inner, const clock& clk)
        : trace_(t), port_(port), inner_(inner), clock_(clk) {
        inner_.set_receiver([this](const wire_char& c) {
            trace_.record(port_, false, c);
            deliver(c);
        });
        if (auto* real = dynamic_cast<real_line*>(&inner_)) {
            real->on_lost([this](const std::string& why) {
                trace_.record_event(port_, wire_trace::kind::lost, clock_.now(), 0, 0, why);
            });
        }
    }
    void send(const wire_char& c) override {
        trace_.record(port_, true, c);
        inner_.send(c);
    }
    void amend(const wire_char& c) override { inner_.amend(c); }
    bool could_have_sent_all() override { return inner_.could_have_sent_all(); }
    line& inner() const { return inner_; }
    void settings_changed(std::uint32_t bit_rate, std::uint8_t lcr, std::uint8_t mcr) override {
        // The divisor counts when the latch is closed again, as a device takes it.
        std::uint8_t format = lcr & format_bits;
        if (!(lcr & 0x80) && (bit_rate != rate_ || format != format_)) {
            rate_ = bit_rate;
            format_ = format;
            trace_.record_event(port_, wire_trace::kind::rate, clock_.now(), bit_rate, format, "");
        }
        inner_.settings_changed(bit_rate, lcr, mcr);
    }

private:
    wire_trace& trace_;
    int port_;
    line& inner_;
    const clock& clock_;
    std::uint32_t rate_ = 0;
    std::uint8_t format_ = 0;
};

// One handshake and the stage it entered, as the bytes show them.
struct stage_view {
    std::uint32_t rate = 0;
    nanos probe = -1, ack = -1, sync = -1, echo = -1, entry = -1, erasing = -1, erased = -1;
    std::uint8_t ack_byte = 0, echo_byte = 0;
    std::uint32_t echo_rate = 0;
    std::vector<std::uint8_t> id, entry_bytes;
    std::size_t stream_bytes = 0;
    nanos stream_first = -1, stream_last = -1, stream_last_end = -1;
    std::size_t xoffs = 0;
    int verdict = -1;
    nanos verdict_at = -1;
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
    if (file_) std::fclose(file_);
}

line* traced_inner(line* l) {
    auto* t = dynamic_cast<traced_line*>(l);
    return t ? &t->inner() : l;
}

line& wire_trace::wrap(const std::string& port, line& inner, const clock& clk) {
    ports_.push_back(port);
    states_.emplace_back();
    lines_.push_back(std::make_unique<traced_line>(*this, static_cast<int>(ports_.size() - 1), inner, clk));
    if (auto* real = dynamic_cast<real_line*>(&inner)) {
        for (const std::string& note : real->setup_notes()) put("# " + port + " " + real->what() + ": " + note + "\n");
        real->on_note([this, port, &clk](const std::string& text) { note(port, clk.now(), text); });
    }
    return *lines_.back();
}

void wire_trace::put(const std::string& text) {
    if (!file_) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && write_error_.empty()) {
        write_error_ = std::strerror(errno ? errno : EIO);
    }
}

namespace {

bool in_time_order(const wire_trace::entry& a, const wire_trace::entry& b) {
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
    entries_.push_back({at, clock::wall_now() - wall_origin_, seq_++, port, false, bit_rate, 0, format, what,
                        static_cast<std::uint32_t>(texts_.size() - 1)});
}

void wire_trace::record(int port, bool out, const wire_char& c) {
    entries_.push_back({c.start, clock::wall_now() - wall_origin_, seq_++, port, out, c.bit_rate,
                        c.value, c.format});
    latest_ = std::max(latest_, c.start);
    // Written as the run goes, so that a run that is killed leaves its trace.
    if (entries_.size() >= next_write_) {
        write_until(latest_ - write_behind);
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
                  seconds(e.wall).c_str(), port, e.out ? "out" : "in", e.bit_rate, hex(e.value).c_str(),
                  shown(e.value, st.flow && !e.out).c_str());
    return buf;
}

void wire_trace::write_until(nanos cutoff) {
    if (!file_) return;
    std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(written_), entries_.end(), in_time_order);
    std::string t;
    std::stable_sort(notes_.begin(), notes_.end(), [](const note_entry& a, const note_entry& b) { return a.at < b.at; });
    std::size_t noted = 0;
    auto notes_until = [&](nanos until) {
        for (; noted < notes_.size() && notes_[noted].at < until && notes_[noted].at < cutoff; ++noted) {
            const note_entry& n = notes_[noted];
            if (summary_only_) continue;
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
    notes_until(cutoff);
    notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(noted));
    put(t);
    if (std::fflush(file_) != 0 && write_error_.empty()) write_error_ = std::strerror(errno);
}

std::string wire_trace::summary(const std::vector<entry>& all) const {
    std::string s = "#\n# summary\n";
    std::vector<entry> sorted;  // the characters alone
    std::vector<const entry*> events;
    for (const entry& e : all) {
        if (e.what == kind::byte) sorted.push_back(e);
        else events.push_back(&e);
    }
    std::size_t outs = 0, ins = 0;
    for (const entry& e : sorted) (e.out ? outs : ins)++;
    s += "# " + std::to_string(outs) + " bytes out, " + std::to_string(ins) + " bytes in";
    if (!sorted.empty()) {
        s += ", from " + seconds(sorted.front().at) + " s to " + seconds(sorted.back().at) + " s";
    }
    s += "\n";

    // Waits: the line quiet both ways, from the start or the end of a character.
    s += "# waits (the line quiet both ways for 2 ticks or more):\n";
    nanos free_from = 0;
    std::string after = "the start";
    for (const entry& e : sorted) {
        if (e.at - free_from >= quiet_wait) {
            s += "#   " + seconds(free_from) + " s  " + ticks(e.at - free_from) + " (" +
                 ms(e.at - free_from) + ")  after " + after + ", before " + (e.out ? "out " : "in ") +
                 hex(e.value) + "\n";
        }
        nanos end = e.bit_rate ? end_of(wire_char{e.at, e.bit_rate, e.value, e.format}) : e.at;
        free_from = std::max(free_from, end);
        after = std::string(e.out ? "out " : "in ") + hex(e.value);
    }

    // Pauses: XOFF from the modem to its XON, while an image streams.
    std::size_t pauses = 0;
    nanos paused = 0, longest = 0, longest_at = 0, xoff_at = -1;

    // Stages: each probe starts a handshake; its bytes are read in order.
    enum class step { none, probed, acked, synced, echoed, entering, erasing, streaming, done };
    std::vector<stage_view> stages;
    step at = step::none;
    std::vector<std::uint8_t> last_out;
    std::vector<nanos> last_out_at;
    for (const entry& e : sorted) {
        if (e.out) {
            last_out.push_back(e.value);
            last_out_at.push_back(e.at);
            if (last_out.size() > probe_length) {
                last_out.erase(last_out.begin());
                last_out_at.erase(last_out_at.begin());
            }
            if (last_out.size() == probe_length &&
                std::equal(last_out.begin(), last_out.end(), probe_sequence)) {
                stages.push_back({});
                stages.back().rate = e.bit_rate;
                stages.back().probe = last_out_at.front();
                at = step::probed;
                continue;
            }
        }
        if (stages.empty()) continue;
        stage_view& v = stages.back();
        switch (at) {
        case step::probed:
            if (!e.out && std::find(ack_bytes, ack_bytes + ack_count, e.value) != ack_bytes + ack_count) {
                v.ack = e.at;
                v.ack_byte = e.value;
                at = step::acked;
            }
            break;
        case step::acked:
            if (e.out && e.value == sync_byte) {
                v.sync = e.at;
                at = step::synced;
            }
            break;
        case step::synced:
            if (!e.out) {
                v.echo = e.at;
                v.echo_byte = e.value;
                v.echo_rate = e.bit_rate;
                at = step::echoed;
            }
            break;
        case step::echoed:
            if (!e.out && v.id.size() < 4) v.id.push_back(e.value);
            if (e.out) {
                v.entry = e.at;
                v.entry_bytes.push_back(e.value);
                at = e.value == rejection_byte ? step::done : step::entering;
            }
            break;
        case step::entering:
            if (e.out && v.entry_bytes.size() < 3) v.entry_bytes.push_back(e.value);
            if (!e.out && e.value == modem_erasing) {
                v.erasing = e.at;
                at = step::erasing;
            } else if (!e.out) {
                v.verdict = e.value;
                v.verdict_at = e.at;
                at = step::done;
            }
            break;
        case step::erasing:
            if (!e.out && e.value == modem_erased) {
                v.erased = e.at;
                at = step::streaming;
            } else if (!e.out) {
                v.verdict = e.value;
                v.verdict_at = e.at;
                at = step::done;
            }
            break;
        case step::streaming:
            if (e.out) {
                if (v.stream_first < 0) v.stream_first = e.at;
                v.stream_last = e.at;
                v.stream_last_end = end_of(wire_char{e.at, e.bit_rate, e.value, e.format});
                ++v.stream_bytes;
            } else if (e.value == ASCII_XOFF) {
                ++v.xoffs;
                if (xoff_at < 0) xoff_at = e.at;
            } else if (e.value == ASCII_XON) {
                if (xoff_at >= 0) {
                    ++pauses;
                    paused += e.at - xoff_at;
                    if (e.at - xoff_at > longest) {
                        longest = e.at - xoff_at;
                        longest_at = xoff_at;
                    }
                }
                xoff_at = -1;
            } else {
                v.verdict = e.value;
                v.verdict_at = e.at;
                xoff_at = -1;
                at = step::done;
            }
            break;
        case step::none:
        case step::done:
            break;
        }
    }
    s += "# pauses (XOFF to XON while an image streams): " + std::to_string(pauses);
    if (pauses) {
        s += ", " + ms(paused) + " in all, the longest " + ms(longest) + " from " + seconds(longest_at) + " s";
    }
    if (xoff_at >= 0) s += "; XOFF from " + seconds(xoff_at) + " s was never lifted";
    s += "\n# events (the UART's rate changes, a line lost): " + std::to_string(events.size()) + "\n";
    for (const entry* e : events) {
        s += "#   " + seconds(e->at) + " s  " + ports_[e->port] + "  ";
        if (e->what == kind::rate) s += "rate " + std::to_string(e->bit_rate) + " " + format_name(e->format) + "\n";
        else s += "lost: " + texts_[e->text] + "\n";
    }
    s += "# stages:\n";
    if (stages.empty()) s += "#   no probe was sent\n";
    int n = 0;
    for (const stage_view& v : stages) {
        s += "#   handshake " + std::to_string(++n) + " at " + std::to_string(v.rate) + " bps: probe " +
             seconds(v.probe) + " s";
        if (v.ack < 0) {
            s += ", no acknowledgement\n";
            continue;
        }
        s += ", acknowledgement " + hex(v.ack_byte) + " " + seconds(v.ack) + " s";
        if (v.sync >= 0) s += ", sync " + seconds(v.sync) + " s";
        if (v.echo >= 0) {
            s += ", echo " + hex(v.echo_byte) + " after " + ticks(v.echo - v.sync);
            if (v.echo_rate) s += " at " + std::to_string(v.echo_rate) + " bps";
        }
        if (!v.id.empty()) s += ", identification " + hex(v.id);
        if (v.entry >= 0) s += ", entry " + hex(v.entry_bytes) + " " + seconds(v.entry) + " s";
        s += "\n";
        if (v.erasing >= 0) {
            s += "#     erasing " + seconds(v.erasing) + " s";
            if (v.erased >= 0) s += ", erased after " + ticks(v.erased - v.erasing);
            s += "\n";
        }
        if (v.stream_bytes) {
            nanos took = v.stream_last_end - v.stream_first;
            char rate[48] = "";
            if (took > 0) {
                std::snprintf(rate, sizeof rate, ", %.0f bytes/s",
                              static_cast<double>(v.stream_bytes) * 1e9 / static_cast<double>(took));
            }
            s += "#     image " + std::to_string(v.stream_bytes) + " bytes from " + seconds(v.stream_first) +
                 " s to " + seconds(v.stream_last_end) + " s" + rate + ", XOFF " + std::to_string(v.xoffs) +
                 "\n";
        }
        if (v.verdict >= 0) {
            s += "#     answer " + std::to_string(v.verdict) + " at " + seconds(v.verdict_at) + " s";
            if (v.stream_last >= 0) s += ", " + ticks(v.verdict_at - v.stream_last) + " after the last image byte";
            s += "\n";
        } else if (v.stream_bytes) {
            s += "#     no answer after the image\n";
        }
    }
    return s;
}

void wire_trace::finish() {
    if (!file_) return;
    write_until(std::numeric_limits<nanos>::max());
    std::vector<entry> sorted = entries_;
    std::stable_sort(sorted.begin(), sorted.end(), in_time_order);
    put(summary(sorted));
    // A file whose folder was removed during the run takes every write and
    // is gone all the same.
    struct stat held{}, named{};
    bool gone = ::fstat(fileno(file_), &held) == 0 &&
                (::stat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev);
    errno = 0;
    if (std::fclose(file_) != 0 && write_error_.empty()) write_error_ = std::strerror(errno ? errno : EIO);
    file_ = nullptr;
    if (!write_error_.empty()) {
        std::fprintf(stderr, "flx: the wire trace %s could not be written: %s\n", path_.c_str(), write_error_.c_str());
    } else if (gone) {
        std::fprintf(stderr, "flx: the wire trace %s was removed during the run (the file or its folder is gone); "
                             "it is lost\n", path_.c_str());
    }
}

}  // namespace host
