// Every fault of the simulated modem, as a PC that follows the download
// protocol sees it on the line.
#include <gtest/gtest.h>

#include <cstdio>

#include "drivers/flow_control.h"
#include "hex_bytes.h"
#include "line_script.h"

namespace {

using simtest::line_script;
using simtest::nanos;
using simtest::ticks;

// Judges by the first three bytes alone, so a reply without its fourth byte can still pass. The
// length is tested first because the bytes are read by index. E2 0D 00 01 passes; E2 0D 01 01
// fails on the third byte.
bool accepted_id(const std::vector<host::wire_char>& id) {
    if (id.size() < 3) return false;
    bool country = id[0].value == 0xE2 || id[0].value == 0;
    bool platform = false;
    for (std::uint8_t p : platform_ids) platform = platform || id[1].value == p;
    return country && platform && id[2].value == 0;
}

// One download as the system does it, at 57600 with the small images, told
// as a line of what came back and when it mattered.
std::string download(line_script& pc) {
    constexpr std::uint32_t rate = 57600;
    std::string out;
    nanos verdict_end = 0;
    // The code stage follows only a good loader verdict: each other outcome returns from inside
    // the loop with what was seen so far.
    for (std::uint8_t stage : {loader_stage_code, code_stage_code}) {
        const std::uint8_t* key = stage == code_stage_code ? code_stage_key : loader_stage_key;
        out += stage == loader_stage_code ? "loader:" : " | code:";
        auto h = pc.handshake(rate, {});
        if (!h.ack) return out + " no-ack";
        // Covers the two ticks after the sync byte, which handshake() skips when it looks for the
        // echo. It stands before the echo test so that answers sent too early still show when no
        // echo follows. The time window leaves out characters of an earlier stage, which
        // from_modem still holds.
        for (const auto& c : pc.from_modem) {
            if (c.start >= h.sync_start && c.start < h.sync_start + ticks(2)) out += " in-drain " + hex_byte(c.value);
        }
        if (!h.echo) return out + " no-echo";
        out += " echo " + hex_byte(h.echo->value);
        if (h.echo->value != sync_byte) return out;
        out += " id";
        for (const auto& c : h.id) out += " " + hex_byte(c.value);
        if (!accepted_id(h.id)) {
            pc.send({rejection_byte}, rate, pc.now());
            return out;
        }
        nanos t = pc.send({stage, key[0], key[1]}, rate, pc.now());
        auto first = pc.take_one(t, t + ticks(180));
        if (!first) return out + " no-status";
        // Timed from the end of the first status byte, not from the entry. The first value is
        // added to the string before the second is tested, which gives "status 21 erase-timeout".
        auto second = pc.take_one(host::end_of(*first), host::end_of(*first) + ticks(2184));
        out += " status " + std::to_string(first->value);
        if (!second) return out + " erase-timeout";
        out += " " + std::to_string(second->value);
        if (second->value != modem_erased) return out;
        // Taken before the stream starts, so that the loop below also finds a byte that came while
        // the image was still going out.
        nanos from = pc.now();
        const auto image = stage == code_stage_code ? simtest::small_code() : simtest::small_loader();
        nanos end = pc.stream(image, rate);
        std::optional<host::wire_char> reply;
        while ((reply = pc.take_one(from, end + ticks(108)))) {
            // One nanosecond past this character's start, so the next search can't return it
            // again.
            from = reply->start + 1;
            if (reply->value != ASCII_XON && reply->value != ASCII_XOFF) break;
        }
        if (!reply) {
            // Without a reply, the last character from the modem tells one that stopped the stream
            // for good from one that stayed quiet after the image.
            bool held = !pc.from_modem.empty() && pc.from_modem.back().value == ASCII_XOFF;
            return out + (held ? " xoff-held" : " no-verdict");
        }
        // stream() stops at such a byte and returns the end of the last one sent, so the reply
        // began before `end`. It shows in hex, a verdict in decimal: an early 20 reads "in-stream
        // 14".
        if (reply->start < end) return out + " in-stream " + hex_byte(reply->value);
        out += " verdict " + std::to_string(reply->value);
        if (reply->value != modem_verdict_good) return out;
        verdict_end = host::end_of(*reply);
        // Leaves the modem time to reset; a probe that falls into the reset goes unanswered, and
        // the code stage would end in "no-ack".
        pc.run_until(verdict_end + ticks(23));
    }
    pc.run_until(verdict_end + ticks(72));
    nanos t = pc.send({'A', 'T', '\r'}, rate, pc.now());
    // The echo begins while the line is still being sent, hence the start one tick before its end.
    // Nine characters are the three echoed ones and CR LF OK CR LF.
    auto reply = pc.take(t - ticks(1), 9, t + ticks(9));
    std::string text;
    for (const auto& c : reply) text += static_cast<char>(c.value);
    return out + " | reply " + sim::printable(text);
}

TEST(SimFaults, EachShowsOnTheLineAsDescribed) {
    const std::string hs = " echo C3 id E2 0D 00 01";
    const std::string loader_ok = "loader:" + hs + " status 21 22 verdict 20";
    const std::string code_hs = " | code:" + hs + " status 21 22";
    struct fault_case {
        sim::fault f;
        std::string seen;
        // Tells what the line can't: the `lie` fault gives the same string as no fault, and only
        // this word differs. It stays "empty" when the code stage was not reached, even after a
        // good loader.
        const char* flash;
    };
    const fault_case cases[] = {
        {sim::fault::none, loader_ok + code_hs + " verdict 20 | reply AT\\x0D\\x0D\\x0AOK\\x0D\\x0A", "equal"},
        {sim::fault::silent, "loader: no-ack", "empty"},
        {sim::fault::no_ack, "loader: no-ack", "empty"},
        {sim::fault::probe_echo, loader_ok + code_hs + " verdict 20 | reply AT\\x0D\\x0D\\x0AOK\\x0D\\x0A", "equal"},
        {sim::fault::sync_wrong, "loader: echo 3C", "empty"},
        {sim::fault::sync_early, "loader: in-drain C3 in-drain E2 in-drain 0D in-drain 00 in-drain 01 no-echo", "empty"},
        {sim::fault::sync_late, "loader: no-echo", "empty"},
        {sim::fault::id_platform, "loader: echo C3 id E2 07 00 01", "empty"},
        {sim::fault::id_country, "loader: echo C3 id 01 0D 00 01", "empty"},
        {sim::fault::id_third_byte, "loader: echo C3 id E2 0D 01 01", "empty"},
        {sim::fault::erase_slow, "loader:" + hs + " status 21 erase-timeout", "empty"},
        {sim::fault::erase_error, "loader:" + hs + " status 21 27", "empty"},
        {sim::fault::write_error, "loader:" + hs + " status 21 22 in-stream 1C", "empty"},
        {sim::fault::voltage_error, "loader:" + hs + " status 21 29", "empty"},
        {sim::fault::bad_checksum, "loader:" + hs + " status 21 22 in-stream 18", "empty"},
        {sim::fault::bad_crc, "loader:" + hs + " status 21 22 verdict 25", "empty"},
        {sim::fault::gap_timeout, "loader:" + hs + " status 21 22 in-stream 1A", "empty"},
        {sim::fault::xoff_held, "loader:" + hs + " status 21 22 xoff-held", "empty"},
        {sim::fault::noise, "loader:" + hs + " status 21 22 in-stream 41", "empty"},
        {sim::fault::verdict_early, "loader:" + hs + " status 21 22 in-stream 14", "empty"},
        {sim::fault::verdict_late, "loader:" + hs + " status 21 22 no-verdict", "empty"},
        {sim::fault::verdict_missing, "loader:" + hs + " status 21 22 no-verdict", "empty"},
        {sim::fault::verdict_wrong, "loader:" + hs + " status 21 22 verdict 226", "empty"},
        {sim::fault::lie, loader_ok + code_hs + " verdict 20 | reply AT\\x0D\\x0D\\x0AOK\\x0D\\x0A", "differs"},
        {sim::fault::no_reset, loader_ok + " | code: no-ack", "empty"},
        {sim::fault::zero_in_stream, "loader:" + hs + " status 21 22 in-stream 00", "empty"},
        {sim::fault::chatter, loader_ok + code_hs + " verdict 20 | reply AT\\x0D\\x0D\\x0ARING", "equal"},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(sim::fault_name(c.f));
        sim::settings s = sim::settings::for_fault(c.f);
        s.fault_after = 100;
        line_script pc(s);
        EXPECT_EQ(download(pc), c.seen);
        sim::modem_report r = pc.modem.report();
        EXPECT_EQ(r.flash, c.flash);
        EXPECT_EQ(r.what, c.f);
        EXPECT_EQ(r.text().find("  "), std::string::npos) << r.text();
    }
}

TEST(SimFaults, ChatterTalksOnWithoutAPauseAfterTheFirstCommandLine) {
    line_script pc(sim::settings::for_fault(sim::fault::chatter));
    download(pc);  // ends with the first command line and the start of its answer
    // The clock stands at the end of the answer's ninth character, so the 2000 taken next are new
    // ones. At 57600 that many last about 0.35 s, far within the limit.
    nanos from = pc.now();
    auto got = pc.take(from, 2000, from + ticks(300));
    ASSERT_EQ(got.size(), 2000u) << "still talking";
    std::string text;
    for (std::size_t i = 0; i < got.size(); ++i) {
        text += static_cast<char>(got[i].value);
        if (i > 0) {
            ASSERT_EQ(got[i].start, host::end_of(got[i - 1])) << "a pause before byte " << i;
        }
    }
    EXPECT_NE(text.find("\r\nRING\r\nRING"), std::string::npos);
    // The modem's own talk must not count as a command; the one entry is the AT line from
    // download().
    EXPECT_EQ(pc.modem.report().commands.size(), 1u);
}

TEST(SimFaults, IdShortIsAcceptedOnlyAtTheWindowsEnd) {
    line_script pc(sim::settings::for_fault(sim::fault::id_short));
    auto h = pc.handshake(57600, {});
    // handshake() waits for a fourth byte until its window ends and sends no entry when that byte
    // is missing, so the test sends it by hand.
    ASSERT_EQ(h.id.size(), 3u);
    // The system checks when its window has run out, then enters the stage.
    nanos t = pc.send({loader_stage_code, loader_stage_key[0], loader_stage_key[1]}, 57600,
                      h.probe_start + ticks(180));
    EXPECT_EQ(line_script::values(pc.take(t, 2, t + ticks(60))), (std::vector<std::uint8_t>{21, 22}));
}

TEST(SimFaults, StageFaultsActInTheStageChosen) {
    sim::settings s = sim::settings::for_fault(sim::fault::bad_crc);
    s.fault_after = 100;
    s.fault_in = sim::stage_scope::code;
    line_script pc(s);
    std::string seen = download(pc);
    EXPECT_NE(seen.find("loader:" + std::string(" echo C3 id E2 0D 00 01 status 21 22 verdict 20")), std::string::npos);
    EXPECT_NE(seen.find("code: echo C3 id E2 0D 00 01 status 21 22 verdict 25"), std::string::npos) << seen;
    auto r = pc.modem.report();
    EXPECT_EQ(r.last_stage(loader_stage_code)->image, "equal");
    // With the fault held back for the code stage, an image does reach the flash; the same fault
    // in the loader stage leaves it "empty".
    EXPECT_EQ(r.flash, "differs");
}

}  // namespace
