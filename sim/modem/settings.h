// Settings of the simulated modem: its identification, every timing figure of
// its download monitor and command mode, its input buffer, and the fault it
// is told to show. docs/modem-sim.md lists them with their defaults and
// describes every fault.
#ifndef FLX_SIM_MODEM_SETTINGS_H
#define FLX_SIM_MODEM_SETTINGS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "protocol/constants.h"

namespace sim {

// `n / per` periods of the PC's timer tick (65536 / 1193182 s), in whole
// nanoseconds, rounded down.
constexpr host::nanos ticks(std::int64_t n, std::int64_t per = 1) {
    __int128 t = static_cast<__int128>(n) * 65536 * 1000000000;
    return static_cast<host::nanos>(t / (static_cast<__int128>(1193182) * per));
}
constexpr host::nanos us(std::int64_t n) { return n * 1000; }
constexpr host::nanos ms(std::int64_t n) { return n * 1000000; }

// What the modem gets wrong on purpose. Each has a kebab-case name.
enum class fault : std::uint8_t {
    none,
    silent,           // hears nothing, sends nothing
    no_ack,           // takes the probe but never acknowledges it
    probe_echo,       // echoes every byte while it waits for the probe
    sync_wrong,       // echoes 0x3C in place of the sync byte
    sync_early,       // echoes at once, during the PC's drain at 19200
    sync_late,        // echoes 182 ticks after the sync byte: past the window
    id_platform,      // platform 7
    id_country,       // country 0x01
    id_third_byte,    // third identification byte 1
    id_short,         // only three identification bytes
    erase_slow,       // 22 comes 2200 ticks after 21
    erase_error,      // 27 in place of 22
    write_error,      // 28 while the image streams
    voltage_error,    // 29 in place of 22
    bad_checksum,     // a stream byte arrives with a bit flipped: 24
    bad_crc,          // a flash cell does not take its value: verdict 25
    gap_timeout,      // reports an inter-gap timeout (26) while the image streams
    xoff_held,        // sends XOFF while the image streams and never XON
    noise,            // sends noise bytes while the image streams
    verdict_early,    // sends 20 while the image is still coming
    verdict_late,     // gives the verdict 110 ticks after the last byte
    verdict_missing,  // gives no verdict
    verdict_wrong,    // gives 0xE2 as its verdict
    lie,              // a flash cell does not take its value, verdict 20 all the same
    no_reset,         // never comes back after the loader's verdict
    zero_in_stream,   // sends 0x00 while the image streams
    chatter,          // talks without a pause after the first command line
    fail_once,        // silent on its first try, right on every later one
};

struct fault_info {
    fault value;
    const char* name;
    const char* what;  // one line for the list of names
};
std::span<const fault_info> fault_list();
std::optional<fault> parse_fault(std::string_view name);
const char* fault_name(fault f);
// "none silent no-ack ..." one name after another, for messages.
std::string fault_names();

// Which download stage a stage fault acts in.
enum class stage_scope : std::uint8_t { both, loader, code };

struct settings {
    fault what = fault::none;
    stage_scope fault_in = stage_scope::both;
    // Stream bytes of a stage before a fault that acts while the image
    // streams does so (bad-checksum: this byte is damaged; bad-crc and lie:
    // the first cell at or after this many data bytes).
    std::uint32_t fault_after = 1000;

    // Identification, sent after the sync echo: the first `id_bytes` of
    // country, platform, third byte, fourth byte.
    std::uint8_t ack = ack_bytes[0];
    std::uint8_t country = 0xE2;
    std::uint8_t platform = 13;
    std::uint8_t third = 0;
    std::uint8_t fourth = 0x01;
    int id_bytes = 4;

    // Times. "Has a byte" is the middle of its stop bit, where the modem's
    // receiver takes it; "sends at" is the leading edge of a start bit.
    host::nanos ack_delay = us(500);        // has the probe's last byte -> sends the ack
    host::nanos echo_delay = ticks(3);      // has the sync byte -> sends the echo at 9600
    host::nanos echo_delay_no_rate = ms(300);  // the same where no bit rate travels
    int id_delay_bytes = 3;                 // echo's end -> identification, in byte times at the user's rate
    host::nanos wait_limit = ticks(200);    // the monitor gives up a handshake step after this
    host::nanos status_delay = ms(1);       // has the stage key -> sends 21
    host::nanos erase_time = ticks(9);      // end of 21 -> sends 22
    host::nanos write_time = us(130);       // programming one data byte
    host::nanos gap_limit = ticks(36);      // longest pause in an image stream (while not held by XOFF)
    host::nanos verdict_delay = ticks(9);   // has the image's last byte -> sends the verdict
    host::nanos reset_time = ticks(9);      // end of the loader's verdict -> takes a probe
    host::nanos command_ready = ticks(36);  // end of the code's verdict -> takes command lines
    host::nanos reply_delay = ms(2);        // has a command line's CR -> sends the reply
    host::nanos reply_gap = 0;              // between two bytes of a reply
    // One character of talk that never ends (chatter) where no bit rate
    // travels: as at 115200 bps, 8N1.
    host::nanos char_time_no_rate = 86'806;

    // Input buffer of the image stream, in bytes: XOFF when it holds
    // `xoff_at`, XON when it is back down to `xon_at`.
    int buffer_size = 256;
    int xoff_at = 192;
    int xon_at = 64;

    // The defaults, with what `f` changes among them (sync-late, id-*,
    // erase-slow, verdict-late move a setting; the others act in the modem).
    static settings for_fault(fault f);

    // fail-once: whether this is the modem's first try (it stays silent).
    // The TCP program's first connection is; flx's in-process modem asks
    // its state file (first_try_by_state_file).
    bool first_try = true;

    // Applies "name=value,name=value...". Durations are tick periods
    // (decimals allowed) or a number with ms, us or ns; bytes and counts are
    // decimal or 0x hexadecimal. Returns what is wrong, or "".
    std::string assign(std::string_view list);
    // What is inconsistent (watermarks, counts), or "".
    std::string check() const;
};

// A fail-once modem's first try across processes: true when `path` did not
// exist (it is created then), false once it does.
bool first_try_by_state_file(const std::string& path);

// The names `settings::assign` takes, with one line each, for messages.
std::string setting_names();

}  // namespace sim

#endif
