/* FLX.EXE: one 64 KiB segment for code, data, BSS and the stack
   (CS = DS = ES = SS, offsets from 0), then the payload storage on a
   paragraph boundary beyond it, read through a segment register.
   The load module is this image as it stands from offset 0; tools/mzwrite
   puts the MZ header in front of it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* No static constructors: nothing would run them. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "FLX.EXE has no static constructors or destructors")

    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) {
        . += 4096;
        __stack_top = .;
    }
    ASSERT(__stack_top <= 0xFFF0, "the program's segment (code, data, BSS, stack) exceeds 64 KiB")

    .payload ALIGN(16) : { KEEP(*(.payload)) }
    flx_payload_paragraph = ADDR(.payload) >> 4;
    __image_end = .;

    /* What tools/mzwrite needs besides the image: the entry, the initial
       stack, and the words that hold segments (the MZ relocations). Kept
       apart from the image. */
    .mz_info 0x1000000 : AT(0x1000000) {
        SHORT(_start)
        SHORT(__stack_top)
        SHORT((__image_end + 15) >> 4)
        SHORT(0)
        KEEP(*(.mz_relocs))
    }

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.group) }
}
