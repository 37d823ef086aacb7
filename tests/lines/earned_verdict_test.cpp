// A verdict on a real line counts only once the line could have carried
// the whole image: a modem behind a pseudo-terminal that reads no faster
// than the line's rate (flx_modem_peer --paced: what it has not read is
// still on the wire) and says "good" while the last bytes of a stream are
// unread ends the run with 32, as on the emulated line; a good modem with
// its usual verdict delay still ends 0. flx_small carries the small images,
// so that each run takes seconds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "modem_peer_process.h"
#include "run_flx.h"

namespace {

using flxtest::flx_run;
using flxtest::modem_peer;

struct early_case {
    const char* name;
    const char* stage;  // loader or code
    int before;         // stream bytes still unread when the modem says 20
    int rate;
};

void PrintTo(const early_case& c, std::ostream* os) { *os << c.name; }

class EarnedVerdict : public testing::TestWithParam<early_case> {};

flx_run run_over(modem_peer& peer, int rate) {
    return flxtest::run_flx({"/p", "/q", "/b=" + std::to_string(rate)}, "", FLX_SMALL_PATH, "",
                            {{"FLX_COM2", peer.line()}, {"FLX_WALL_LIMIT", "120"}});
}

TEST_P(EarnedVerdict, AGoodVerdictBeforeTheLastBytesCouldHaveArrivedIsEarly) {
    const early_case& c = GetParam();
    modem_peer peer("pty-small", {"--paced", "--fault", "verdict-early", "--near-end",
                                       std::string(c.stage) + ":" + std::to_string(c.before)});
    flx_run r = run_over(peer, c.rate);
    auto modem = peer.finish();
    EXPECT_EQ(r.exit_code, 32) << r.out << r.err;
    EXPECT_EQ(modem["modem_note_1"].rfind("sent 20 after", 0), 0u) << modem["modem_note_1"];
}

// One byte before the end at 115200 bps is one 87 us frame, within the
// host's own wake latency: bench_real_lines measures it, no test asserts it.
INSTANTIATE_TEST_SUITE_P(PacedPty, EarnedVerdict,
                         testing::Values(early_case{"loader_2_before_at_57600", "loader", 2, 57600},
                                         early_case{"loader_2_before_at_115200", "loader", 2, 115200},
                                         early_case{"loader_1_before_at_57600", "loader", 1, 57600},
                                         early_case{"code_2_before_at_57600", "code", 2, 57600},
                                         early_case{"code_2_before_at_115200", "code", 2, 115200},
                                         early_case{"code_1_before_at_57600", "code", 1, 57600}),
                         [](const testing::TestParamInfo<early_case>& i) { return std::string(i.param.name); });

TEST(EarnedVerdict, AGoodModemOnAPacedLineIsStillFlashed) {
    for (int rate : {57600, 115200}) {
        modem_peer peer("pty-small", {"--paced"});
        flx_run r = run_over(peer, rate);
        auto modem = peer.finish();
        EXPECT_EQ(r.exit_code, 0) << rate << " bps\n" << r.out << r.err;
        EXPECT_EQ(modem["modem_flash"], "equal") << rate << " bps";
    }
}

// Over TCP the simulator's program reads at once whatever arrives: a good
// verdict one byte before the end of a stream came while flx's last write
// was still, by the line's rate, on its way (as a serial server would still
// be sending it). The good run gives the streams' lengths.
TEST(EarnedVerdict, OverTcpAVerdictOneByteBeforeTheEndIsEarly) {
    auto stream_bytes = [](const std::string& stage_line) {
        return std::stol(stage_line.substr(stage_line.find("bytes ") + 6));
    };
    long loader = 0, code = 0;
    {
        modem_peer good("modem-tcp-small");
        flx_run r = run_over(good, 115200);
        auto modem = good.finish();
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        loader = stream_bytes(modem.at("modem_loader"));
        code = stream_bytes(modem.at("modem_code"));
    }
    for (auto [stage, length] : {std::pair{"loader", loader}, std::pair{"code", code}}) {
        modem_peer peer("modem-tcp-small", {"--fault", "verdict-early", "--set",
                                            std::string("fault_in=") + stage + ",fault_after=" + std::to_string(length - 1)});
        flx_run r = run_over(peer, 115200);
        peer.finish();
        EXPECT_EQ(r.exit_code, 32) << stage << "\n" << r.out << r.err;
    }
}

}  // namespace
