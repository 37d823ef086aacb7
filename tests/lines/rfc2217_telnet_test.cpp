// The telnet codec of RFC 2217 lines: IAC doubled and undoubled in data and
// in subnegotiations, commands taken out wherever they fall and however the
// stream is cut into reads, the bound on a subnegotiation's length, and the
// option negotiation of RFC 1143.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "linux_io/telnet.h"

namespace {

namespace tn = host::telnet;
using tn::bytes;
using tn::event;

event opt(std::uint8_t verb, std::uint8_t option) { return {event::kind::option, verb, option, {}}; }
event sub(std::uint8_t option, bytes payload) { return {event::kind::subnegotiation, tn::SB, option, std::move(payload)}; }
event cmd(std::uint8_t verb) { return {event::kind::command, verb, 0, {}}; }

struct decode_case {
    const char* name;
    bytes stream;
    bytes data;
    std::vector<event> events;
    std::vector<std::size_t> data_at;  // how much data came before each event
};

void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

class Decoder : public testing::TestWithParam<decode_case> {};

// Every way of cutting the stream into two reads, and one byte a read,
// gives the same data and the same events at the same places.
TEST_P(Decoder, TakesCommandsOutWhereverTheyFallAndHoweverTheStreamIsCut) {
    const decode_case& c = GetParam();
    std::vector<std::vector<std::size_t>> cuttings;
    for (std::size_t at = 0; at <= c.stream.size(); ++at) cuttings.push_back({at});
    std::vector<std::size_t> every;
    for (std::size_t at = 1; at < c.stream.size(); ++at) every.push_back(at);
    cuttings.push_back(every);
    for (const auto& cuts : cuttings) {
        SCOPED_TRACE(testing::PrintToString(cuts));
        tn::decoder d;
        bytes data;
        std::vector<event> events;
        std::size_t from = 0;
        for (std::size_t to : cuts) {
            d.feed(c.stream.data() + from, to - from, data, events);
            from = to;
        }
        d.feed(c.stream.data() + from, c.stream.size() - from, data, events);
        EXPECT_EQ(data, c.data);
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].cut, c.events[i].cut) << i;
            EXPECT_EQ(events[i].what, c.events[i].what) << i;
            EXPECT_EQ(events[i].verb, c.events[i].verb) << i;
            EXPECT_EQ(events[i].option, c.events[i].option) << i;
            EXPECT_EQ(events[i].payload, c.events[i].payload) << i;
            EXPECT_EQ(events[i].data_at, c.data_at[i]) << i;
        }
        EXPECT_FALSE(d.in_command());
    }
}

constexpr std::uint8_t IAC = tn::IAC, SB = tn::SB, SE = tn::SE;

// IAC SB 44, `n` payload bytes of 'x' (IAC doubled where `iac_at` says),
// then `tail` as it is.
bytes long_subnegotiation(std::size_t n, bytes tail, std::size_t iac_at = SIZE_MAX) {
    bytes b{IAC, SB, 44};
    for (std::size_t i = 0; i < n; ++i) {
        if (i == iac_at) b.insert(b.end(), {IAC, IAC});
        else b.push_back('x');
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}
bytes xs(std::size_t n, std::size_t iac_at = SIZE_MAX) {
    bytes b(n, 'x');
    if (iac_at < n) b[iac_at] = IAC;
    return b;
}
event cut(bytes payload) {
    event e = sub(44, std::move(payload));
    e.cut = true;
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Telnet, Decoder,
    testing::Values(
        decode_case{"PlainData", {0x1B, 0x0D, 0x00, 0x0A}, {0x1B, 0x0D, 0x00, 0x0A}, {}, {}},
        decode_case{"DoubledIacIsOneDataByte", {IAC, IAC, IAC, IAC, 0x41}, {0xFF, 0xFF, 0x41}, {}, {}},
        decode_case{"OptionBetweenDataBytes",
                    {0x01, IAC, tn::WILL, tn::BINARY, 0x02},
                    {0x01, 0x02},
                    {opt(tn::WILL, tn::BINARY)},
                    {1}},
        decode_case{"ModemStateOfFFArrivesDoubledInsideTheSubnegotiation",
                    {0x55, IAC, SB, 44, 107, IAC, IAC, IAC, SE, IAC, IAC},
                    {0x55, 0xFF},
                    {sub(44, {107, 0xFF})},
                    {1}},
        decode_case{"BaudRateAnswerWithIacBytes",
                    {IAC, SB, 44, 101, 0x00, IAC, IAC, 0x01, 0x00, IAC, SE},
                    {},
                    {sub(44, {101, 0x00, 0xFF, 0x01, 0x00})},
                    {0}},
        decode_case{"NopAndGoAheadTakenOut",
                    {0x10, IAC, tn::NOP, 0x11, IAC, tn::GA, 0x12},
                    {0x10, 0x11, 0x12},
                    {cmd(tn::NOP), cmd(tn::GA)},
                    {1, 2}},
        decode_case{"SubnegotiationWithoutSeEndsAtTheNextCommand",
                    {IAC, SB, 44, 107, 0x30, IAC, tn::DO, tn::SGA, 0x61},
                    {0x61},
                    {sub(44, {107, 0x30}), opt(tn::DO, tn::SGA)},
                    {0, 0}},
        // The longest payload taken whole; one byte more ends it at the
        // bound, and that byte and the rest are data (a doubled IAC as one
        // 0xFF); the SE after them is a stray command.
        decode_case{"ThePayloadAtTheBoundIsWhole",
                    long_subnegotiation(tn::max_subnegotiation, {IAC, SE, 0x41}),
                    {0x41},
                    {sub(44, xs(tn::max_subnegotiation))},
                    {0}},
        decode_case{"APayloadPastTheBoundEndsThere",
                    long_subnegotiation(tn::max_subnegotiation + 2, {IAC, SE}),
                    {'x', 'x'},
                    {cut(xs(tn::max_subnegotiation)), cmd(SE)},
                    {0, 2}},
        decode_case{"ADoubledIacPastTheBoundIsData",
                    long_subnegotiation(tn::max_subnegotiation + 1, {0x42}, tn::max_subnegotiation),
                    {IAC, 0x42},
                    {cut(xs(tn::max_subnegotiation))},
                    {0}},
        decode_case{"AStreamOf0xFF",
                    {IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC},
                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                    {},
                    {}}),
    [](const testing::TestParamInfo<decode_case>& i) { return std::string(i.param.name); });

TEST(TelnetEscape, IacIsDoubledInDataAndInSubnegotiations) {
    bytes out;
    const bytes data{0x00, 0xFF, 0x0D, 0xFF, 0xFF};
    tn::escape(data.data(), data.size(), out);
    EXPECT_EQ(out, (bytes{0x00, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF}));
    // SET-BAUDRATE 0x0000FFFF, as a server would need it.
    EXPECT_EQ(tn::subnegotiation(44, {1, 0x00, 0x00, 0xFF, 0xFF}),
              (bytes{IAC, SB, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE}));
    EXPECT_EQ(tn::command(tn::WILL, 44), (bytes{IAC, tn::WILL, 44}));
    // And what goes out comes back as it was.
    tn::decoder d;
    bytes back;
    std::vector<event> events;
    d.feed(out.data(), out.size(), back, events);
    EXPECT_EQ(back, data);
}

// RFC 1143: a request for a state in effect is not answered; an option
// this end does not know is refused each time it is asked (each is a new
// request: the far end, refused, is back where it started); answers to
// this end's own requests settle them without a reply.
TEST(TelnetOptions, NeverAnswersAStateInEffectAndRefusesAnUnknownOptionEachTime) {
    struct step {
        std::uint8_t verb, option;
        bytes answer;
    };
    tn::options o({44, tn::BINARY, tn::SGA}, {tn::BINARY, tn::SGA});
    bytes asked;
    o.ask_local(44, asked);
    o.ask_local(tn::BINARY, asked);
    o.ask_remote(tn::BINARY, asked);
    o.ask_local(44, asked);  // asked already: nothing more
    EXPECT_EQ(asked, (bytes{IAC, tn::WILL, 44, IAC, tn::WILL, 0, IAC, tn::DO, 0}));
    const step steps[] = {
        {tn::DO, 44, {}},                          // the answer to WILL
        {tn::DO, 44, {}},                          // again: in effect, no answer
        {tn::WILL, tn::BINARY, {}},                // the answer to DO
        {tn::WILL, tn::BINARY, {}},                // a server that loops on BINARY: no answer
        {tn::DO, tn::BINARY, {}},
        {tn::WILL, tn::ECHO, {IAC, tn::DONT, tn::ECHO}},  // unknown: refused
        {tn::WILL, tn::ECHO, {IAC, tn::DONT, tn::ECHO}},  // asked again: refused again
        {tn::DO, 24, {IAC, tn::WONT, 24}},         // terminal type: refused
        {tn::DONT, 24, {}},                        // in effect already (off): no answer
        {tn::DO, 24, {IAC, tn::WONT, 24}},
        {tn::WILL, tn::SGA, {IAC, tn::DO, tn::SGA}},   // offered and wanted: agreed
        {tn::WILL, tn::SGA, {}},
        {tn::DONT, tn::BINARY, {IAC, tn::WONT, tn::BINARY}},  // turned off: acknowledged
        {tn::DONT, tn::BINARY, {}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(tn::verb_name(s.verb) + " " + tn::option_name(s.option));
        bytes out;
        o.received(s.verb, s.option, out);
        EXPECT_EQ(out, s.answer);
    }
    EXPECT_EQ(o.local(44), tn::options::q::yes);
    EXPECT_EQ(o.remote(tn::BINARY), tn::options::q::yes);
    EXPECT_EQ(o.local(tn::BINARY), tn::options::q::no);
    EXPECT_EQ(o.remote(tn::SGA), tn::options::q::yes);
    EXPECT_EQ(o.answer_local(tn::BINARY), tn::DONT);
}

// A subnegotiation cut by the end of the input is shown as it stands.
TEST(TelnetDecoder, ASubnegotiationNotEndedIsShownAsItStands) {
    tn::decoder d;
    bytes data;
    std::vector<event> events;
    const bytes in{0x41, IAC, SB, 44, 101, 0x00, IAC, IAC, 0x06};
    d.feed(in.data(), in.size(), data, events);
    ASSERT_NE(d.unfinished(), nullptr);
    EXPECT_EQ(d.unfinished()->option, 44);
    EXPECT_EQ(d.unfinished()->payload, (bytes{101, 0x00, 0xFF, 0x06}));
    const bytes end{IAC, SE};
    d.feed(end.data(), end.size(), data, events);
    EXPECT_EQ(d.unfinished(), nullptr);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(data, bytes{0x41});
}

TEST(TelnetOptions, ARefusedRequestSettlesAsNoWithTheAnswerKept) {
    tn::options o({44}, {tn::BINARY});
    bytes asked, out;
    o.ask_local(44, asked);
    o.ask_remote(tn::BINARY, asked);
    o.received(tn::DONT, 44, out);
    o.received(tn::WONT, tn::BINARY, out);
    EXPECT_TRUE(out.empty()) << "a refusal of a request is not answered";
    EXPECT_EQ(o.local(44), tn::options::q::no);
    EXPECT_EQ(o.answer_local(44), tn::DONT);
    EXPECT_EQ(o.remote(tn::BINARY), tn::options::q::no);
    EXPECT_EQ(o.answer_remote(tn::BINARY), tn::WONT);
}

}  // namespace
