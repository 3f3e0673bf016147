# What modexe.c prints; a mod plan's writes find them by symbol.
    .set noreorder
    .section .text.modexe_bonus, "ax"
    .globl modexe_bonus
modexe_bonus:
    jr $ra
    addiu $v0, $zero, 7      # 07 00 02 24

    .section .data.modexe, "aw"
    .align 2
    .globl modexe_word
modexe_word:
    .word 0x11111111
    .globl modexe_level
modexe_level:
    .half 5
    .half 0
    .globl modexe_sparse
modexe_sparse:
    .word 0x44332211
    .globl modexe_hold
modexe_hold:
    .word 0
