# Interrupt entries of FLX's handlers. Each saves every register, loads the
# program's segments (CS = DS = ES in the one-segment program), runs the
# C++ handler on the interrupt stack with a full ESP and the direction flag
# clear, restores everything and returns with IRET. An interrupt may arrive
# while DOS or the BIOS runs on its own stack and segments, which is why the
# entry never trusts SS, DS or the high word of ESP.
#
# com_isr, tick_handler and keyboard_sink share the one interrupt stack: all
# three run with interrupts disabled and none nests in another (the tick's
# chained call happens after the restore, on the interrupted stack).
# platform.cpp picks the entry of a handler and stores the handler's address
# in the entry's slot before the entry can be installed.
        .code16

        .macro  SAVE_AND_SWITCH
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %dx
        movl    %esp, %ebx
        movw    %ax, %ss
        movl    $flx_interrupt_stack_top, %esp
        pushl   %ebx                    # the interrupted SS:ESP, in full
        pushl   %edx
        cld
        .endm

        .macro  RESTORE
        popl    %edx
        popl    %ebx
        movw    %dx, %ss
        movl    %ebx, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        .endm

        .text
        .globl  flx_entry_com_isr
flx_entry_com_isr:
        SAVE_AND_SWITCH
        calll   *flx_entry_com_isr_fn
        RESTORE
        iret

        .globl  flx_entry_keyboard_sink
flx_entry_keyboard_sink:
        SAVE_AND_SWITCH
        calll   *flx_entry_keyboard_sink_fn
        RESTORE
        iret

# The user timer tick: the handler, then the saved int 1Ch handler called as
# an interrupt once every register is back as it was.
        .globl  flx_entry_tick_handler
flx_entry_tick_handler:
        SAVE_AND_SWITCH
        calll   *flx_entry_tick_handler_fn
        movl    flx_entry_tick_handler_next, %ebx
        movl    (%ebx), %eax            # the far address it points to now
        movl    %eax, flx_entry_tick_handler_target
        RESTORE
        pushfw
        lcallw  *%cs:flx_entry_tick_handler_target
        iret

# Ctrl-C/Ctrl-Break (int 23h). DOS calls it on the program's own stack from
# inside one of its calls; it runs there, with the program's segments. A
# nonzero result resumes the DOS call (IRET); zero ends the program (RETF
# with the carry flag set).
        .globl  flx_entry_break_handler
flx_entry_break_handler:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, %ebx
        movzwl  %sp, %esp
        pushl   %ebx
        cld
        calll   *flx_entry_break_handler_fn
        popl    %ebx
        movl    %ebx, %esp
        testw   %ax, %ax
        jz      1f
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret
1:      popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        stc
        lretw

        .data
        .balign 4
        .globl  flx_entry_com_isr_fn, flx_entry_keyboard_sink_fn
        .globl  flx_entry_tick_handler_fn, flx_entry_tick_handler_next
        .globl  flx_entry_break_handler_fn
flx_entry_com_isr_fn:           .long 0
flx_entry_keyboard_sink_fn:     .long 0
flx_entry_tick_handler_fn:      .long 0
flx_entry_tick_handler_next:    .long 0
flx_entry_tick_handler_target:  .long 0
flx_entry_break_handler_fn:     .long 0

        .bss
        .balign 16
flx_interrupt_stack:
        .skip   1024
flx_interrupt_stack_top:
