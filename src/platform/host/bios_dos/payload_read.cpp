// payload_read on the emulated PC: the chunk is an array of the process.
// The copy is charged as the image check's loop costs on the real machine
// per byte it reads (the cost model's image_check_byte: the block copy and
// the CRC fold that uses the byte), at one platform call for the whole block.
#include <cstring>

#include "pc/machine.h"
#include "platform.h"

void payload_read(payload_ptr chunk, uint16_t index, uint8_t* to, uint16_t count) {
    host::machine& pc = host::machine::get();
    pc.platform_call(pc.costs.image_check_byte * count);
    std::memcpy(to, chunk + index, count);
}
