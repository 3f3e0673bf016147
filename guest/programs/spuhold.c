/* Two voices held for ten seconds: the same 28-sample sine on voices 0 and
 * 1, the second a little higher in pitch, so their sum swells and fades
 * three times a second. Nothing else plays: no reverb, no noise, no CD
 * audio, a mix the high-quality SPU path can reproduce.
 *
 * The host test (tests/media/spu/test_shadow_program.cpp) runs it with the
 * high-quality SPU chosen in settings.toml and asks the debug server whether
 * the shadow mix was proven.
 *
 * Output: "spu hold", then "held 10 s" once ten seconds of vertical blanks
 * have passed; the voices keep playing afterwards. */
#include "guest.h"

#define SINE_AT 0x1000

/* One looping block (loop start, repeat, end): 7 x sin(2 pi j / 28) in
 * 4-bit samples, shift 0, filter 0. */
static const uint8_t sine[16] __attribute__((aligned(4))) = {
    0x00, 0x07, 0x20, 0x43, 0x65, 0x77, 0x67, 0x45, 0x23, 0xE0, 0xCD, 0xAB, 0x99, 0xA9, 0xCB, 0xED};

int main(void) {
    tty_puts("spu hold\n");
    I_MASK = 0;
    I_STAT = 0;
    spu_setup(0xC000);
    spu_write_dma(SINE_AT, sine, sizeof sine);
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    for (int v = 0; v < 2; v++) {
        SPU_VOICE(v, SPU_V_START) = SINE_AT / 8;
        SPU_VOICE(v, SPU_V_PITCH) = v ? 0x1008 : 0x1000;
        SPU_VOICE(v, SPU_V_VOL_L) = 0x1800;
        SPU_VOICE(v, SPU_V_VOL_R) = 0x1800;
        SPU_VOICE(v, SPU_V_ADSR_LO) = 0x00FF; /* fast attack, sustain at the top */
        SPU_VOICE(v, SPU_V_ADSR_HI) = 0x1FC0;
    }
    SPU_KON_LO = 3;
    wait_vblanks(600);
    tty_puts("held 10 s\n");
    for (;;) wait_vblanks(60);
    return 0;
}
