// 8042 keyboard controller (status 0x64, data 0x60) on IRQ 1, and the BIOS
// int 09h handler that turns scan codes into entries of the BIOS key buffer.
#ifndef FLX_HOST_PC_KEYBOARD_H
#define FLX_HOST_PC_KEYBOARD_H

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "pc/bios_cpu.h"
#include "pc/clock.h"
#include "pc/cost_model.h"
#include "pc/io_bus.h"
#include "pc/pic.h"
#include "platform.h"

namespace host {

class keyboard {
public:
    static constexpr std::uint16_t data_port = 0x60;
    static constexpr std::uint16_t status_port = 0x64;
    static constexpr std::uint8_t status_output_full = 0x01;

    // Ports on `bus`, IRQ 1 on `p`; the BIOS handler runs on `cpu` and takes
    // the time `costs` gives.
    keyboard(host::clock& clk, io_bus& bus, host::pic& p, bios_cpu& cpu, const cost_model& costs);
    // Maps the ports and installs the BIOS int 09h handler at vector 09h.
    void attach();

    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);

    // Keys from outside the PC. Scan codes (set 1) queue up and enter the
    // 8042's output buffer one at a time, each raising IRQ 1.
    void press_scancodes(const std::vector<std::uint8_t>& codes);
    // Make and break codes for one ASCII key, with Shift or Ctrl around it
    // when the character needs them (0x03 is Ctrl-C, 0x0D Enter, 0x1B Esc).
    void type_ascii(std::uint8_t ch);
    void press_ctrl_break();
    void press_ctrl_alt_del();
    void press_pause();
    // Keys that arrive later in virtual time: `press` runs at `at` (it
    // calls the functions above). A read that waits on an empty buffer
    // waits for them; only with none left does a run end for want of keys.
    void press_at(std::int64_t at, std::function<void()> press);
    std::size_t keys_to_come() const { return to_come_; }
    // Scan codes not yet taken from the controller.
    std::size_t queued() const;
    // A scan code waits in the output buffer, not yet read from port 0x60.
    bool output_pending() const { return output_full_; }

    // The BIOS key buffer as int 16h sees it: scan code high, ASCII low.
    bool buffer_empty() const { return buffer_.empty(); }
    std::uint16_t buffer_peek() const { return buffer_.front(); }
    std::uint16_t buffer_pop();
    std::size_t buffer_size() const { return buffer_.size(); }
    const std::deque<std::uint16_t>& buffer() const { return buffer_; }

    // Set by Ctrl-Break (BIOS int 1Bh, which DOS hooks); DOS takes it.
    bool take_break();
    bool break_pending() const { return break_flag_; }
    std::uint8_t shift_flags() const { return shift_flags_; }  // 40:17
    std::uint8_t shift_flags_2() const;                        // 40:18
    std::uint8_t keyboard_flags_3() const { return flags_3_; } // 40:96
    // What a program does by writing the data area: every key-held bit of
    // 40:17, 40:18 and 40:96 cleared; toggles and the pause state stay.
    void release_held_keys();
    bool reboot_requested() const { return reboot_; }          // Ctrl-Alt-Del
    bool paused() const { return paused_; }                    // Pause held
    std::uint64_t bios_handler_runs() const { return bios_runs_; }

    // A keyboard sends a scan code in about a millisecond (11 bits at
    // 10-16 kHz); the next one enters the 8042 that long after the last
    // was read from the data port.
    static constexpr std::int64_t scan_code_time = 1000000;
    // 8042 status: system flag, command/data and not-inhibited bits, plus
    // the output-buffer-full bit.
    static constexpr std::uint8_t status_idle = 0x1C;

private:
    void bios_int09();
    void load_output_buffer();
    void bios_key(std::uint8_t code);
    void store_key(std::uint16_t entry);
    void pause_until_key();

    host::clock& clock_;
    io_bus& bus_;
    host::pic& pic_;
    bios_cpu& cpu_;
    const cost_model& costs_;
    far_handler bios_vector_{};
    std::deque<std::uint8_t> pending_;   // waiting to enter the 8042
    bool output_full_ = false;
    std::uint8_t output_ = 0;
    std::deque<std::uint16_t> buffer_;   // BIOS key buffer, 15 entries
    std::uint8_t shift_flags_ = 0;
    std::uint8_t held_2_ = 0;   // 40:18 without its pause bit (paused_)
    std::uint8_t flags_3_ = 0;  // 40:96: the right Ctrl and Alt
    bool e0_prefix_ = false;
    bool break_flag_ = false;
    bool reboot_ = false;
    bool paused_ = false;
    bool load_scheduled_ = false;
    std::size_t to_come_ = 0;
    int e1_left_ = 0;  // bytes of an E1 (Pause) sequence still to come
    std::uint8_t e1_first_ = 0;
    std::uint64_t bios_runs_ = 0;
};

}  // namespace host

#endif
