# VECTORS.COM: writes the interrupt vector table (0000:0000-03FF) and the
# first interrupt controller's mask (port 21h) to VECTORS.BIN, so that the
# DOSBox runs can tell what a program left of the machine. Exit code 0, or 1
# when the file cannot be made.
        .code16
        .text
        .globl  _start
_start:
        inb     $0x21, %al
        movb    %al, mask
        movb    $0x3C, %ah              # create VECTORS.BIN
        xorw    %cx, %cx
        movw    $name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        pushw   %ds
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    $1024, %cx
        xorw    %dx, %dx
        movb    $0x40, %ah
        int     $0x21
        popw    %ds
        movw    $1, %cx
        movw    $mask, %dx
        movb    $0x40, %ah
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21
mask:
        .byte   0
name:
        .asciz  "VECTORS.BIN"
