#include "settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <variant>

namespace sim {

namespace {

// The count must match the rows: a larger one would compile and add blank entries at the end,
// which the loops below would walk as well.
constexpr std::array<fault_info, 29> faults{{
    {fault::none, "none", "a modem that does everything right"},
    {fault::silent, "silent", "hears nothing and sends nothing"},
    {fault::no_ack, "no-ack", "takes the probe but never acknowledges it"},
    {fault::probe_echo, "probe-echo", "echoes every byte while it waits for the probe"},
    {fault::sync_wrong, "sync-wrong", "echoes 0x3C in place of the sync byte"},
    {fault::sync_early, "sync-early", "echoes the sync byte at once, during the PC's drain"},
    {fault::sync_late, "sync-late", "echoes the sync byte 182 ticks late, past the window"},
    {fault::id_platform, "id-platform", "identifies as platform 7"},
    {fault::id_country, "id-country", "identifies as country 0x01"},
    {fault::id_third_byte, "id-third-byte", "sends 1 as its third identification byte"},
    {fault::id_short, "id-short", "sends only three identification bytes"},
    {fault::erase_slow, "erase-slow", "sends 22 only 2200 ticks after 21"},
    {fault::erase_error, "erase-error", "sends 27 (block erase error) in place of 22"},
    {fault::write_error, "write-error", "sends 28 (write error) while the image streams"},
    {fault::voltage_error, "voltage-error", "sends 29 (programming voltage) in place of 22"},
    {fault::bad_checksum, "bad-checksum", "a stream byte arrives damaged: 24 at its record"},
    {fault::bad_crc, "bad-crc", "a flash cell does not take its value: verdict 25"},
    {fault::gap_timeout, "gap-timeout", "reports an inter-gap timeout (26) while the image streams"},
    {fault::xoff_held, "xoff-held", "sends XOFF while the image streams and never XON"},
    {fault::noise, "noise", "sends noise bytes while the image streams"},
    {fault::verdict_early, "verdict-early", "sends 20 while the image is still coming"},
    {fault::verdict_late, "verdict-late", "gives its verdict 110 ticks after the last byte"},
    {fault::verdict_missing, "verdict-missing", "gives no verdict"},
    {fault::verdict_wrong, "verdict-wrong", "gives 0xE2 as its verdict"},
    {fault::lie, "lie", "a flash cell does not take its value, and it says 20 all the same"},
    {fault::no_reset, "no-reset", "never comes back after the loader's verdict"},
    {fault::zero_in_stream, "zero-in-stream", "sends 0x00 while the image streams"},
    {fault::chatter, "chatter", "talks without a pause after the first command line"},
    {fault::fail_once, "fail-once", "silent on its first try, right on every later one"},
}};

// ---- values ----

std::optional<long long> parse_integer(std::string_view v) {
    if (v.empty()) return std::nullopt;
    // strtoll needs a terminated string, and the view usually ends in the middle of a longer list,
    // so the digits are copied first.
    std::string s(v);
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x11" is 17, "17" is 17, but "010" is octal and
    // gives 8.
    long long n = std::strtoll(s.c_str(), &end, 0);
    // A leftover character refuses the whole value, so "12x" is not read as 12. Text with no
    // digits fails here too, because `end` then stays at its start.
    if (*end != '\0' || n < 0) return std::nullopt;
    return n;
}

// Tick periods with decimals, or a number with ms, us or ns.
std::optional<host::nanos> parse_duration(std::string_view v) {
    struct unit {
        const char* suffix;
        host::nanos ns;
    };
    // With a unit the number goes through parse_integer, so it must be whole: "5ms" gives 5000000
    // ns, while "1.5ms" is refused. A bare "ms" is not longer than its suffix, falls through to
    // the tick parser and fails there at the 'm'.
    for (unit u : {unit{"ms", 1000000}, unit{"us", 1000}, unit{"ns", 1}}) {
        std::string_view suffix = u.suffix;
        if (v.size() > suffix.size() && v.substr(v.size() - suffix.size()) == suffix) {
            auto n = parse_integer(v.substr(0, v.size() - suffix.size()));
            if (!n) return std::nullopt;
            return *n * u.ns;
        }
    }
    // Whole and fractional tick periods, exactly: ticks(whole * 10^k + frac, 10^k).
    std::size_t dot = v.find('.');
    // Without a dot, `dot` is npos and substr takes the whole text. Either side of the dot may be
    // empty ("5." and ".5" both pass), but not both.
    std::string_view whole = v.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
    if (whole.empty() && frac.empty()) return std::nullopt;
    if (frac.size() > 9) return std::nullopt;
    std::int64_t n = 0, per = 1;
    for (char c : whole) {
        // The limit is tested before the multiplication, so `n` leaves this loop at 1000000009 at
        // most. Nine fractional digits then bring it to about 10^18, which still fits 64 bits;
        // raising either limit needs this sum done again.
        if (c < '0' || c > '9' || n > 100000000) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    for (char c : frac) {
        if (c < '0' || c > '9') return std::nullopt;
        // The fraction's digits continue the same integer while `per` counts their scale: "2.5"
        // ends as n = 25, per = 10, and no floating point rounds it.
        n = n * 10 + (c - '0');
        per *= 10;
    }
    return ticks(n, per);
}

using member = std::variant<host::nanos settings::*, int settings::*, std::uint8_t settings::*,
                            std::uint32_t settings::*, fault settings::*, stage_scope settings::*>;

struct setting_info {
    const char* name;
    // A pointer to member, not an address, so one row serves every `settings` object. Its type
    // also selects the parser in set_value; a member of a type outside the variant needs a new
    // alternative there.
    member field;
    const char* what;
};

const setting_info setting_table[] = {
    {"fault", &settings::what, "a fault name"},
    {"fault_in", &settings::fault_in, "stage of a stage fault: both, loader or code"},
    {"fault_after", &settings::fault_after, "stream bytes before a stream fault acts"},
    {"ack", &settings::ack, "the acknowledgement byte"},
    {"country", &settings::country, "country id"},
    {"platform", &settings::platform, "platform id"},
    {"third", &settings::third, "third identification byte"},
    {"fourth", &settings::fourth, "fourth identification byte"},
    {"id_bytes", &settings::id_bytes, "identification bytes sent (0-4)"},
    {"ack_delay", &settings::ack_delay, "probe's last byte -> acknowledgement"},
    {"echo_delay", &settings::echo_delay, "sync byte -> its echo at 9600"},
    {"echo_delay_no_rate", &settings::echo_delay_no_rate, "the same where no bit rate travels"},
    {"id_delay_bytes", &settings::id_delay_bytes, "echo's end -> identification, byte times"},
    {"wait_limit", &settings::wait_limit, "the monitor gives up a handshake step"},
    {"status_delay", &settings::status_delay, "stage key -> 21"},
    {"erase_time", &settings::erase_time, "end of 21 -> 22"},
    {"write_time", &settings::write_time, "programming one data byte"},
    {"gap_limit", &settings::gap_limit, "longest pause in an image stream"},
    {"verdict_delay", &settings::verdict_delay, "image's last byte -> verdict"},
    {"reset_time", &settings::reset_time, "loader's verdict -> takes a probe"},
    {"command_ready", &settings::command_ready, "code's verdict -> takes command lines"},
    {"reply_delay", &settings::reply_delay, "command line's CR -> reply"},
    {"reply_gap", &settings::reply_gap, "between two reply bytes"},
    {"char_time_no_rate", &settings::char_time_no_rate, "a character of chatter where no bit rate travels"},
    {"buffer_size", &settings::buffer_size, "input buffer of an image stream, bytes"},
    {"xoff_at", &settings::xoff_at, "buffer fill that sends XOFF"},
    {"xon_at", &settings::xon_at, "buffer fill that sends XON"},
};

// Parses `v` by the type of the member that `info` names and stores it in `s`. On a bad value it
// returns the message and leaves the member as it was. Limits that involve other members are left
// to `settings::check`.
std::string set_value(settings& s, const setting_info& info, std::string_view v) {
    std::string bad = "setting " + std::string(info.name) + ": bad value '" + std::string(v) + "'";
    return std::visit(
        [&](auto field) -> std::string {
            using T = std::remove_reference_t<decltype(s.*field)>;
            // The visitor is compiled once for each member type, and `if constexpr` drops the
            // branches whose assignment would not compile for that type.
            if constexpr (std::is_same_v<T, host::nanos>) {
                auto d = parse_duration(v);
                if (!d) return bad;
                s.*field = *d;
            } else if constexpr (std::is_same_v<T, fault>) {
                auto f = parse_fault(v);
                if (!f) return bad;
                s.*field = *f;
            } else if constexpr (std::is_same_v<T, stage_scope>) {
                if (v == "both") s.*field = stage_scope::both;
                else if (v == "loader") s.*field = stage_scope::loader;
                else if (v == "code") s.*field = stage_scope::code;
                else return bad;
            } else {
                auto n = parse_integer(v);
                if (!n) return bad;
                // parse_integer has already refused negatives, so upper limits are enough to keep
                // the cast below from changing the number: a byte member takes 255 and refuses
                // 256.
                if (std::is_same_v<T, std::uint8_t> && *n > 255) return bad;
                // Holds for the unsigned 32-bit members too, which therefore stop at 2147483647.
                // It also catches input too long for strtoll, which comes back as the largest long
                // long.
                if (*n > 0x7FFFFFFF) return bad;
                s.*field = static_cast<T>(*n);
            }
            return "";
        },
        info.field);
}

}  // namespace

std::span<const fault_info> fault_list() { return faults; }

// The match is exact, case and hyphens included; an unknown name gives nullopt, which set_value
// turns into its error.
std::optional<fault> parse_fault(std::string_view name) {
    for (const fault_info& f : faults) {
        if (name == f.name) return f.value;
    }
    return std::nullopt;
}

// A value without a row gives "?" and never null, so the result can be printed unchecked.
const char* fault_name(fault f) {
    for (const fault_info& i : faults) {
        if (i.value == f) return i.name;
    }
    return "?";
}

std::string fault_names() {
    std::string out;
    for (const fault_info& f : faults) {
        if (!out.empty()) out += ' ';
        out += f.name;
    }
    return out;
}

std::string setting_names() {
    std::string out;
    for (const setting_info& i : setting_table) {
        out += "  ";
        out += i.name;
        // Pads names to a column of 20. The longest now, echo_delay_no_rate, has 18 characters;
        // one above 20 would wrap the unsigned subtraction and make the string constructor throw.
        out += std::string(20 - std::string_view(i.name).size(), ' ');
        out += i.what;
        out += '\n';
    }
    return out;
}

// Starts from the defaults and changes only what the fault needs. Faults that amount to a
// different delay or byte are expressed as such here; the others are carried by `what` alone. An
// `assign` made afterwards can still override these values.
settings settings::for_fault(fault f) {
    settings s;
    s.what = f;
    switch (f) {
        // Both echo delays are set, so the fault shows whether or not the link carries a bit rate.
        case fault::sync_early: s.echo_delay = s.echo_delay_no_rate = 0; break;
        case fault::sync_late: s.echo_delay = s.echo_delay_no_rate = ticks(182); break;
        case fault::id_platform: s.platform = 7; break;
        case fault::id_country: s.country = 0x01; break;
        case fault::id_third_byte: s.third = 1; break;
        case fault::id_short: s.id_bytes = 3; break;
        case fault::erase_slow: s.erase_time = ticks(2200); break;
        case fault::verdict_late: s.verdict_delay = ticks(110); break;
        default: break;
    }
    return s;
}

// Applies "name=value" items from left to right, so a repeated name keeps its last value. Spaces
// are not trimmed. It stops at the first bad item, with the items before it already stored, so
// after an error the object may be partly changed.
std::string settings::assign(std::string_view list) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        // Lets a trailing or doubled comma pass, as in "ack=1,,third=2".
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return "setting '" + std::string(item) + "': no '='";
        std::string_view name = item.substr(0, eq);
        const setting_info* info = nullptr;
        for (const setting_info& i : setting_table) {
            if (name == i.name) info = &i;
        }
        if (!info) return "no setting named '" + std::string(name) + "'";
        std::string err = set_value(*this, *info, item.substr(eq + 1));
        if (!err.empty()) return err;
    }
    // Checked only once all items are in, so members that limit each other, such as xoff_at and
    // xon_at, can be given in any order.
    return check();
}

std::string settings::check() const {
    if (id_bytes < 0 || id_bytes > 4) return "id_bytes must be 0 to 4";
    if (buffer_size < 1) return "buffer_size must be at least 1";
    if (xoff_at < 1 || xoff_at > buffer_size) return "xoff_at must be 1 to buffer_size";
    if (xon_at < 0 || xon_at >= xoff_at) return "xon_at must be below xoff_at";
    if (char_time_no_rate < 1) return "char_time_no_rate must be above 0";
    return "";
}

// True for the first call with a path, false once the file exists, also across processes; deleting
// the file starts over. Only its existence counts, so the result of the write is ignored.
bool first_try_by_state_file(const std::string& path) {
    // O_CREAT with O_EXCL tests and creates in one step, so of two processes racing for the same
    // path only one is told it is first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno != EEXIST;  // one that cannot be made keeps every try a first one
    (void)!::write(fd, "tried\n", 6);
    ::close(fd);
    return true;
}

}  // namespace sim
