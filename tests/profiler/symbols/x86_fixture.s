# The same two functions for x86-64, where no ARM assembler is installed:
# each instruction is 4 bytes long, as on ARM.
        .text
        .global first
        .type first, @function
first:
        nopl 0(%rax)
        nopl 0(%rax)
        nopl 0(%rax)
        .size first, .-first

        .global second
        .type second, @function
second:
        nopl 0(%rax)
        nopl 0(%rax)
        nopl 0(%rax)
        nopl 0(%rax)
        .size second, .-second
