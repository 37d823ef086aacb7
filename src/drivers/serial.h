// Interrupt-driven driver for one 8250/16450/16550 UART at settings.base_addr
// on IRQ settings.irq of the first interrupt controller, 8N1 at 115200 /
// settings.divisor bps, FIFOs off: one interrupt per byte each way.
//
// Two rings: received bytes (2048) and bytes to send (8192). com_isr moves
// bytes between them and the UART and, when flow_control is 1, takes XOFF
// and XON as "stop" and "go on" for the transmitter. The main line and
// com_isr share the rings without locks: each position has one writer and
// is published by a single 16-bit store, after the byte it makes visible
// has been written or read.
#ifndef FLX_DRIVERS_SERIAL_H
#define FLX_DRIVERS_SERIAL_H

#include <stdint.h>

#include "drivers/flow_control.h"
#include "platform.h"

// 8250 registers, offsets from the base address.
constexpr uint16_t UART_RBR = 0;  // receiver buffer (read)
constexpr uint16_t UART_THR = 0;  // transmitter holding register (write)
constexpr uint16_t UART_DLL = 0;  // divisor latch low byte (DLAB set)
constexpr uint16_t UART_DLM = 1;  // divisor latch high byte (DLAB set)
constexpr uint16_t UART_IER = 1;  // interrupt enable
constexpr uint16_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint16_t UART_FCR = 2;  // FIFO control (write)
constexpr uint16_t UART_LCR = 3;  // line control
constexpr uint16_t UART_MCR = 4;  // modem control
constexpr uint16_t UART_LSR = 5;  // line status
constexpr uint16_t UART_MSR = 6;  // modem status

constexpr uint8_t IER_RDI = 0x01;      // received data available
constexpr uint8_t IER_THRI = 0x02;     // transmitter holding register empty
constexpr uint8_t IIR_ID_MASK = 0x07;  // the identification bits
constexpr uint8_t IIR_NO_INT = 0x01;   // no interrupt pending
constexpr uint8_t IIR_THRI = 0x02;     // tested as a bit: the transmitter path
constexpr uint8_t IIR_RDI = 0x04;      // tested as a bit: the receive path
constexpr uint8_t FCR_FIFO_OFF = 0x00; // character mode
constexpr uint8_t LCR_WLEN8 = 0x03;    // 8 data bits, 1 stop bit, no parity
constexpr uint8_t LCR_DLAB = 0x80;     // divisor latch access
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;     // connects the UART's interrupt to the IRQ line
constexpr uint8_t LSR_TEMT = 0x40;     // holding and shift registers both empty

constexpr uint16_t rx_ring_size = 2048;
constexpr uint16_t tx_ring_size = 8192;
// com_put reports a backlog above this many pending bytes; com_send
// refuses at this many.
constexpr uint16_t tx_backlog_limit = 10;
// Causes that one pass of com_isr serves at most before its end of
// interrupt; a working UART reports "none pending" long before.
constexpr uint16_t com_isr_pass_limit = 256;
// What com_get gives when no byte has been received.
constexpr int16_t com_no_byte = -1;

// Driver state: static, set at program start, not reset by com_open.
extern shared<uint8_t> rx_ring[rx_ring_size];
extern shared<uint16_t> rx_head;  // com_isr stores the next byte here
extern shared<uint16_t> rx_tail;  // com_get takes the next byte from here
extern shared<uint8_t> tx_ring[tx_ring_size];
extern shared<uint16_t> tx_head;  // com_put stores the next byte here
extern shared<uint16_t> tx_tail;  // the next byte for the UART
extern shared<uint8_t> tx_busy;     // a byte in flight will raise THR empty
extern shared<uint8_t> tx_stopped;  // XOFF received: hand the UART nothing
extern shared<uint8_t> flow_control;  // 1: XON/XOFF are taken, not stored
extern far_handler saved_irq_vector;   // vector 8 + irq before com_open
// Bit `irq` of port 0x21 before com_open; com_close puts it back for
// IRQ 2, which also gates a cascaded second controller.
extern uint8_t saved_irq_mask;

void com_open();
void com_close();
// Loads settings.divisor into the divisor latch; the line format stays.
void com_set_divisor();
// Queues b. -1 when more than 10 bytes are now pending (or the ring reads
// empty), else 0. Neither tests for a full ring nor starts the transmitter.
int16_t com_put(uint8_t b);
// Hands the next byte to the UART unless one is in flight, XOFF holds, or
// nothing is pending.
void com_start_tx();
// The next received byte (0-255), or com_no_byte.
int16_t com_get();
// Queues and starts b: -1; with 10 or more pending nothing is queued: 0.
int16_t com_send(uint8_t b);
// -1 and the byte stored into `byte`; 0 and `byte` untouched when nothing
// has been received.
int16_t com_receive(uint8_t& byte);
// -1 when every queued byte has left the UART: the transmit ring is empty
// and so are its holding and shift registers (line status bit 6); else 0.
int16_t com_tx_idle();
// The handler of vector 8 + irq.
void com_isr();

#endif
