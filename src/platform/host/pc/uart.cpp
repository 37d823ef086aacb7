#include "pc/uart.h"

#include <algorithm>

namespace host {

uart::uart(host::clock& clk, host::pic& p, int irq) : clock_(clk), pic_(p), irq_(irq) {}

std::uint32_t uart::rate_of(std::uint16_t divisor) {
    // A divisor of 0 counts as 65536. Divisors that do not divide 115200
    // give the rate rounded down; PC software uses only those that do.
    std::uint32_t d = divisor ? divisor : 65536u;
    return std::max<std::uint32_t>(1, clock_rate / d);
}

void uart::attach(line& l) {
    line_ = &l;
    l.set_receiver([this](const wire_char& c) { on_wire_char(c); });
}

// ---- registers ---------------------------------------------------------------

std::uint8_t uart::line_status() {
    std::uint8_t v = lsr_errors_;
    if (!rx_.empty()) v |= LSR_DR;
    if (tx_.empty()) v |= LSR_THRE;
    if (tx_.empty() && !shifting_) {
        // The shift register is empty in virtual time; on a line to the
        // world outside the last character may not have left the host yet.
        if (!line_sent_all_) line_sent_all_ = !line_ || line_->could_have_sent_all();
        if (line_sent_all_) v |= LSR_TEMT;
    }
    return v;
}

std::uint8_t uart::current_interrupt_id() const {
    if ((ier_ & IER_RLSI) && lsr_errors_) return IIR_RLSI;
    if ((ier_ & IER_RDI) && !rx_.empty()) {
        if (!fifo_on_ || static_cast<int>(rx_.size()) >= rx_trigger_) return IIR_RDI;
        if (timeout_pending_) return IIR_TIMEOUT;
    }
    if ((ier_ & IER_THRI) && thre_pending_) return IIR_THRI;
    if ((ier_ & IER_MSI) && msr_deltas_) return IIR_MSI;
    return IIR_NO_INT;
}

std::uint8_t uart::read(int offset) {
    bool dlab = (lcr_ & LCR_DLAB) != 0;
    std::uint8_t v = 0;
    switch (offset & (port_count - 1)) {
    case RBR:
        if (dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
        if (!rx_.empty()) {
            rbr_ = rx_.front();
            rx_.pop_front();
        }
        restart_timeout();
        update_irq();
        return rbr_;
    case IER:
        if (dlab) return static_cast<std::uint8_t>(divisor_ >> 8);
        return ier_;
    case IIR:
        v = iid_;
        if (v == IIR_THRI) {
            thre_pending_ = false;  // reading it reported clears it
            thre_changed();
        }
        return static_cast<std::uint8_t>(v | (fifo_on_ ? IIR_FIFO_ON : 0));
    case LCR:
        return lcr_;
    case MCR:
        return mcr_;
    case LSR:
        v = line_status();
        if (lsr_errors_) {
            lsr_errors_ = 0;
            update_irq();
        }
        return v;
    case MSR:
        v = static_cast<std::uint8_t>(msr_inputs_ | msr_deltas_);
        if (msr_deltas_) {
            msr_deltas_ = 0;
            update_irq();
        }
        return v;
    default:
        return scr_;
    }
}

void uart::write(int offset, std::uint8_t value) {
    bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & (port_count - 1)) {
    case THR:
        if (dlab) {
            set_divisor(static_cast<std::uint16_t>((divisor_ & 0xFF00) | value));
            settings_changed();
            return;
        }
        if (fifo_on_) {
            if (static_cast<int>(tx_.size()) < fifo_size) tx_.push_back(value);
        } else if (tx_.empty()) {
            tx_.push_back(value);
        } else {
            tx_.back() = value;  // an unsent holding register is overwritten
        }
        thre_pending_ = false;
        if (!shifting_) load_shift_register();  // else it waits for the frame's end
        thre_changed();
        return;
    case IER: {
        if (dlab) {
            set_divisor(static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8)));
            settings_changed();
            return;
        }
        std::uint8_t old = ier_;
        ier_ = value & (IER_RDI | IER_THRI | IER_RLSI | IER_MSI);
        // Enabling the THR-empty interrupt while the THR is empty raises it.
        if ((ier_ & IER_THRI) && !(old & IER_THRI) && tx_.empty()) thre_pending_ = true;
        update_irq();
        return;
    }
    case FCR: {
        bool on = (value & FCR_ENABLE) != 0;
        bool had_tx = !tx_.empty();
        if (on != fifo_on_) {
            rx_.clear();
            tx_.clear();
        }
        fifo_on_ = on;
        if (on) {
            if (value & FCR_CLEAR_RCVR) rx_.clear();
            if (value & FCR_CLEAR_XMIT) tx_.clear();
            static constexpr int triggers[4] = {1, 4, 8, 14};
            rx_trigger_ = triggers[value >> FCR_TRIGGER_SHIFT];
        }
        if (had_tx && tx_.empty()) thre_pending_ = true;
        restart_timeout();
        update_irq();
        return;
    }
    case LCR:
        // Departure: the break bit (LCR_SBC) is stored but sends no break;
        // nothing on this PC sends one.
        lcr_ = value;
        settings_changed();
        return;
    case MCR:
        // Departure: loopback (MCR_LOOP) is stored but not modelled; nothing
        // on this PC uses it.
        mcr_ = value & (MCR_DTR | MCR_RTS | MCR_OUT1 | MCR_OUT2 | MCR_LOOP);
        update_irq();
        settings_changed();
        return;
    case LSR:
    case MSR:
        return;  // factory test writes: ignored
    default:
        scr_ = value;
        return;
    }
}

void uart::settings_changed() {
    if (line_) line_->settings_changed(bit_rate(), lcr_, mcr_);
}

void uart::set_modem_inputs(std::uint8_t msr_bits) {
    msr_bits &= MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD;
    std::uint8_t changed = msr_bits ^ msr_inputs_;
    if (changed & MSR_CTS) msr_deltas_ |= MSR_DCTS;
    if (changed & MSR_DSR) msr_deltas_ |= MSR_DDSR;
    if ((changed & MSR_RI) && !(msr_bits & MSR_RI)) msr_deltas_ |= MSR_TERI;
    if (changed & MSR_DCD) msr_deltas_ |= MSR_DDCD;
    msr_inputs_ = msr_bits;
    update_irq();
}

// ---- transmitter ---------------------------------------------------------------

void uart::set_divisor(std::uint16_t d) {
    if (d == divisor_) return;
    divisor_ = d;
    rate_ = rate_of(d);
    // Loading the latch reloads the baud counter at once: a frame being
    // shifted out or sampled in goes on at the new rate.
    // Departure: a second change in one frame is taken as made at the time
    // of the first (com_set_divisor writes both latch bytes back to back).
    if (shifting_) {
        if (frame_out_.later_rate == 0) frame_out_.changed_at = clock_.now();
        frame_out_.later_rate = bit_rate();
        nanos end = end_of(frame_out_);
        run_end_ = end;
        run_rate_ = 0;  // the next frame starts a new run
        clock_.arm(frame_out_end_, end);
        if (line_) line_->amend(frame_out_);
    }
    if (rx_phase_ != rx_idle) {
        if (rx_clock_.later_rate == 0) rx_clock_.changed_at = clock_.now();
        rx_clock_.later_rate = bit_rate();
        clock_.cancel(rx_event_);
        if (rx_phase_ == rx_start_bit) schedule_start_check();
        else schedule_stop_sample();
    }
}

void uart::frame_out_done() {
    shifting_ = false;
    load_shift_register();
    thre_changed();
}

void uart::load_shift_register() {
    if (shifting_ || tx_.empty()) return;
    // Departure: the holding register moves to the shift register at once;
    // a real 8250 takes up to one bit time.
    std::uint8_t format = lcr_ & format_bits;
    std::uint8_t mask = static_cast<std::uint8_t>((1u << data_bits(format)) - 1);
    nanos now = clock_.now();
    frame_out_ = wire_char{now, rate_, static_cast<std::uint8_t>(tx_.front() & mask), format};
    tx_.pop_front();
    shifting_ = true;
    if (tx_.empty()) thre_pending_ = true;
    ++chars_sent_;
    line_sent_all_ = false;
    // Frame k ends (k + 1) x S / D after the run's start (S = half bits x
    // 10^9, D = 2 x rate), rounded down: each frame moves the end on by
    // S / D, and by one more when the remainders S % D add up to D.
    if (now == run_end_ && rate_ == run_rate_ && format == run_format_) {
        run_end_ += static_cast<nanos>(step_quotient_);
        run_remainder_ += step_remainder_;
        if (run_remainder_ >= step_divisor_) {
            ++run_end_;
            run_remainder_ -= step_divisor_;
        }
    } else {
        start_run(now, format);
    }
    if (line_) line_->send(frame_out_);
    clock_.arm(frame_out_end_, run_end_);
}

void uart::start_run(nanos start, std::uint8_t format) {
    run_rate_ = rate_;
    run_format_ = format;
    step_divisor_ = 2 * std::uint64_t{rate_};
    std::uint64_t step = static_cast<std::uint64_t>(frame_half_bits(format)) * 1000000000u;
    step_quotient_ = step / step_divisor_;
    step_remainder_ = step % step_divisor_;
    run_end_ = start + static_cast<nanos>(step_quotient_);
    run_remainder_ = step_remainder_;
}

// ---- receiver ------------------------------------------------------------------

void uart::on_wire_char(const wire_char& c) {
    wire_char late = c;
    // A character delivered after its start bit began is taken as starting now.
    if (late.start < clock_.now()) late.start = clock_.now();
    levels_.add(late);
    if (!receiving_) look_for_start_bit(rx_ready_from_);
}

void uart::look_for_start_bit(nanos from) {
    auto edge = levels_.falling_edge_from(std::max(from, clock_.now()));
    if (!edge) {
        receiving_ = false;
        return;
    }
    receiving_ = true;
    nanos e = *edge;
    clock_.schedule(e, [this, e] { start_bit_seen(e); });
}

void uart::start_bit_seen(nanos edge) {
    // The receiver clocks the frame with the rate and format set now.
    rx_clock_ = bit_clock{edge, bit_rate()};
    rx_format_ = lcr_ & format_bits;
    schedule_start_check();
}

void uart::schedule_start_check() {
    rx_phase_ = rx_start_bit;
    nanos middle = rx_clock_.at_half_bits(1);
    rx_event_ = clock_.schedule(middle, [this, middle] {
        if (levels_.level(middle)) {  // gone again: noise, not a start bit
            rx_phase_ = rx_idle;
            rx_ready_from_ = middle;
            look_for_start_bit(middle);
            return;
        }
        schedule_stop_sample();
    });
}

void uart::schedule_stop_sample() {
    rx_phase_ = rx_frame;
    int stop = 1 + data_bits(rx_format_) + ((rx_format_ & format_parity) ? 1 : 0);
    rx_event_ = clock_.schedule(rx_clock_.at_half_bits(2 * stop + 1), [this] { char_sampled(); });
}

void uart::char_sampled() {
    rx_phase_ = rx_idle;
    sampled_char s = sample_char(levels_, rx_clock_, rx_format_);
    receive(s);
    rx_ready_from_ = s.done;
    levels_.forget_before(s.done);
    look_for_start_bit(s.done);
}

void uart::receive(const sampled_char& s) {
    if (s.parity_error) lsr_errors_ |= LSR_PE;
    if (s.framing_error) lsr_errors_ |= LSR_FE;
    if (s.break_seen) lsr_errors_ |= LSR_BI;
    // Departure: in FIFO mode errors show in LSR as the character arrives,
    // not when it reaches the top of the FIFO (no LSR bit 7).
    if (fifo_on_) {
        if (static_cast<int>(rx_.size()) >= fifo_size) {
            lsr_errors_ |= LSR_OE;  // the new character is lost
            ++overruns_;
        } else {
            rx_.push_back(s.value);
        }
    } else if (!rx_.empty()) {
        lsr_errors_ |= LSR_OE;  // the unread character is destroyed
        ++overruns_;
        rx_.back() = s.value;
    } else {
        rx_.push_back(s.value);
    }
    restart_timeout();
    update_irq();
}

void uart::restart_timeout() {
    clock_.cancel(timeout_event_);
    timeout_pending_ = false;
    if (!fifo_on_ || rx_.empty()) return;
    // Four character times without a character received or read.
    nanos wait = 4 * frame_time(lcr_ & format_bits, bit_rate());
    timeout_event_ = clock_.schedule_in(wait, [this] {
        timeout_pending_ = true;
        update_irq();
    });
}

}  // namespace host
