#include "pc/keyboard.h"

#include <array>

namespace host {

namespace {

// Shift flags at 40:17.
constexpr std::uint8_t right_shift = 0x01, left_shift = 0x02, ctrl_down = 0x04,
                       alt_down = 0x08, scroll_state = 0x10, num_state = 0x20,
                       caps_state = 0x40, insert_state = 0x80;
constexpr std::uint8_t shift_held_bits = right_shift | left_shift | ctrl_down | alt_down;
// Keys held down, at 40:18 (bit 3 there is "paused") and 40:96.
constexpr std::uint8_t left_ctrl_held = 0x01, left_alt_held = 0x02,
                       pause_active = 0x08, scroll_held = 0x10, num_held = 0x20,
                       caps_held = 0x40, insert_held = 0x80;
constexpr std::uint8_t right_ctrl_held = 0x04, right_alt_held = 0x08;

// Scan codes (set 1) that the BIOS handles by name; a key's release is its
// code with bit 7 set.
constexpr std::uint8_t release_bit = 0x80, scan_mask = 0x7F;
constexpr std::uint8_t prefix_e0 = 0xE0;  // the grey keys of an enhanced keyboard
constexpr std::uint8_t prefix_e1 = 0xE1;  // Pause: E1 1D 45, then E1 9D C5
constexpr std::uint8_t scan_ctrl = 0x1D, scan_enter = 0x1C, scan_left_shift = 0x2A,
                       scan_slash = 0x35, scan_right_shift = 0x36, scan_alt = 0x38,
                       scan_caps_lock = 0x3A, scan_num_lock = 0x45, scan_scroll_lock = 0x46,
                       scan_insert = 0x52, scan_delete = 0x53;
constexpr std::uint8_t released(std::uint8_t scan) { return static_cast<std::uint8_t>(scan | release_bit); }
constexpr std::uint8_t int1b_vector = 0x1B;  // the BIOS's Ctrl-Break interrupt
constexpr std::uint16_t break_entry = 0x0000;  // stored by Ctrl-Break

constexpr std::uint8_t no_char = 0xFF;  // the key gives nothing in this state
// An ASCII value of 0 marks an extended key: the entry is the scan code alone.

struct key_chars {
    std::uint8_t normal = no_char;
    std::uint8_t shift = no_char;
    std::uint8_t ctrl = no_char;
};

constexpr int table_size = 0x59;  // scan codes 00-58 of set 1 (US layout)
constexpr std::uint8_t f1_key = 0x3B, f10_key = 0x44;
// The BIOS's codes for Shift-, Ctrl- and Alt-F1; F2 to F10 follow in order.
constexpr int shift_f1 = 0x54, ctrl_f1 = 0x5E, alt_f1 = 0x68;
constexpr std::uint8_t first_keypad = 0x47, last_keypad = 0x53;

const std::array<key_chars, table_size>& key_table() {
    static const std::array<key_chars, table_size> table = [] {
        std::array<key_chars, table_size> t{};
        auto set = [&t](int scan, int normal, int shift, int ctrl) {
            t[scan] = key_chars{static_cast<std::uint8_t>(normal), static_cast<std::uint8_t>(shift),
                                static_cast<std::uint8_t>(ctrl)};
        };
        auto letters = [&set](int first_scan, const char* row) {
            for (int i = 0; row[i]; ++i) set(first_scan + i, row[i], row[i] - 'a' + 'A', row[i] - 'a' + 1);
        };
        const char* digits = "1234567890-=";
        const char* shifted = "!@#$%^&*()_+";
        for (int i = 0; i < 12; ++i) set(0x02 + i, digits[i], shifted[i], no_char);
        t[0x03].ctrl = 0x00;  // Ctrl-2 gives NUL
        t[0x07].ctrl = 0x1E;  // Ctrl-6
        t[0x0C].ctrl = 0x1F;  // Ctrl--
        set(0x01, 0x1B, 0x1B, 0x1B);  // Esc
        set(0x0E, 0x08, 0x08, 0x7F);  // Backspace
        set(0x0F, 0x09, 0x00, no_char);  // Tab; Shift-Tab is extended
        letters(0x10, "qwertyuiop");
        set(0x1A, '[', '{', 0x1B);
        set(0x1B, ']', '}', 0x1D);
        set(0x1C, 0x0D, 0x0D, 0x0A);  // Enter
        letters(0x1E, "asdfghjkl");
        set(0x27, ';', ':', no_char);
        set(0x28, '\'', '"', no_char);
        set(0x29, '`', '~', no_char);
        set(0x2B, '\\', '|', 0x1C);
        letters(0x2C, "zxcvbnm");
        set(0x33, ',', '<', no_char);
        set(0x34, '.', '>', no_char);
        set(0x35, '/', '?', no_char);
        set(0x37, '*', '*', no_char);  // keypad *
        set(0x39, ' ', ' ', ' ');
        for (int f = f1_key; f <= f10_key; ++f) set(f, 0, 0, 0);  // F1-F10
        set(0x57, 0, 0, 0);                                  // F11
        set(0x58, 0, 0, 0);                                  // F12
        // Keypad: cursor keys, digits with Num Lock (or Shift).
        const char* pad = "789-456+1230.";
        for (int i = 0; i < 13; ++i) {
            int scan = first_keypad + i;
            if (pad[i] == '-' || pad[i] == '+') set(scan, pad[i], pad[i], no_char);
            else set(scan, 0, pad[i], 0);
        }
        return t;
    }();
    return table;
}

bool is_letter_key(std::uint8_t scan) {
    const key_chars& k = key_table()[scan];
    return k.normal >= 'a' && k.normal <= 'z';
}

}  // namespace

keyboard::keyboard(host::clock& clk, io_bus& bus, host::pic& p, bios_cpu& cpu,
                   const cost_model& costs)
    : clock_(clk), bus_(bus), pic_(p), cpu_(cpu), costs_(costs) {}

void keyboard::attach() {
    bus_.map(data_port, 1, [this](std::uint16_t p) { return in(p); },
               [this](std::uint16_t p, std::uint8_t v) { out(p, v); });
    bus_.map(status_port, 1, [this](std::uint16_t p) { return in(p); },
               [this](std::uint16_t p, std::uint8_t v) { out(p, v); });
    bios_vector_ = cpu_.bios_code(0xE987, "bios_int09", [this] { bios_int09(); });
    cpu_.set_vector(0x09, bios_vector_);
}

// ---- 8042 -------------------------------------------------------------------

std::uint8_t keyboard::in(std::uint16_t port) {
    if (port == status_port) {
        return static_cast<std::uint8_t>(status_idle | (output_full_ ? status_output_full : 0));
    }
    if (output_full_) {
        output_full_ = false;
        pic_.set_line(1, false);
        load_output_buffer();
    }
    return output_;  // read again when empty: the last byte
}

void keyboard::out(std::uint16_t, std::uint8_t) {
    // Departure: controller commands (0x64) and keyboard commands (0x60,
    // such as the LED setting) are accepted and ignored, with no reply
    // byte; the program sends none.
}

void keyboard::load_output_buffer() {
    if (output_full_ || pending_.empty() || load_scheduled_) return;
    load_scheduled_ = true;
    clock_.schedule_in(scan_code_time, [this] {
        load_scheduled_ = false;
        if (output_full_ || pending_.empty()) return;
        output_ = pending_.front();
        pending_.pop_front();
        output_full_ = true;
        pic_.set_line(1, true);
    });
}

void keyboard::press_at(std::int64_t at, std::function<void()> press) {
    ++to_come_;
    clock_.schedule(at, [this, press = std::move(press)] {
        --to_come_;
        press();
    });
}

void keyboard::press_scancodes(const std::vector<std::uint8_t>& codes) {
    pending_.insert(pending_.end(), codes.begin(), codes.end());
    load_output_buffer();
}

void keyboard::type_ascii(std::uint8_t ch) {
    const auto& t = key_table();
    for (int scan = 1; scan < table_size; ++scan) {
        if (scan >= first_keypad && scan <= last_keypad) continue;  // the main keys
        auto make = static_cast<std::uint8_t>(scan);
        auto brk = released(make);
        bool caps = (shift_flags_ & caps_state) && is_letter_key(make);
        if (ch == (caps ? t[scan].shift : t[scan].normal)) {
            press_scancodes({make, brk});
            return;
        }
        if (ch == (caps ? t[scan].normal : t[scan].shift)) {
            press_scancodes({scan_left_shift, make, brk, released(scan_left_shift)});
            return;
        }
    }
    for (int scan = 1; scan < table_size; ++scan) {
        if (scan >= first_keypad && scan <= last_keypad) continue;
        if (t[scan].ctrl == ch && ch != 0 && ch != ' ') {
            press_scancodes({scan_ctrl, static_cast<std::uint8_t>(scan),
                             released(static_cast<std::uint8_t>(scan)), released(scan_ctrl)});
            return;
        }
    }
    // No key gives this character (codes of 0x80 and above): nothing typed.
}

// Break is the grey Scroll Lock key: E0 46.
void keyboard::press_ctrl_break() {
    press_scancodes({scan_ctrl, prefix_e0, scan_scroll_lock, prefix_e0, released(scan_scroll_lock),
                     released(scan_ctrl)});
}

void keyboard::press_ctrl_alt_del() {
    press_scancodes({scan_ctrl, scan_alt, scan_delete, released(scan_delete), released(scan_alt),
                     released(scan_ctrl)});
}

void keyboard::press_pause() {
    press_scancodes({prefix_e1, scan_ctrl, scan_num_lock, prefix_e1, released(scan_ctrl),
                     released(scan_num_lock)});
}

std::size_t keyboard::queued() const { return pending_.size(); }

std::uint16_t keyboard::buffer_pop() {
    std::uint16_t v = buffer_.front();
    buffer_.pop_front();
    return v;
}

std::uint8_t keyboard::shift_flags_2() const {
    return static_cast<std::uint8_t>(held_2_ | (paused_ ? pause_active : 0));
}

void keyboard::release_held_keys() {
    shift_flags_ = static_cast<std::uint8_t>(shift_flags_ & ~shift_held_bits);
    held_2_ = 0;
    flags_3_ = static_cast<std::uint8_t>(flags_3_ & ~(right_ctrl_held | right_alt_held));
}

bool keyboard::take_break() {
    bool b = break_flag_;
    break_flag_ = false;
    return b;
}

// ---- BIOS int 09h ------------------------------------------------------------

void keyboard::bios_int09() {
    ++bios_runs_;
    cpu_.charge(costs_.bios_int09 + 2 * costs_.port_access);  // its work, the 60h read, the EOI
    bool was_paused = paused_;
    bios_key(in(data_port));
    if (paused_ && !was_paused) {
        pause_until_key();
        return;
    }
    pic_.out(pic::command_port, pic::OCW2_EOI);
}

void keyboard::pause_until_key() {
    // The BIOS waits inside int 09h, with interrupts on, until a key ends
    // the pause; that key is then thrown away.
    pic_.out(pic::command_port, pic::OCW2_EOI);
    bool saved_if = cpu_.interrupts_enabled();
    cpu_.set_interrupts_enabled(true);
    while (paused_) cpu_.relax();
    cpu_.set_interrupts_enabled(saved_if);
}

void keyboard::store_key(std::uint16_t entry) {
    if (buffer_.size() >= 15) return;  // full: the BIOS beeps and drops it
    buffer_.push_back(entry);
}

void keyboard::bios_key(std::uint8_t code) {
    if (e1_left_ > 0) {  // E1 1D 45 is Pause; E1 9D C5 its release
        if (e1_left_ == 2) e1_first_ = code;
        else if (e1_first_ == scan_ctrl && code == scan_num_lock) paused_ = true;
        --e1_left_;
        return;
    }
    if (code == prefix_e1) {
        e1_left_ = 2;
        return;
    }
    if (code == prefix_e0) {
        e0_prefix_ = true;
        return;
    }
    bool e0 = e0_prefix_;
    e0_prefix_ = false;
    bool release = (code & release_bit) != 0;
    auto scan = static_cast<std::uint8_t>(code & scan_mask);
    auto set_held = [release](std::uint8_t& flags, std::uint8_t bit) {
        if (release) flags = static_cast<std::uint8_t>(flags & ~bit);
        else flags |= bit;
    };
    auto hold = [&](std::uint8_t bit) { set_held(shift_flags_, bit); };
    // Ctrl and Alt: one bit for each key, and 40:17 shows either one held.
    auto hold_pair = [&](std::uint8_t left_bit, std::uint8_t right_bit, std::uint8_t either) {
        if (e0) set_held(flags_3_, right_bit);
        else set_held(held_2_, left_bit);
        bool down = (held_2_ & left_bit) || (flags_3_ & right_bit);
        if (down) shift_flags_ |= either;
        else shift_flags_ = static_cast<std::uint8_t>(shift_flags_ & ~either);
    };
    auto toggle = [&](std::uint8_t bit) {
        if (!release) shift_flags_ ^= bit;
    };
    bool ctrl = (shift_flags_ & ctrl_down) != 0;
    bool alt = (shift_flags_ & alt_down) != 0;
    bool shift = (shift_flags_ & (left_shift | right_shift)) != 0;

    switch (scan) {
    case scan_left_shift:
        if (!e0) hold(left_shift);  // E0 2A is a fake shift of the grey keys
        return;
    case scan_right_shift:
        if (!e0) hold(right_shift);
        return;
    case scan_ctrl:
        hold_pair(left_ctrl_held, right_ctrl_held, ctrl_down);
        return;
    case scan_alt:
        hold_pair(left_alt_held, right_alt_held, alt_down);
        return;
    case scan_caps_lock:
        set_held(held_2_, caps_held);
        toggle(caps_state);
        return;
    case scan_num_lock:
        if (ctrl && !release && !paused_) {
            paused_ = true;  // Ctrl-Num Lock: Pause
        } else {
            set_held(held_2_, num_held);
            toggle(num_state);
        }
        return;
    case scan_scroll_lock:
        if (!e0 && !(ctrl && !release)) set_held(held_2_, scroll_held);
        if (release) return;
        if (ctrl) {
            // Ctrl-Break: buffer emptied, break flag (40:71), int 1Bh, and
            // a 0000 entry so that a waiting reader wakes up.
            buffer_.clear();
            break_flag_ = true;
            cpu_.interrupt(int1b_vector);
            store_key(break_entry);
        } else if (!e0) {
            toggle(scroll_state);
        }
        return;
    default:
        break;
    }
    if (scan == scan_insert && release) held_2_ = static_cast<std::uint8_t>(held_2_ & ~insert_held);
    if (release) return;
    if (paused_) {  // this key ends the pause and goes nowhere
        paused_ = false;
        return;
    }
    if (scan == scan_delete && ctrl && alt) {
        // Departure: Ctrl-Alt-Del is recorded, the PC does not reboot.
        reboot_ = true;
        return;
    }
    if (scan >= table_size) return;
    auto entry_of = [scan](std::uint8_t ch) -> int {
        if (ch == no_char) return -1;
        return (scan << 8) | ch;
    };
    int entry = -1;
    if (e0) {
        if (scan == scan_enter) entry = entry_of(ctrl ? '\n' : '\r');  // keypad Enter
        else if (scan == scan_slash) entry = entry_of('/');            // keypad /
        else if (scan >= first_keypad && scan <= last_keypad) entry = entry_of(0);  // grey keys
    } else {
        const key_chars& k = key_table()[scan];
        if (scan >= f1_key && scan <= f10_key) {
            // F1-F10 have a code of their own with Shift, Ctrl and Alt.
            int n = scan - f1_key;
            int code = alt ? alt_f1 + n : ctrl ? ctrl_f1 + n : shift ? shift_f1 + n : scan;
            entry = code << 8;
        } else if (alt) {
            if (k.normal != no_char) entry = entry_of(0);
        } else if (ctrl) {
            entry = entry_of(k.ctrl);
        } else {
            bool shifted = shift;
            if (is_letter_key(scan) && (shift_flags_ & caps_state)) shifted = !shifted;
            if (scan >= first_keypad && scan <= last_keypad && (shift_flags_ & num_state)) shifted = !shifted;
            entry = entry_of(shifted ? k.shift : k.normal);
        }
    }
    if (scan == scan_insert && entry >= 0 && (entry & 0xFF) == 0) {
        shift_flags_ ^= insert_state;
        held_2_ |= insert_held;
    }
    if (entry >= 0) store_key(static_cast<std::uint16_t>(entry));
}

}  // namespace host
