// The download chain: the conversation with the modem's download monitor.
#ifndef FLX_DOWNLOAD_H
#define FLX_DOWNLOAD_H

#include <stdint.h>

#include "protocol/handshake.h"
#include "protocol/stages.h"

// Each stores its outcome in `status`; the chain goes on while they return 1.
int16_t find_modem(int16_t stage_code, int16_t key_set);
int16_t loader_stage();
int16_t wait_reset();
int16_t code_stage();
// Sends the lines of "nvk.cfg" after a successful download.
void run_config_file();

#endif
