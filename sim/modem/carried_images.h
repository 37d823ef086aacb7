// The images the program carries (src/payload), as the simulated modem is
// to end up holding them. For the programs that link a payload library.
#ifndef FLX_SIM_MODEM_CARRIED_IMAGES_H
#define FLX_SIM_MODEM_CARRIED_IMAGES_H

#include "monitor.h"
#include "payload/payload.h"

namespace sim {

inline expected_images carried_images() {
    expected_images images;
    images.loader.assign(loader_image, loader_image + loader_length);
    std::size_t code_length = 0;
    for (uint16_t i = 0; i < code_chunk_count; ++i) code_length += code_chunks.lengths[i];
    images.code.reserve(code_length);  // one allocation, written once
    for (uint16_t i = 0; i < code_chunk_count; ++i) {
        images.code.insert(images.code.end(), code_chunks.starts[i],
                           code_chunks.starts[i] + code_chunks.lengths[i]);
    }
    return images;
}

}  // namespace sim

#endif
