// Access to memory outside the program's segment, through FS. The C++ code
// never uses FS or GS, so nothing else relies on their contents; DS and ES
// stay the program's segment throughout.
#ifndef FLX_DOS_FAR_H
#define FLX_DOS_FAR_H

#include <stdint.h>

inline uint8_t far_peek8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value) : "r"(segment), "r"(static_cast<uint32_t>(offset)) : "memory");
    return value;
}

inline uint16_t far_peek16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value) : "r"(segment), "r"(static_cast<uint32_t>(offset)) : "memory");
    return value;
}

inline uint32_t far_peek32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(value) : "r"(segment), "r"(static_cast<uint32_t>(offset)) : "memory");
    return value;
}

inline void far_poke8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 : : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value) : "memory");
}

// One store, so an interrupt never finds half of it written.
inline void far_poke32(uint16_t segment, uint16_t offset, uint32_t value) {
    asm volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%1)"
                 : : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value) : "memory");
}

inline uint16_t code_segment() {
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

#endif
