#include "modem.h"

#include <algorithm>
#include <optional>

namespace sim {

namespace {
// 8N1: the stop bit is sample 9 after the start bit's falling edge.
constexpr int stop_sample = 9;
}  // namespace

modem::modem(host::clock& clock, settings s, expected_images images)
    : clock_(clock), core_(clock, *this, s, std::move(images)) {}

modem::modem(host::clock& clock, settings s, std::shared_ptr<const expected_images> images)
    : clock_(clock), core_(clock, *this, s, std::move(images)) {}

void modem::send(const host::wire_char& sent) {
    if (rx_how_ == receiver_off) return;
    const host::nanos now = clock_.now();
    // The usual character: it starts now, the receiver is ready and waits
    // for an edge, and whatever came before it has ended, so its start bit
    // is the next edge. What has ended can no longer be seen by a receiver
    // that has no frame under way, so it is held alone (held_).
    if (!receiving_ && sent.start <= now && sent.bit_rate != 0 && (!held_ || held_end_ <= now) &&
        ready_from_ <= now && (levels_.empty() || levels_.ends().back() <= now)) {
        if (!levels_.empty()) levels_.forget_before(now + 1);  // all of them have ended
        held_char_ = sent;
        held_char_.start = now;
        held_end_ = host::end_of(held_char_);
        held_ = true;
        receiving_ = true;
        edge_seen(now);
        return;
    }
    host::wire_char c = sent;
    if (c.start < now) c.start = now;
    flush_held();
    levels_.add(c);  // after the last character ends, if it starts before
    if (receiving_) return;
    // Every character before this one has ended by the time the receiver
    // is ready again, so its start bit is the next edge (as look_for_edge
    // finds it, without the search).
    const auto incoming = levels_.chars();
    const auto ends = levels_.ends();
    const std::size_t n = incoming.size();
    if (n > 0 && ready_from_ <= now && incoming[n - 1].start == now && ends[n - 1] > now &&
        (n == 1 || ends[n - 2] <= now)) {
        receiving_ = true;
        edge_seen(incoming[n - 1].start);
        return;
    }
    look_for_edge(ready_from_);
}

void modem::flush_held() {
    if (!held_) return;
    held_ = false;
    levels_.add(held_char_);  // the levels are empty while one is held
}

void modem::amend(const host::wire_char& c) {
    flush_held();
    levels_.amend(c);
}

void modem::look_for_edge(host::nanos from) {
    flush_held();
    from = std::max(from, clock_.now());
    std::optional<host::nanos> edge;
    // Characters never overlap and the line idles at mark between them, so
    // the next one's start bit is the next edge unless `from` lies inside a
    // character; only then are the levels searched.
    const auto incoming = levels_.chars();
    const auto ends = levels_.ends();
    std::size_t n = incoming.size(), i = 0;
    while (i < n && ends[i] <= from) ++i;  // the first that has not ended
    if (i < n && incoming[i].start < from && incoming[i].format == host::format_8n1 &&
        from >= host::sample_time(incoming[i].start, stop_sample - 1, incoming[i].bit_rate))
        ++i;  // past its last data bit: only mark is left of it
    if (i == n) edge = std::nullopt;
    else if (incoming[i].start >= from) edge = incoming[i].start;
    else edge = levels_.falling_edge_from(from);
    if (!edge) {
        receiving_ = false;
        return;
    }
    receiving_ = true;
    host::nanos e = *edge;
    if (e <= clock_.now()) {
        edge_seen(e);
    } else {
        std::uint64_t epoch = rx_epoch_;
        clock_.schedule(e, [this, e, epoch] {
            if (epoch == rx_epoch_) edge_seen(e);
        });
    }
}

void modem::edge_seen(host::nanos edge) {
    // The frame is clocked at the rate set when its start bit begins.
    std::uint32_t rate = rx_how_ == receiver_autobaud ? sender_rate_at(edge) : rx_how_;
    // One that a new search outdated stays in its place, with nothing to do.
    if (sample_.armed()) clock_.leave_as_empty(sample_);
    sample_edge_ = edge;
    sample_rate_ = rate;
    sample_epoch_ = rx_epoch_;
    if (rate != stop_offset_rate_) {
        stop_offset_ = host::sample_time(0, stop_sample, rate);  // the offset sample_time adds to an edge
        stop_offset_rate_ = rate;
    }
    sample_at_ = edge + stop_offset_;
    clock_.arm(sample_, sample_at_);
}

void modem::sampled(host::nanos edge, std::uint32_t rate) {
    // The usual case first: the last character on the line began at the
    // edge and is a whole 8N1 frame at the receiver's rate, so its bits are
    // exactly the value sent, taken now (the middle of its stop bit).
    if (held_ || !levels_.empty()) {
        const host::wire_char& last = held_ ? held_char_ : levels_.chars().back();
        if (last.start == edge && last.bit_rate == rate && last.later_rate == 0 && last.format == host::format_8n1) {
            in_sampled_ = true;
            core_.received(last.value, rate);
            in_sampled_ = false;
            if (rx_how_ == receiver_off) return;
            const host::nanos next = sample_at_;
            if (held_) {
                if (held_end_ < next) held_ = false;  // as forget_before would
            } else {
                levels_.forget_before(next);
            }
            ready_from_ = next;
            const bool last_began_at_edge =
                held_ ? held_char_.start == edge : !levels_.empty() && levels_.chars().back().start == edge;
            if (last_began_at_edge && next == clock_.now()) {
                receiving_ = false;
                return;
            }
            look_for_edge(next);
            return;
        }
    }
    flush_held();
    host::sampled_char s;
    // The character whose start bit began at the edge, if one did: starts
    // only grow along the line, and it is one of the last.
    const auto incoming = levels_.chars();
    const host::wire_char* c = nullptr;
    for (std::size_t i = incoming.size(); i-- > 0;) {
        if (incoming[i].start <= edge) {
            if (incoming[i].start == edge) c = &incoming[i];
            break;
        }
    }
    bool whole = c && c->bit_rate == rate && c->later_rate == 0 && c->format == host::format_8n1;
    if (whole) {
        // A whole frame sampled at its own rate from its own start bit: its
        // bits exactly, as sample_char would find them (no false start, so
        // the start bit's sample is not needed); done is when this runs.
        s.value = c->value;
        s.done = sample_at_;
    } else {
        s = host::sample_char(levels_, edge, rate, host::format_8n1);
    }
    host::nanos next = s.done;
    if (s.false_start) {
        next = s.start_sample;
    } else {
        in_sampled_ = true;
        core_.received(s.value, rate);
        in_sampled_ = false;
        if (rx_how_ == receiver_off) return;
    }
    levels_.forget_before(next);
    ready_from_ = next;
    // Past the middle of a whole 8N1 frame's stop bit only mark is left of
    // it: when nothing follows it on the line, there is no edge to find
    // (look_for_edge would find none).
    if (whole && !levels_.empty() && levels_.chars().back().start == edge && next == clock_.now()) {
        receiving_ = false;
        return;
    }
    look_for_edge(next);
}

std::uint32_t modem::sender_rate_at(host::nanos t) {
    flush_held();
    const auto incoming = levels_.chars();
    const auto ends = levels_.ends();
    for (std::size_t i = 0; i < incoming.size(); ++i) {
        if (t < ends[i]) return incoming[i].bit_rate;
    }
    return incoming.empty() ? 9600 : incoming.back().bit_rate;
}

void modem::listen(std::uint32_t how) {
    if (how == rx_how_) return;
    rx_how_ = how;
    ++rx_epoch_;  // a frame under way is dropped; the search starts again
    if (how == receiver_off) {
        levels_ = host::wire_levels();
        held_ = false;
        receiving_ = false;
        return;
    }
    ready_from_ = std::max(ready_from_, clock_.now());
    if (!in_sampled_) {
        receiving_ = false;
        look_for_edge(ready_from_);
    }
}

host::nanos modem::transmit(std::uint8_t byte, std::uint32_t bit_rate, host::nanos not_before) {
    host::nanos start = std::max({not_before, clock_.now(), tx_free_});
    host::wire_char c{start, bit_rate, byte, host::format_8n1};
    deliver(c);  // ahead of its start: the far end samples it when due
    tx_free_ = host::end_of(c);
    return tx_free_;
}

}  // namespace sim
