/* The target of the mod runtime's executable writes: a word, an option
 * value, a word changed in two of its bytes and the immediate of a
 * function's ADDIU (data.S), printed as the program finds them. A committed
 * mod plan writes them when the program's entry is first dispatched. While
 * modexe_hold is set the program keeps running and prints the word every 30
 * fields. */
#include "guest.h"

extern volatile uint32_t modexe_word;
extern volatile uint16_t modexe_level;
extern volatile uint32_t modexe_sparse;
extern volatile uint32_t modexe_hold;
int modexe_bonus(void);

static void show(const char *label, uint32_t value, int hex) {
    tty_puts(label);
    if (hex) tty_puthex(value);
    else tty_putdec((int)value);
    tty_putc('\n');
}

int main(void) {
    tty_puts("modexe\n");
    show("word ", modexe_word, 1);
    show("level ", modexe_level, 0);
    show("sparse ", modexe_sparse, 1);
    show("bonus ", (uint32_t)modexe_bonus(), 0);
    tty_puts("modexe done\n");
    /* Held (a mod can write the word): every 30 fields the word again, so
     * that a loaded state shows what RAM holds. */
    while (modexe_hold) {
        wait_vblanks(30);
        show("tick word ", modexe_word, 1);
    }
    return 0;
}
