# SCREEN.COM: writes what the text screen shows to SCREEN.BIN, for the
# DOSBox runs to compare with the emulated PC: the 80x25 cells of page 0
# (B800:0000, character and attribute), then from the BIOS data area the
# video mode (40:49), the cursor of page 0 (40:50: column, row) and the
# cursor shape (40:60: end line, start line), the keyboard flags (40:17,
# 40:18) and the key buffer's head and tail (40:1A, 40:1C: equal when no key
# waits). Exit code 0, or 1 when the file cannot be made.
        .code16
        .text
        .globl  _start
_start:
        movb    $0x3C, %ah              # create SCREEN.BIN
        xorw    %cx, %cx
        movw    $name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        pushw   %ds
        movw    $0xB800, %ax
        movw    %ax, %ds
        movw    $4000, %cx
        xorw    %dx, %dx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x0040, %ax
        movw    %ax, %ds
        movw    $1, %cx
        movw    $0x49, %dx
        movb    $0x40, %ah
        int     $0x21
        movw    $2, %cx
        movw    $0x50, %dx
        movb    $0x40, %ah
        int     $0x21
        movw    $2, %cx
        movw    $0x60, %dx
        movb    $0x40, %ah
        int     $0x21
        movw    $2, %cx
        movw    $0x17, %dx
        movb    $0x40, %ah
        int     $0x21
        movw    $4, %cx
        movw    $0x1A, %dx
        movb    $0x40, %ah
        int     $0x21
        popw    %ds
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21
name:
        .asciz  "SCREEN.BIN"
