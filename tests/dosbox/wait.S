# WAIT.COM: waits about 6 s (110 BIOS ticks) reading nothing, then exits 0.
# The DOSBox runs type keys meanwhile, to show that unlocked keys do reach
# the BIOS key buffer.
        .code16
        .text
        .globl  _start
_start:
        movw    $0x0040, %ax
        movw    %ax, %es
        movw    %es:0x6C, %bx
1:      movw    %es:0x6C, %ax
        subw    %bx, %ax
        cmpw    $110, %ax
        jb      1b
        movw    $0x4C00, %ax
        int     $0x21
