/*
 * Puts into words what the run's wire observer has recorded of the download: the step reached, a
 * lost line if there was one, and the virtual time. A second function picks, from the same
 * observer, a fixed sentence on what the modem's flash may hold. Both only read the observer's
 * state, and the text goes through a bounded writer into the caller's buffer, so on_wall_limit can
 * call them inside its signal handler.
 */
#include "bios_dos/run_position.h"

#include <cstdint>

#include "linux_io/wire_observer.h"
#include "pc/machine.h"
#include "protocol/constants.h"

namespace host {

namespace {

// Appends to a fixed buffer; never writes past it.
struct text_out {
    // Stops at `end` at the latest, so the closing NUL has its place even when text was cut off.
    char* at;
    char* end;  // the place of the final NUL

    void put(const char* s) {
        while (*s && at < end) *at++ = *s++;
    }
    // Digits are made lowest first and copied out in reverse. The do-while gives "0" for zero, and
    // `min_digits` adds leading zeros: 5000000 with 9 gives "005000000". A 64-bit number has at
    // most 20 digits; `min_digits` must not exceed the 24 places of the buffer.
    void put_number(std::uint64_t n, int min_digits = 1) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0 || k < min_digits);
        while (k > 0 && at < end) *at++ = digits[--k];
    }
};

using step = download_reader::step;
using stage_kind = download_reader::stage_kind;

const char* stage_name(stage_kind k) {
    switch (k) {
    case stage_kind::loader: return "the loader stage";
    case stage_kind::code: return "the code stage";
    case stage_kind::unknown: break;
    }
    return "a stage of an unknown code";
}

// The step of the download the wire shows.
void put_step(text_out& t, const wire_observer& o) {
    const download_reader& r = o.download();
    auto handshake = [&](const char* what) {
        t.put("in handshake ");
        t.put_number(static_cast<std::uint64_t>(r.handshakes()));
        t.put(" with the modem: ");
        t.put(what);
    };
    switch (r.at()) {
    // No step is open: nothing has begun, or a handshake or stage has ended. The order of the
    // tests matters, as the last branch takes each ending the others left.
    case step::none:
        if (r.handshakes() == 0) {
            t.put("before FLX sent anything to the modem");
        } else if (r.rejected()) {
            t.put("after handshake ");
            t.put_number(static_cast<std::uint64_t>(r.handshakes()));
            t.put(", in which FLX did not take the modem's identification");
        } else if (r.last_end() == modem_verdict_good && r.last_end_stage() == stage_kind::loader) {
            t.put("after the loader stage (the modem's verdict 20), while the modem reset");
        } else {
            t.put("after ");
            t.put(stage_name(r.last_end_stage()));
            t.put(" ended with the modem's byte ");
            // A negative last_end() is shown as 0; the cast to unsigned would turn it into a huge
            // number.
            t.put_number(static_cast<std::uint64_t>(r.last_end() < 0 ? 0 : r.last_end()));
        }
        break;
    case step::probed: handshake("the probe sent, no acknowledgement yet"); break;
    case step::acked: handshake("acknowledged, the sync byte not sent yet"); break;
    case step::synced: handshake("the sync byte sent, no echo yet"); break;
    case step::echoed: handshake("its identification read, no stage entered yet"); break;
    case step::entering:
        handshake("the entry of ");
        t.put(stage_name(r.stage()));
        t.put(" sent, not answered yet");
        break;
    case step::erasing:
        t.put("in ");
        t.put(stage_name(r.stage()));
        t.put(": the modem erases its flash");
        break;
    case step::streaming: {
        std::uint64_t total = o.image_length(r.stage()), sent = r.image_bytes();
        t.put("in ");
        t.put(stage_name(r.stage()));
        // With a `total` of 0 there is no length to compare with, so only the count is given and
        // "all" is not claimed.
        if (total != 0 && sent >= total) {
            t.put(": all ");
            t.put_number(sent);
            t.put(" image bytes sent, the modem's verdict awaited");
        } else {
            t.put(": ");
            t.put_number(sent);
            if (total != 0) {
                t.put(" of ");
                t.put_number(total);
            }
            t.put(" image bytes sent");
        }
        break;
    }
    case step::config:
        t.put("after the download (the modem's verdict 20 on the code), while nvk.cfg was sent");
        break;
    }
    if (o.any_lost()) t.put(", the line to the modem lost");
}

}  // namespace

char* run_position(const machine& m, char* out, std::size_t size) {
    if (size == 0) return out;
    text_out t{out, out + size - 1};
    if (const wire_observer* o = run_observer()) put_step(t, *o);
    else t.put("before FLX sent anything to the modem");
    std::uint64_t now = static_cast<std::uint64_t>(m.clock.now());
    t.put(" (virtual time ");
    // Whole seconds, then a nine-digit fraction: 12005000000 ns becomes "12.005000000". Without
    // the padding it would read "12.5000000".
    t.put_number(now / 1'000'000'000);
    t.put(".");
    t.put_number(now % 1'000'000'000, 9);
    t.put(" s)");
    *t.at = '\0';
    return out;
}

const char* flash_state() {
    const wire_observer* o = run_observer();
    if (!o || !o->download().flash_touched()) return "nothing was sent to the modem's flash: its firmware is as it was";
    const download_reader& r = o->download();
    if (r.flashed()) return "the download had succeeded; what was left of nvk.cfg was not sent";
    // Reached only when the flash was touched and the download has not succeeded. step::none
    // counts beside streaming because a code stage that has ended that way may still have sent
    // image bytes.
    bool code_sent = r.stage() == stage_kind::code && (r.at() == step::streaming || r.at() == step::none) &&
                     r.image_bytes() > 0;
    return code_sent ? "the modem may hold a partial image, no firmware that runs: run flx again"
                     : "the modem may hold no firmware (its flash was erased, or partly): run flx again";
}

}  // namespace host
