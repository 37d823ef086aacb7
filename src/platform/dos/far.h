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

// Copies `count` bytes from segment:offset into the program's segment (ES
// is DS): four at a time with one string move through FS, then the rest.
// DF is clear throughout the program (start.S and every handler entry).
inline void far_copy(uint16_t segment, uint16_t offset, void* to, uint16_t count) {
    uint32_t from = offset, dest = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to)), n = count;
    asm volatile("movw %w3, %%fs\n\t"
                 "movl %%ecx, %%edx\n\t"
                 "shrl $2, %%ecx\n\t"
                 "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
                 "movl %%edx, %%ecx\n\t"
                 "andl $3, %%ecx\n\t"
                 "rep movsb %%fs:(%%esi), %%es:(%%edi)"
                 : "+S"(from), "+D"(dest), "+c"(n)
                 : "r"(segment)
                 : "edx", "memory");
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
