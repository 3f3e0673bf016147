/* wsgen: the places a game.toml can ask our generator to call the
 * widescreen machinery. A 2D background streamer's column count, start
 * column, start x, right stream x and packet cap come from single
 * instructions at the labelled sites `wsgen_count_site` ... `wsgen_cap_site`;
 * `wsgen_sprite` builds a sprite packet (its address in a0) and
 * `wsgen_bg_init` starts the background stage. Prints the five values and
 * the sprite's packet address, then ends. Interpreted the values are the
 * game's own (21 2 100 200 1); native code built with the sites widens them
 * on a native-wide screen. */
#include "guest.h"

uint32_t wsgen_packet[4];
volatile int32_t wsgen_anchor = -16; /* the sprite anchor variable */

__attribute__((noinline)) void wsgen_sprite(uint32_t *packet) {
    packet[0] = 0x03FFFFFFu;
    packet[1] = 0x7C808080u;
    packet[2] = 0x00100010u;
    packet[3] = (uint32_t)wsgen_anchor; /* keeps the variable in the program */
}

__attribute__((noinline)) void wsgen_bg_init(void) { __asm__ volatile("" ::: "memory"); }

__attribute__((noinline)) void wsgen_values(uint32_t out[5], uint32_t col, uint32_t x, uint32_t n) {
    uint32_t v;
    __asm__ volatile(".globl wsgen_count_site\nwsgen_count_site:\n\taddiu %0, $0, 21" : "=r"(v));
    out[0] = v;
    __asm__ volatile(".globl wsgen_startcol_site\nwsgen_startcol_site:\n\tandi %0, %1, 63" : "=r"(v) : "r"(col));
    out[1] = v;
    __asm__ volatile(".globl wsgen_startx_site\nwsgen_startx_site:\n\taddu %0, %1, $0" : "=r"(v) : "r"(x));
    out[2] = v;
    __asm__ volatile(".globl wsgen_stream_right_site\nwsgen_stream_right_site:\n\taddiu %0, %1, 100"
                     : "=r"(v)
                     : "r"(x));
    out[3] = v;
    __asm__ volatile(".globl wsgen_cap_site\nwsgen_cap_site:\n\tslti %0, %1, 2000" : "=r"(v) : "r"(n));
    out[4] = v;
}

int main(void) {
    uint32_t v[5];
    wsgen_bg_init();
    wsgen_values(v, 2, 100, 1500);
    wsgen_sprite(wsgen_packet);
    tty_puts("wsgen");
    for (int i = 0; i < 5; i++) {
        tty_putc(' ');
        tty_putudec(v[i]);
    }
    tty_putc('\n');
    return 0;
}
