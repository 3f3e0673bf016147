# What modfile.c prints beside the file: a count a mod's code write changes
# (the ADDIU's immediate), found by its symbol in the link map.
    .set noreorder
    .section .text.modfile_stars, "ax"
    .globl modfile_stars
modfile_stars:
    jr $ra
    addiu $v0, $zero, 3      # 03 00 02 24
