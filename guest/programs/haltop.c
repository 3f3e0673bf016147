/* A word the console's CPU answers with a Reserved Instruction exception
 * (primary opcode 3Fh, exception code 0Ah): this machine halts the run
 * there instead (docs/limitations.md, The console). The program prints
 * where it stands, then runs the word; the host test checks the halt line.
 *
 * Expected output: "reserved instruction at <address>", then the run halts
 * naming that address. */
#include "guest.h"

extern void haltop_word(void);
__asm__(".text\n.globl haltop_word\n.type haltop_word, @function\nhaltop_word:\n"
        "\t.word 0xFC000000\n\tjr $ra\n\tnop\n.size haltop_word, .-haltop_word\n");

int main(void) {
    tty_puts("reserved instruction at ");
    tty_puthex((uint32_t)haltop_word);
    tty_putc('\n');
    haltop_word();
    tty_puts("came back\n");
    return 1;
}
