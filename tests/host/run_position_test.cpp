// Where a stopped run stood and what the modem's flash may hold, as the wire
// shows it: the run's observer read the bytes of each step of a download,
// and the words follow. The flash is untouched until the modem answers a
// stage entry with 21 (erasing), whatever else was sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bios_dos/run_position.h"
#include "drivers/flow_control.h"
#include "linux_io/wire_observer.h"
#include "pc/machine.h"
#include "protocol/constants.h"

namespace {

// Feeds hand-built exchanges between PC and modem, byte by byte, to a wire observer and compares
// the two texts the host derives from them: where the run stood, and what the flash may hold. Each
// byte carries its direction, `out` being true when the PC sent it. Scripts are joined with +, the
// longer ones starting from shorter ones, so a change to an early script reaches those built on
// it. The constants are initialised in the order they stand, so one must stay below those it uses.
struct wire_byte {
    bool out;
    std::uint8_t value;
};
using script = std::vector<wire_byte>;

// The left script is taken by value and extended, so a shared prefix such as loader_entry stays as
// it was and can start several rows.
script operator+(script a, const script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
script from_pc(std::vector<std::uint8_t> bytes) {
    script s;
    for (std::uint8_t b : bytes) s.push_back({true, b});
    return s;
}
script from_modem(std::vector<std::uint8_t> bytes) {
    script s;
    for (std::uint8_t b : bytes) s.push_back({false, b});
    return s;
}
// The rows check how many image bytes were sent, not what they hold, so one filler value does for
// all.
script image(std::size_t n) { return from_pc(std::vector<std::uint8_t>(n, 0x3A)); }

const script probe = from_pc(std::vector<std::uint8_t>(probe_sequence, probe_sequence + probe_length));
// One complete handshake up to the modem's four identification bytes. It starts with the probe, so
// appending it after loader_done makes a second handshake.
const script identified = probe + from_modem({0x06}) + from_pc({sync_byte}) + from_modem({sync_byte}) +
                          from_modem({0xE2, 13, 0x00, 0x01});
// The entry alone must leave the flash text at `untouched`; the modem's next byte decides.
const script loader_entry = identified + from_pc({loader_stage_code, loader_stage_key[0], loader_stage_key[1]});
const script loader_erasing = loader_entry + from_modem({modem_erasing});
// The 6187 bytes match the loader length given to the observer, so the 20 comes after a whole
// stream and not in the middle of one.
const script loader_done = loader_erasing + from_modem({modem_erased}) + image(6187) + from_modem({20});
const script code_erasing = loader_done + identified +
                            from_pc({code_stage_code, code_stage_key[0], code_stage_key[1]}) +
                            from_modem({modem_erasing});
// XON and XOFF while the image streams are flow control, not a verdict.
const script code_streaming = code_erasing + from_modem({modem_erased}) + image(300) + from_modem({ASCII_XOFF}) +
                              image(2) + from_modem({ASCII_XON}) + image(198);

constexpr const char* untouched = "nothing was sent to the modem's flash: its firmware is as it was";
// Holds from the erasing answer in the loader stage until code image bytes go out: also while the
// loader image streams, and when the erase for the code stage fails.
constexpr const char* no_firmware = "the modem may hold no firmware (its flash was erased, or partly): run flx again";
// Expected once code image bytes have been sent, and still after an error verdict: a 25 after 500
// of them does not change it.
constexpr const char* partial = "the modem may hold a partial image, no firmware that runs: run flx again";

struct position_case {
    const char* name;
    script wire;
    const char* where;  // the text before " (virtual time "
    const char* flash;
};

// Without this gtest would show a failing row as the raw bytes of the struct.
void PrintTo(const position_case& c, std::ostream* os) { *os << c.name; }

class RunPosition : public ::testing::TestWithParam<position_case> {};

TEST_P(RunPosition, SaysTheStepAndTheFlashFromTheWire) {
    const position_case& c = GetParam();
    host::machine& m = host::machine::get();
    host::wire_observer observer;
    // The lengths tell a stream under way from a finished one: 100 loader bytes read as "100 of
    // 6187", while 6187 read as all sent with the verdict awaited.
    observer.set_image_lengths(6187, 319998);
    // run_position and flash_state are not handed the observer, so it has to be installed before
    // they are called.
    host::set_run_observer(&observer);
    for (const wire_byte& b : c.wire) observer.seen(0, b.out, host::wire_char{m.clock.now(), 115200, b.value});
    char text[256];
    std::string said = host::run_position(m, text, sizeof text);
    // The virtual time is cut off because the rows do not state it. Were the marker missing, find
    // would give npos and the whole text would be compared, which could still match; the next
    // check catches that.
    EXPECT_EQ(said.substr(0, said.find(" (virtual time ")), c.where);
    EXPECT_NE(said.find(" (virtual time "), std::string::npos) << said;
    EXPECT_STREQ(host::flash_state(), c.flash);
    // The observer is a local, so the global pointer must be cleared before it goes out of scope.
    // The checks above are EXPECTs, which do not return early and skip this.
    host::set_run_observer(nullptr);
}

// In CodeStreaming the PC sends 300 + 2 + 198 = 500 image bytes, with an XOFF and an XON from the
// modem between them; the expected count of 500 shows that neither is counted nor ends the stage.
INSTANTIATE_TEST_SUITE_P(
    Download, RunPosition,
    ::testing::Values(
        position_case{"NothingSent", {}, "before FLX sent anything to the modem", untouched},
        position_case{"ProbeUnanswered", probe, "in handshake 1 with the modem: the probe sent, no acknowledgement yet",
                      untouched},
        position_case{"Identified", identified,
                      "in handshake 1 with the modem: its identification read, no stage entered yet", untouched},
        position_case{"Rejected", identified + from_pc({rejection_byte}),
                      "after handshake 1, in which FLX did not take the modem's identification", untouched},
        position_case{"EntryUnanswered", loader_entry,
                      "in handshake 1 with the modem: the entry of the loader stage sent, not answered yet", untouched},
        position_case{"EntryAnsweredWithAnError", loader_entry + from_modem({27}),
                      "after the loader stage ended with the modem's byte 27", untouched},
        position_case{"LoaderErasing", loader_erasing, "in the loader stage: the modem erases its flash", no_firmware},
        position_case{"LoaderStreaming", loader_erasing + from_modem({modem_erased}) + image(100),
                      "in the loader stage: 100 of 6187 image bytes sent", no_firmware},
        position_case{"LoaderVerdictAwaited", loader_erasing + from_modem({modem_erased}) + image(6187),
                      "in the loader stage: all 6187 image bytes sent, the modem's verdict awaited", no_firmware},
        position_case{"ModemResets", loader_done,
                      "after the loader stage (the modem's verdict 20), while the modem reset", no_firmware},
        position_case{"SecondHandshake", loader_done + probe,
                      "in handshake 2 with the modem: the probe sent, no acknowledgement yet", no_firmware},
        position_case{"CodeErasing", code_erasing, "in the code stage: the modem erases its flash", no_firmware},
        position_case{"CodeEraseFailed", code_erasing + from_modem({27}),
                      "after the code stage ended with the modem's byte 27", no_firmware},
        position_case{"CodeStreaming", code_streaming, "in the code stage: 500 of 319998 image bytes sent", partial},
        position_case{"CodeBadCrc", code_streaming + from_modem({25}),
                      "after the code stage ended with the modem's byte 25", partial},
        position_case{"Flashed", code_streaming + from_modem({20}) + from_pc({'A', 'T', '\r'}),
                      "after the download (the modem's verdict 20 on the code), while nvk.cfg was sent",
                      "the download had succeeded; what was left of nvk.cfg was not sent"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
