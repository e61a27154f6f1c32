@ Two small ARM functions, assembled with line information at test time:
@ the sampler's symbol lookups are checked against them.
        .syntax unified
        .arm
        .text
        .global first
        .type first, %function
first:
        mov r0, #1
        add r0, r0, #2
        bx lr
        .size first, .-first

        .global second
        .type second, %function
second:
        mov r1, #3
        mov r2, #4
        add r1, r1, r2
        bx lr
        .size second, .-second
