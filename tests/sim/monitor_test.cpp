// The simulated modem on a scripted line: the handshake's answers and their
// times, stage keys, record parsing, the verdict, the reset, command lines
// and the faults, all in virtual time.
#include <gtest/gtest.h>

#include "drivers/flow_control.h"
#include "line_script.h"

namespace {

using simtest::line_script;
using simtest::nanos;
using simtest::ticks;

constexpr std::uint8_t loader_entry[] = {loader_stage_code, loader_stage_key[0], loader_stage_key[1]};
constexpr std::uint8_t code_entry[] = {code_stage_code, code_stage_key[0], code_stage_key[1]};
const std::vector<std::uint8_t> loader_e(loader_entry, loader_entry + 3);
const std::vector<std::uint8_t> code_e(code_entry, code_entry + 3);

TEST(SimHandshake, AnswersInOrderAtTheRatesAndTimesOfItsSettings) {
    for (std::uint32_t rate : {9600u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        line_script pc;
        // The expected times are computed from the modem's own settings, so a changed default
        // delay moves both sides of a comparison alike.
        const sim::settings& s = pc.modem.config();
        auto h = pc.handshake(rate, loader_e);
        nanos byte = host::frame_time(host::format_8n1, rate);
        ASSERT_TRUE(h.ack);
        EXPECT_EQ(h.ack->value, ack_bytes[0]);
        EXPECT_EQ(h.ack->bit_rate, rate);
        // Taken at the middle of the last probe byte's stop bit.
        EXPECT_EQ(h.ack->start, h.probe_end - byte + host::sample_time(0, 9, rate) + s.ack_delay);

        ASSERT_TRUE(h.echo);
        EXPECT_EQ(h.echo->value, sync_byte);
        EXPECT_EQ(h.echo->bit_rate, sim::sync_rate / 2);
        // Bit 9 of an 8N1 frame is its stop bit, so the byte counts as taken 9.5 bit times after
        // its start, about 495 microseconds at 19200.
        nanos sync_taken = h.sync_start + host::sample_time(0, 9, sim::sync_rate);
        EXPECT_EQ(h.echo->start, sync_taken + s.echo_delay);
        EXPECT_GT(h.echo->start, h.sync_start + ticks(2)) << "after the PC's drain";
        EXPECT_EQ(pc.modem.listening(), rate) << "back at the user's rate for the stage entry";

        ASSERT_EQ(h.id.size(), 4u);
        EXPECT_EQ(line_script::values(h.id), (std::vector<std::uint8_t>{0xE2, 13, 0, 0x01}));
        // The gap is counted in characters at the user's rate, about 3.1 ms at 9600 and 0.26 ms at
        // 115200; the PC sets its divisor back in this time.
        EXPECT_EQ(h.id[0].start, host::end_of(*h.echo) + 3 * byte);
        for (const auto& c : h.id) EXPECT_EQ(c.bit_rate, rate);
        EXPECT_LT(host::end_of(h.id.back()) - h.probe_start, ticks(5)) << "well inside the window";

        ASSERT_EQ(h.status.size(), 2u);
        EXPECT_EQ(line_script::values(h.status), (std::vector<std::uint8_t>{21, 22}));
        EXPECT_EQ(h.status[1].start, host::end_of(h.status[0]) + s.erase_time);
    }
}

TEST(SimHandshake, AcknowledgesOnlyAWholeProbeAtOneRate) {
    line_script pc;
    std::vector<std::uint8_t> probe(probe_sequence, probe_sequence + probe_length);
    // Nine bytes, then noise: nothing. A whole probe after it: the ack.
    nanos t = pc.send(std::vector<std::uint8_t>(probe.begin(), probe.end() - 1), 57600);
    t = pc.send({0x41, 0x1B}, 57600, t);
    // Searches from time 0, so an answer to any part of what was sent would be found. With none,
    // the wait moves the clock to its limit and the next bytes start on a quiet line.
    EXPECT_FALSE(pc.take_one(0, t + ticks(10)));
    // Probe bytes at another rate than the rest are garbled on the line.
    t = pc.send(std::vector<std::uint8_t>(probe.begin(), probe.begin() + 5), 57600, pc.now());
    t = pc.send(std::vector<std::uint8_t>(probe.begin() + 5, probe.end()), 9600, t);
    EXPECT_FALSE(pc.take_one(0, t + ticks(10)));
    // A probe at 115200 right after a stray 0x1B.
    nanos start = pc.now();
    pc.send({0x1B}, 115200);
    t = pc.send(probe, 115200);
    auto ack = pc.take_one(start, t + ticks(10));
    ASSERT_TRUE(ack);
    // The last byte is taken at the middle of its stop bit, about 4 microseconds before `t`, so
    // the answer may start slightly before the probe ends. An answer one character earlier, 87
    // microseconds, would fail.
    EXPECT_GT(ack->start, t - 20000);
    EXPECT_EQ(ack->bit_rate, 115200u);
}

TEST(SimHandshake, SyncByteAtTheUsersRateArrivesGarbledAndEndsTheHandshake) {
    line_script pc;
    nanos t = pc.send(std::vector<std::uint8_t>(probe_sequence, probe_sequence + probe_length), 115200);
    auto ack = pc.take_one(0, t + ticks(1));
    ASSERT_TRUE(ack);
    // At 115200 a bit lasts a sixth of one at 19200, so the whole ten-bit frame spans less than
    // two of the bits the modem samples.
    pc.send({sync_byte}, 115200, host::end_of(*ack) + 10000);  // the PC forgot to switch to 19200
    EXPECT_FALSE(pc.take_one(host::end_of(*ack) + 10000, pc.now() + ticks(20)));
    auto r = pc.modem.report();
    ASSERT_EQ(r.handshakes.size(), 1u);
    EXPECT_EQ(r.handshakes[0].outcome, "bad-sync");
    ASSERT_TRUE(r.handshakes[0].sync);
    EXPECT_NE(*r.handshakes[0].sync, sync_byte);
    // Ready for the next probe at once.
    EXPECT_TRUE(pc.handshake(115200, loader_e).status.size() == 2);
}

TEST(SimHandshake, StageEntryIsCheckedAgainstTheKeyOfItsStageAndTheStageOrder) {
    struct entry_case {
        std::vector<std::uint8_t> entry;
        const char* outcome;
        std::size_t status_bytes;
    };
    // The keys are crossed both ways, then the right code key is sent with no loader before it, so
    // each of these refusals has one cause. The last two rows are a plain rejection and an unknown
    // stage number.
    const entry_case cases[] = {
        {loader_e, "accepted", 2},
        {{loader_stage_code, code_stage_key[0], code_stage_key[1]}, "refused-key", 0},
        {{code_stage_code, loader_stage_key[0], loader_stage_key[1]}, "refused-key", 0},
        {code_e, "refused-loader-first", 0},
        {{0x00}, "rejected", 0},
        {{0x07, 0x3C, 0x5A}, "refused-stage-07", 0},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // A new modem for each row: the code entry is refused for its order only while no loader
        // has been taken.
        line_script pc;
        auto h = pc.handshake(57600, c.entry);
        EXPECT_EQ(h.status.size(), c.status_bytes);
        // Read before the second handshake below, which would add another record.
        auto r = pc.modem.report();
        ASSERT_EQ(r.handshakes.size(), 1u);
        EXPECT_EQ(r.handshakes[0].outcome, c.outcome);
        EXPECT_EQ(r.handshakes[0].entry.front(), c.entry.front());
        if (c.status_bytes == 0) {
            // Back in the probe wait: a right entry now starts the loader.
            EXPECT_EQ(pc.handshake(57600, loader_e).status.size(), 2u);
        }
    }
}

// Streams `image` after a loader handshake at `rate`; the first byte from
// the modem after the stream started, other than XON and XOFF.
struct stage_run {
    std::vector<std::uint8_t> reply;
    sim::modem_report report;
};
stage_run loader_stage(line_script& pc, const std::vector<std::uint8_t>& image, std::uint32_t rate = 57600) {
    auto h = pc.handshake(rate, loader_e);
    // EXPECT rather than ASSERT: a fatal GoogleTest assertion can stand only in a function that
    // returns void.
    EXPECT_EQ(h.status.size(), 2u);
    nanos from = pc.now();
    nanos end = pc.stream(image, rate);
    stage_run r;
    // The limit must lie beyond the verdict delay, which a later test keeps under 107 ticks. The
    // search begins before the stream, so an error sent in the middle of it is found as well.
    while (auto c = pc.take_one(from, end + ticks(120))) {
        from = c->start + 1;
        if (c->value == ASCII_XON || c->value == ASCII_XOFF) continue;
        r.reply.push_back(c->value);
        break;
    }
    r.report = pc.modem.report();
    return r;
}

// `record` counts from zero and must exist in the stream. A raw record starts with its data
// length, so the walk adds that byte and the fixed overhead: in the small loader a 2-byte segment
// record and two 16-byte data records put record 3 at 7 + 21 + 21 = 49.
std::vector<std::uint8_t> with_record_changed(std::vector<std::uint8_t> raw, std::size_t record,
                                              const std::function<void(std::vector<std::uint8_t>&)>& change) {
    // Record boundaries of the raw form.
    std::size_t at = 0;
    for (std::size_t i = 0; i < record; ++i) at += raw[at] + ihex::record_overhead;
    std::vector<std::uint8_t> rec(raw.begin() + static_cast<long>(at),
                                  raw.begin() + static_cast<long>(at + raw[at] + ihex::record_overhead));
    change(rec);
    // `change` may shorten the record, so the old one is cut out and the new one inserted rather
    // than written over it. The length is still read from `raw`, which holds the old value up to
    // here.
    raw.erase(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + raw[at] + ihex::record_overhead));
    raw.insert(raw.begin() + static_cast<long>(at), rec.begin(), rec.end());
    return raw;
}
// Makes all bytes of the record add up to 0 modulo 256: for 02 00 00 02 00 80 the sum is 84 hex,
// so the last byte becomes 7C. Called after a change, it lets the modem get past the checksum and
// meet the intended fault.
void fix_checksum(std::vector<std::uint8_t>& rec) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < rec.size(); ++i) sum = static_cast<std::uint8_t>(sum + rec[i]);
    rec.back() = static_cast<std::uint8_t>(-sum);
}

TEST(SimStage, RecordFaultsEndTheStageWith24AtTheRecord) {
    struct record_case {
        const char* what;
        // Index from zero, which is also the number of records accepted before it; the modem's
        // error text counts from one, so index 3 is "record 4".
        std::size_t record;
        std::function<void(std::vector<std::uint8_t>&)> change;
        const char* error;
    };
    // Index 3 holds the data at 0x0020, so an address of 0 puts it behind its predecessor at
    // 0x0010. The first row leaves the checksum wrong on purpose.
    const record_case cases[] = {
        {"checksum", 3, [](auto& r) { r.back() ^= 0x40; }, "record 4 checksum does not hold"},
        {"type 4", 3, [](auto& r) { r[3] = 4; fix_checksum(r); }, "record 4 "},
        {"address order", 3, [](auto& r) { r[2] = 0x00; r[1] = 0; fix_checksum(r); }, "record 4 is out of address order"},
        {"empty data", 2, [](auto& r) { r.erase(r.begin() + 4, r.end() - 1); r[0] = 0; fix_checksum(r); }, "record 3 "},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.what);
        line_script pc;
        auto run = loader_stage(pc, with_record_changed(simtest::small_loader(), c.record, c.change));
        ASSERT_FALSE(run.reply.empty());
        EXPECT_EQ(run.reply[0], 24);
        const sim::stage_record* st = run.report.last_stage(loader_stage_code);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->records, c.record);
        EXPECT_EQ(st->error.rfind(c.error, 0), 0u) << st->error;
        EXPECT_EQ(pc.modem.listening(), sim::receiver_autobaud) << "back in the probe wait";
    }
}

TEST(SimStage, VerdictComparesTheFlashWithTheExpectedImageOrTheCheckValue) {
    auto loader = simtest::small_loader();
    // Same place and length but other bytes, with a check value that holds for them, so only the
    // comparison with the expected image can refuse it.
    auto other = simtest::small_image(0x0080, 200, 9);
    auto unchecked = simtest::small_image(0x0080, 200, 1, false);
    auto broken = loader;  // a record whose checksum does not hold
    broken[broken.size() / 2] ^= 0x01;
    struct verdict_case {
        const char* what;
        // An empty `expected` leaves the modem nothing to compare with; it then goes by the check
        // value, or by the records alone when there is none.
        std::vector<std::uint8_t> expected, sent;
        std::uint8_t verdict;
        const char* image;
        const char* note;  // the one note, if any
    };
    const verdict_case cases[] = {
        {"expected, equal", loader, loader, 20, "equal", nullptr},
        {"expected, differs", loader, other, 25, "differs", nullptr},
        {"none, check value holds", {}, loader, 20, "unchecked", nullptr},
        {"none, no check value", {}, unchecked, 20, "unchecked",
         "loader image without check value and no expected image: accepted records that hold"},
        {"expected does not hold, check value holds", broken, loader, 20, "unchecked",
         "the expected loader's records do not hold; judged by its check value"},
    };
    for (const verdict_case& c : cases) {
        SCOPED_TRACE(c.what);
        line_script pc({}, {c.expected, {}});
        auto run = loader_stage(pc, c.sent);
        ASSERT_EQ(run.reply.size(), 1u);
        EXPECT_EQ(run.reply[0], c.verdict);
        const sim::stage_record* st = run.report.last_stage(loader_stage_code);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->image, c.image);
        EXPECT_EQ(st->bytes, c.sent.size());
        EXPECT_EQ(st->records, ihex::check_raw_image(c.sent).records);
        ASSERT_EQ(run.report.notes.size(), c.note ? 1u : 0u);
        if (c.note) {
            EXPECT_EQ(run.report.notes[0], c.note);
        }
    }
}

TEST(SimStage, VerdictComesItsDelayAfterTheLastByteAndTheResetItsTimeAfterTheVerdict) {
    line_script pc;
    const sim::settings& s = pc.modem.config();
    loader_stage(pc, simtest::small_loader());
    // A copy, since from_modem grows during the next handshake and could move its elements.
    auto verdict = pc.from_modem.back();
    ASSERT_EQ(verdict.value, 20);
    // The stream's last byte went out at 57600 back to back; the modem had it
    // at the middle of its stop bit.
    const sim::modem_report report = pc.modem.report();  // last_stage points into it
    const auto& st = *report.last_stage(loader_stage_code);
    EXPECT_EQ(st.image, "equal");
    // Ready for the next probe exactly reset_time after the verdict's end:
    // a probe that starts one bit earlier loses its first byte.
    nanos ready = host::end_of(verdict) + s.reset_time;
    nanos bit = 1000000000 / 57600;
    {
        // A second modem, so that the failed probe doesn't disturb the first. In virtual time the
        // same steps give the same times, so `ready` holds for it too.
        line_script early;
        loader_stage(early, simtest::small_loader());
        early.run_until(ready - bit);
        auto h = early.handshake(57600, code_e);
        EXPECT_FALSE(h.ack) << "its first probe byte fell into the reset";
    }
    pc.run_until(ready);
    auto h = pc.handshake(57600, code_e);
    ASSERT_TRUE(h.ack);
    EXPECT_EQ(line_script::values(h.status), (std::vector<std::uint8_t>{21, 22}));
    EXPECT_LT(s.reset_time, ticks(22)) << "the PC probes again 22 to 23 tick periods after the verdict";
    // The PC counts 108 ticks for the verdict, and the first may be almost over when the count
    // starts, so only 107 full periods are certain.
    EXPECT_LT(s.verdict_delay, ticks(107));
}

// Both stages at 57600 with the small images; returns the code verdict's end.
nanos download(line_script& pc) {
    loader_stage(pc, simtest::small_loader());
    pc.run_until(pc.now() + ticks(23));
    auto h = pc.handshake(57600, code_e);
    EXPECT_EQ(h.status.size(), 2u);
    nanos end = pc.stream(simtest::small_code(), 57600);
    auto v = pc.take(end, 1, end + ticks(110));
    EXPECT_EQ(v.size(), 1u);
    // EXPECT lets the function go on, so the empty case must leave before v[0] is read.
    if (v.empty()) return end;
    EXPECT_EQ(v[0].value, 20);
    return host::end_of(v[0]);
}

TEST(SimCommands, EchoesEachCharacterAndAnswersOkOrErrorWithCrLf) {
    line_script pc;
    const sim::settings& s = pc.modem.config();
    nanos verdict_end = download(pc);
    auto r = pc.modem.report();
    EXPECT_EQ(r.flash, "equal");
    EXPECT_LT(s.command_ready, ticks(71));

    // Before it is ready the modem takes nothing.
    nanos t = pc.send({'A', 'T', '\r'}, 57600, verdict_end + s.command_ready - ticks(1));
    // The line goes out one tick before the modem is ready, and the wait runs slightly past that
    // moment, so a late echo would show too.
    EXPECT_TRUE(pc.take(verdict_end, 1, t + ticks(1)).empty());

    struct line_case {
        std::string sent;
        std::string reply;
    };
    // A reply is the echo, then CR LF, the answer and CR LF. An empty line gets its echo alone. A
    // backspace is echoed as it came, although it takes a character out of the command.
    const line_case cases[] = {
        {"AT&F\r", "AT&F\r\r\nOK\r\n"},
        {"at z\r", "at z\r\r\nOK\r\n"},
        {"hello\r", "hello\r\r\nERROR\r\n"},
        {"\r", "\r"},
        {"ATX\x08Z\r", "ATX\x08Z\r\r\nOK\r\n"},
    };
    pc.run_until(verdict_end + s.command_ready);
    for (const line_case& c : cases) {
        SCOPED_TRACE(sim::printable(c.sent));
        nanos from = pc.now();
        nanos end = pc.send(std::vector<std::uint8_t>(c.sent.begin(), c.sent.end()), 57600, from);
        auto got = pc.take(from, c.reply.size(), end + ticks(17));
        std::string text;
        for (const auto& g : got) text += static_cast<char>(g.value);
        EXPECT_EQ(sim::printable(text), sim::printable(c.reply));
        for (std::size_t i = 1; i < got.size(); ++i) {
            EXPECT_LT(got[i].start - host::end_of(got[i - 1]), ticks(17));
        }
        pc.run_until(pc.now() + ticks(20));
        EXPECT_EQ(pc.take(pc.now() - ticks(19), 1, pc.now()).size(), 0u) << "nothing more";
    }
    r = pc.modem.report();
    // These are the five lines of the table: the empty one counts, while the AT sent before the
    // modem was ready is not among them.
    ASSERT_EQ(r.commands.size(), 5u);
    EXPECT_EQ(r.commands[0], "AT&F");
    EXPECT_EQ(r.commands[3], "");
    EXPECT_EQ(r.commands[4], "ATZ");
    EXPECT_NE(r.text().find("modem_command_1 AT&F\n"), std::string::npos) << r.text();
}

}  // namespace
