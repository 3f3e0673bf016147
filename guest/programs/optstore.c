/* A game option kept only in guest RAM, as games keep their settings: main
 * stores the option's initial value at the store labelled
 * `option_init_store` and prints what the option then holds. A run whose
 * game_options.toml names that store (init_store_pc) with a saved value
 * prints the saved value instead. */
#include "guest.h"

volatile uint16_t option_level;

int main(void) {
    const uint32_t initial = 3;
    __asm__ volatile(".globl option_init_store\noption_init_store:\n\tsh %0, %1\n"
                     :
                     : "r"(initial), "m"(option_level));
    tty_puts("option level ");
    tty_putudec(option_level);
    tty_putc('\n');
    return 0;
}
