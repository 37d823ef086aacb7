#include "drivers/serial.h"

#include "drivers/i8259.h"
#include "drivers/ticks.h"
#include "frontend/settings.h"

shared<uint8_t> rx_ring[rx_ring_size];
shared<uint16_t> rx_head = 0;
shared<uint16_t> rx_tail = 0;
shared<uint8_t> tx_ring[tx_ring_size];
shared<uint16_t> tx_head = 0;
shared<uint16_t> tx_tail = 0;
shared<uint8_t> tx_busy = 0;
shared<uint8_t> tx_stopped = 0;
shared<uint8_t> flow_control = 0;
far_handler saved_irq_vector = {0, 0};
uint8_t saved_irq_mask = 0;

namespace {

uint16_t next_rx(uint16_t position) {
    position = static_cast<uint16_t>(position + 1);
    return position == rx_ring_size ? 0 : position;
}

uint16_t next_tx(uint16_t position) {
    position = static_cast<uint16_t>(position + 1);
    return position == tx_ring_size ? 0 : position;
}

uint16_t tx_pending(uint16_t head, uint16_t tail) {
    return static_cast<uint16_t>((head - tail) & (tx_ring_size - 1));
}

// (tail - head) mod 8192: 0 for an empty ring, else 8192 - pending.
uint16_t tx_free_distance(uint16_t head, uint16_t tail) {
    return static_cast<uint16_t>((tail - head) & (tx_ring_size - 1));
}

uint8_t irq_vector() { return static_cast<uint8_t>(PIC_VECTOR_BASE + settings.irq); }

uint8_t irq_mask_bit() { return static_cast<uint8_t>(1u << settings.irq); }

// Takes the byte at tx_tail and hands it to the UART; the new tail is
// published before the write, whose THR-empty interrupt may follow at once.
void send_next(uint16_t base, uint16_t tail) {
    uint8_t b = tx_ring[tail];
    tx_tail = next_tx(tail);
    port_out(static_cast<uint16_t>(base + UART_THR), b);
}

}  // namespace

void com_open() {
    uint8_t vector = irq_vector();
    cpu_disable();

    saved_irq_vector = vector_get(vector);
    far_handler tick = vector_get(USER_TICK_VECTOR);
    saved_tick_vector.offset = tick.offset;
    saved_tick_vector.segment = tick.segment;
    vector_set(USER_TICK_VECTOR, handler_entry_chained(tick_handler, &saved_tick_vector));
    vector_set(vector, handler_entry(com_isr));

    uint16_t base = settings.base_addr;
    // A port left with the divisor latch selected would turn the accesses
    // below into divisor accesses.
    uint8_t lcr = port_in(static_cast<uint16_t>(base + UART_LCR));
    if (lcr & LCR_DLAB) port_out(static_cast<uint16_t>(base + UART_LCR), static_cast<uint8_t>(lcr & ~LCR_DLAB));

    port_in(static_cast<uint16_t>(base + UART_RBR));
    port_out(static_cast<uint16_t>(base + UART_IER), IER_RDI | IER_THRI);
    port_in(static_cast<uint16_t>(base + UART_IER));
    port_in(static_cast<uint16_t>(base + UART_IIR));
    port_out(static_cast<uint16_t>(base + UART_FCR), FCR_FIFO_OFF);
    com_set_divisor();
    port_out(static_cast<uint16_t>(base + UART_LCR), LCR_WLEN8);
    port_out(static_cast<uint16_t>(base + UART_MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
    port_in(static_cast<uint16_t>(base + UART_MCR));
    port_in(static_cast<uint16_t>(base + UART_LSR));
    port_in(static_cast<uint16_t>(base + UART_MSR));

    uint8_t mask = port_in(PIC_IMR);
    saved_irq_mask = static_cast<uint8_t>(mask & irq_mask_bit());
    port_out(PIC_IMR, static_cast<uint8_t>(mask & ~irq_mask_bit()));
    port_out(PIC_COMMAND, PIC_EOI);

    cpu_enable();  // whatever the caller's state was
}

void com_close() {
    uint8_t vector = irq_vector();
    cpu_disable();

    far_handler tick;
    tick.offset = saved_tick_vector.offset;
    tick.segment = saved_tick_vector.segment;
    vector_set(USER_TICK_VECTOR, tick);
    vector_set(vector, saved_irq_vector);

    uint8_t mask = port_in(PIC_IMR);
    if (settings.irq == PIC_CASCADE_IRQ) {
        // Masking IRQ 2 would also block the second controller after the
        // program ends: its bit goes back to what it was before com_open.
        mask = static_cast<uint8_t>((mask & ~irq_mask_bit()) | saved_irq_mask);
    } else {
        mask = static_cast<uint8_t>(mask | irq_mask_bit());
    }
    port_out(PIC_IMR, mask);
    port_out(PIC_COMMAND, PIC_EOI);

    cpu_enable();
}

void com_set_divisor() {
    uint16_t base = settings.base_addr;
    uint16_t flags = cpu_save_disable();
    // While the latch is selected, base+0 and base+1 are not the data and
    // interrupt enable registers that com_isr uses.
    uint8_t lcr = port_in(static_cast<uint16_t>(base + UART_LCR));
    port_out(static_cast<uint16_t>(base + UART_LCR), static_cast<uint8_t>(lcr | LCR_DLAB));
    port_out(static_cast<uint16_t>(base + UART_DLL), settings.divisor);
    port_out(static_cast<uint16_t>(base + UART_DLM), 0);
    port_out(static_cast<uint16_t>(base + UART_LCR), lcr);
    cpu_restore(flags);
}

int16_t com_put(uint8_t b) {
    uint16_t head = tx_head;
    tx_ring[head] = b;
    head = next_tx(head);
    tx_head = head;
    uint16_t free_distance = tx_free_distance(head, tx_tail);
    return free_distance < tx_ring_size - tx_backlog_limit ? -1 : 0;
}

void com_start_tx() {
    if (tx_busy) return;  // the next THR-empty interrupt goes on
    if (tx_stopped) return;
    uint16_t tail = tx_tail;
    if (tail == tx_head) return;
    tx_busy = 1;
    send_next(settings.base_addr, tail);
}

int16_t com_get() {
    uint16_t tail = rx_tail;
    if (tail == rx_head) return com_no_byte;
    uint8_t b = rx_ring[tail];
    rx_tail = next_rx(tail);
    return b;
}

int16_t com_send(uint8_t b) {
    if (tx_pending(tx_head, tx_tail) >= tx_backlog_limit) return 0;
    com_put(b);
    com_start_tx();
    return -1;
}

int16_t com_receive(uint8_t& byte) {
    int16_t c = com_get();
    if (c == com_no_byte) return 0;
    byte = static_cast<uint8_t>(c);
    return -1;
}

int16_t com_tx_idle() {
    // Only the main line adds to the ring, so it stays empty while the line
    // status is read; a byte com_isr takes from it is in the UART by then.
    if (tx_tail != tx_head) return 0;
    uint8_t lsr = port_in(static_cast<uint16_t>(settings.base_addr + UART_LSR));
    return (lsr & LSR_TEMT) ? -1 : 0;
}

void com_isr() {
    uint16_t base = settings.base_addr;
    // A UART that never stops reporting (a faulty card) must not hold the PC
    // here with interrupts off: the pass ends after com_isr_pass_limit causes.
    for (uint16_t served = 0; served < com_isr_pass_limit; ++served) {
        uint8_t id = static_cast<uint8_t>(port_in(static_cast<uint16_t>(base + UART_IIR)) & IIR_ID_MASK);
        if (id & IIR_NO_INT) break;
        if (id & IIR_THRI) {
            uint16_t tail = tx_tail;
            if (tx_stopped || tail == tx_head) {
                tx_busy = 0;
            } else {
                tx_busy = 1;
                send_next(base, tail);
            }
        } else if (id & IIR_RDI) {
            uint8_t c = port_in(static_cast<uint16_t>(base + UART_RBR));
            if (flow_control && c == ASCII_XOFF) {
                tx_stopped = 1;
                continue;
            }
            if (flow_control && c == ASCII_XON) {
                tx_stopped = 0;  // com_start_tx restarts the transmitter
                continue;
            }
            uint16_t head = rx_head;
            uint16_t next = next_rx(head);
            // With 2047 bytes waiting the byte is dropped: storing it would
            // make the ring read as empty and lose all it holds.
            if (next == rx_tail) continue;
            rx_ring[head] = c;
            rx_head = next;
        } else {
            break;  // modem status: not enabled, the MSR is not read
        }
    }
    port_out(PIC_COMMAND, PIC_EOI);  // once for the whole pass
}
