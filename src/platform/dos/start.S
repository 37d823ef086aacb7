# Entry of FLX.EXE. DOS starts an EXE with DS = ES = the segment of its PSP,
# and CS:IP and SS:SP from the MZ header. The program is one 64 KiB segment
# (code, data, stack: CS = DS = ES = SS), and the C++ code assumes exactly
# that, with the high word of ESP at zero and the direction flag clear.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cli
        movw    %es, %bx                # the PSP, kept until BSS is clear
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $__stack_top, %esp      # a full ESP: addresses use all of it
        movw    %ax, %ds
        movw    %ax, %es
        sti
        cld
        # Memory is not zeroed between programs: clear BSS (rings, state).
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %bx, dos_psp_segment
        calll   dos_start               # builds argv, runs the program, exits
1:      hlt
        jmp     1b
