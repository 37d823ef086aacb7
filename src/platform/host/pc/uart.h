// 8250/16450/16550 UART at any base: the standard register map with the
// divisor latch behind DLAB, IER, IIR with its priority, FCR, LCR, MCR with
// OUT2 gating the interrupt output, LSR, MSR and the scratch register. The
// transmitter is a holding register (or FIFO) in front of a shift register;
// a frame lasts its bits at 115200 / divisor bps. The receiver samples the
// line with its own clock, so a character sent at another rate arrives
// garbled. The interrupt output is recomputed in one place after every
// change; the PIC sees its edges.
#ifndef FLX_HOST_PC_UART_H
#define FLX_HOST_PC_UART_H

#include <cstdint>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/pic.h"
#include "pc/small_ring.h"

namespace host {

class uart {
public:
    // Register offsets and bits, with the datasheet's names.
    static constexpr int port_count = 8;
    static constexpr int RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2,
                         LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;
    static constexpr std::uint8_t IER_RDI = 0x01, IER_THRI = 0x02, IER_RLSI = 0x04,
                                  IER_MSI = 0x08;
    static constexpr std::uint8_t IIR_NO_INT = 0x01, IIR_MSI = 0x00, IIR_THRI = 0x02,
                                  IIR_RDI = 0x04, IIR_RLSI = 0x06, IIR_TIMEOUT = 0x0C,
                                  IIR_FIFO_ON = 0xC0;
    static constexpr std::uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RCVR = 0x02,
                                  FCR_CLEAR_XMIT = 0x04;
    static constexpr int FCR_TRIGGER_SHIFT = 6;  // bits 7-6: the receiver's trigger level
    static constexpr std::uint8_t LCR_DLAB = 0x80, LCR_SBC = 0x40;
    static constexpr std::uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04,
                                  MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
    static constexpr std::uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08,
                                  LSR_BI = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40;
    static constexpr std::uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04,
                                  MSR_DDCD = 0x08, MSR_CTS = 0x10, MSR_DSR = 0x20,
                                  MSR_RI = 0x40, MSR_DCD = 0x80;
    static constexpr std::uint32_t clock_rate = 115200;  // 1.8432 MHz / 16
    static constexpr int fifo_size = 16;

    uart(host::clock& clk, host::pic& p, int irq);
    uart(const uart&) = delete;
    uart& operator=(const uart&) = delete;

    // Register access by offset 0-7 from the base.
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

    // The wire end. Characters the UART sends go to it; its characters
    // come into the receiver. Without a line, sent characters are lost.
    void attach(line& l);
    line* attached() const { return line_; }

    // The modem's control lines as the UART's inputs see them (the MSR_CTS,
    // MSR_DSR, MSR_RI and MSR_DCD bits); a change sets the delta bits.
    void set_modem_inputs(std::uint8_t msr_bits);

    // Observation for tests.
    int irq() const { return irq_; }
    std::uint16_t divisor() const { return divisor_; }
    std::uint32_t bit_rate() const { return rate_; }
    std::uint8_t line_control() const { return lcr_; }
    std::uint8_t modem_control() const { return mcr_; }
    std::uint8_t interrupt_enable() const { return ier_; }
    bool irq_level() const { return irq_level_; }
    bool fifo_enabled() const { return fifo_on_; }
    std::uint64_t overruns() const { return overruns_; }
    // A character under way in the receiver, or received and not yet read.
    bool receiver_busy() const { return receiving_ || !rx_.empty(); }
    // Characters sent with no line attached, for tests that need no peer.
    std::uint64_t chars_sent() const { return chars_sent_; }

    // The interrupt identification as IIR gives it (without the FIFO bits),
    // worked out from the causes and the enable register...
    std::uint8_t current_interrupt_id() const;
    // ... and as the UART keeps it: after every change of a cause or of IER,
    // FCR or MCR, either worked out again (update_irq) or, where the
    // THR-empty cause alone changed, moved on from what it was
    // (thre_changed). The two always agree; tests compare them.
    std::uint8_t interrupt_id() const { return iid_; }

private:
    void update_irq() { set_interrupt_id(current_interrupt_id()); }
    // The interrupt output follows the identification: OUT2 gates it.
    void set_interrupt_id(std::uint8_t id) {
        iid_ = id;
        bool level = (mcr_ & MCR_OUT2) && !(id & IIR_NO_INT);
        if (level == irq_level_) return;
        irq_level_ = level;
        pic_.set_line(irq_, level);
    }
    // After a change of the THR-empty cause alone (thre_pending_), which
    // comes below the receiver's causes and above modem status: when set it
    // moves the identification only from modem status or none, and when
    // cleared only if it was the one shown.
    void thre_changed() {
        if (thre_pending_) {
            if ((ier_ & IER_THRI) && (iid_ == IIR_NO_INT || iid_ == IIR_MSI)) set_interrupt_id(IIR_THRI);
        } else if (iid_ == IIR_THRI) {
            set_interrupt_id((ier_ & IER_MSI) && msr_deltas_ ? IIR_MSI : IIR_NO_INT);
        }
    }
    void set_divisor(std::uint16_t d);
    void settings_changed();  // tells the line
    void load_shift_register();
    void start_run(nanos start, std::uint8_t format);  // a frame not back to back with the last
    void frame_out_done();
    void on_wire_char(const wire_char& c);
    void look_for_start_bit(nanos from);
    void start_bit_seen(nanos edge);
    void schedule_start_check();
    void schedule_stop_sample();
    void char_sampled();
    void receive(const sampled_char& s);
    void restart_timeout();
    std::uint8_t line_status();

    host::clock& clock_;
    host::pic& pic_;
    int irq_;
    line* line_ = nullptr;

    static std::uint32_t rate_of(std::uint16_t divisor);
    std::uint16_t divisor_ = 12;  // whatever the card powers up with; 9600 here
    std::uint32_t rate_ = rate_of(12);  // the bit rate it gives
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t scr_ = 0;
    std::uint8_t msr_inputs_ = 0;
    std::uint8_t msr_deltas_ = 0;
    std::uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI until LSR is read
    bool fifo_on_ = false;
    int rx_trigger_ = 1;

    // Transmitter: holding register (one byte, or the FIFO) and shift register.
    small_ring<std::uint8_t, fifo_size> tx_;
    bool shifting_ = false;
    bool thre_pending_ = false;  // the THR-empty interrupt cause
    // The line said it could have sent every character so far
    // (line::could_have_sent_all); asked again after the next one.
    bool line_sent_all_ = true;
    // Frames sent back to back keep an exact timeline: frame k of a run
    // ends at run start + (k + 1) x frame length, rounded down to the ns.
    nanos run_end_ = -1;
    std::uint64_t run_remainder_ = 0;  // of the division that gives run_end_ - run start
    std::uint64_t step_quotient_ = 0, step_remainder_ = 0, step_divisor_ = 1;
    std::uint32_t run_rate_ = 0;
    std::uint8_t run_format_ = 0;
    std::uint64_t chars_sent_ = 0;
    wire_char frame_out_;                // the frame being shifted out
    clock::device_event frame_out_end_{clock_, [](void* u) { static_cast<uart*>(u)->frame_out_done(); },
                                       this};  // when its last stop bit ends

    // Receiver: buffer register (one byte, or the FIFO).
    small_ring<std::uint8_t, fifo_size> rx_;
    std::uint8_t rbr_ = 0;  // last byte read, returned again when empty
    wire_levels levels_;
    bool receiving_ = false;       // an edge search or a frame is under way
    nanos rx_ready_from_ = 0;      // the receiver looks for a start bit from here
    // The frame being sampled: its clock (which a divisor write may change
    // halfway), its format, and the next sampling event.
    enum { rx_idle, rx_start_bit, rx_frame } rx_phase_ = rx_idle;
    bit_clock rx_clock_;
    std::uint8_t rx_format_ = format_8n1;
    clock::event_id rx_event_ = 0;
    bool timeout_pending_ = false;
    clock::event_id timeout_event_ = 0;
    std::uint64_t overruns_ = 0;

    std::uint8_t iid_ = IIR_NO_INT;
    bool irq_level_ = false;
};

}  // namespace host

#endif
