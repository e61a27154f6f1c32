# The same two functions for x86-64, where no ARM assembler is installed:
        .text
        # each instruction is 4 bytes long, as on ARM, and each sits on the
        # same source line as its ARM twin.

        .global first
        .type first, @function
first:
        nopl 1(%rax)
        nopl 1(%rax)
        nopl 1(%rax)
        .size first, .-first

        .global second
        .type second, @function
second:
        nopl 1(%rax)
        nopl 1(%rax)
        nopl 1(%rax)
        nopl 1(%rax)
        .size second, .-second
