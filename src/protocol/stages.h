// The two image transmission stages and the reset wait between them.
#ifndef FLX_PROTOCOL_STAGES_H
#define FLX_PROTOCOL_STAGES_H

#include <stdint.h>

// Code bytes since the last progress block.
extern uint16_t progress_count;

constexpr uint16_t progress_block_bytes = 6399;
constexpr uint16_t progress_cells = 50;
constexpr uint16_t drain_ticks = 180;
constexpr uint16_t verdict_ticks = 108;
constexpr uint16_t reset_ticks = 23;

// Stream results: 0 all queued, 13 a drain wait ran out, 24..29 an error
// code from the modem, 32 any other byte (or a 0x00 or 20 that claims an
// end the image has not reached), else the byte a drain wait received.
int16_t stream_loader();
int16_t stream_code();

#endif
