/* A game's message routine fed Shift-JIS text: show_message receives the
 * string "テスト" (three katakana) and prints it on the TTY between two
 * markers. With a translation table for those bytes the runtime hands the
 * routine the translation instead; the program itself never changes. */
#include "guest.h"

static const char katakana_test[] = "\x83\x65\x83\x58\x83\x67";

__attribute__((noinline)) void show_message(const char *text) {
    tty_puts("msg[");
    tty_puts(text);
    tty_puts("]\n");
}

int main(void) {
    show_message(katakana_test);
    show_message(katakana_test);
    tty_puts("xlatetext done\n");
    return 0;
}
