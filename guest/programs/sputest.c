/* Sound seen from the guest: a tone uploaded by DMA channel 4 and a short
 * sample written through the transfer FIFO, both read back by DMA; the tone
 * plays on voice 1 with an ADSR envelope while the short sample plays
 * silently on voice 3 and raises the SPU interrupt at its second block.
 * The program reads back ENDX, the envelope levels and the voice 1
 * capture buffer, then releases the tone; then the interrupt from a DMA
 * write, a repeat address taken from a loop start block, the tone keyed
 * again with the SPU muted, the main volume read back in sweep mode, writes
 * to a voice's current envelope level, a DMA write from the last halfword
 * of sound RAM and one by one burst (sync mode 0).
 *
 * The host test (tests/media/spu/test_guest.cpp) records the SPU output and
 * checks the tone's pitch and the attack and release lengths.
 *
 * Expected output: "spu test", PASS lines, "DONE passed=N failed=0". */
#include "guest.h"

#define TONE_AT 0x1000
#define SHORT_AT 0x1100
#define LOOPED_AT 0x1200

/* One looping block: 14 samples of +7 and 14 of -7 at shift 2, a square
 * wave of 28 samples (1,575 Hz at pitch 0x1000). Flags: loop start, repeat
 * and end, so the block repeats forever. */
static const uint8_t tone[16] __attribute__((aligned(4))) = {
    0x02, 0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};

/* Two blocks that end without repeat. */
static const uint8_t short_sample[32] __attribute__((aligned(4))) = {
    0x00, 0x00, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34,
    0x00, 0x01, 0xFE, 0xDC, 0xBA, 0x90, 0xFE, 0xDC, 0xBA, 0x90, 0xFE, 0xDC, 0xBA, 0x90, 0xFE, 0xDC};

/* Two blocks: the second carries the loop start, repeat and end flags, so
 * the voice takes its repeat address from it and loops there. */
static const uint8_t looped[32] __attribute__((aligned(4))) = {
    0x00, 0x00, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34,
    0x00, 0x07, 0xFE, 0xDC, 0xBA, 0x90, 0xFE, 0xDC, 0xBA, 0x90, 0xFE, 0xDC, 0xBA, 0x90, 0xFE, 0xDC};

/* Returns once a sample has been made (SPUSTAT follows a change of SPUCNT
 * bit 0 and back): a key on written before it has taken effect. */
static void wait_sample(void) {
    spu_set_cnt(SPU_CNT ^ 1);
    spu_set_cnt(SPU_CNT ^ 1);
}

static uint8_t readback[32] __attribute__((aligned(4)));
static int16_t capture[512] __attribute__((aligned(4)));

int main(void) {
    tty_puts("spu test\n");
    I_MASK = 0;
    I_STAT = 0;
    spu_setup(0xC000);
    check_eq("SPUSTAT follows SPUCNT", SPU_STAT & 0x3F, 0);

    spu_write_dma(TONE_AT, tone, sizeof tone);
    spu_write_fifo(SHORT_AT, short_sample, sizeof short_sample);
    spu_read_dma(TONE_AT, readback, 16);
    check("DMA upload reads back", memcmp(readback, tone, 16) == 0);
    spu_read_dma(SHORT_AT, readback, 32);
    check("FIFO upload reads back", memcmp(readback, short_sample, 32) == 0);

    /* Voice 1: the tone. Attack linear, rate 0x28 (+14 per sample: 2,341
     * samples), sustain at the top, release linear shift 10 (-16 per
     * sample: 2,048 samples). */
    spu_voice(1, TONE_AT, 0x1000, 0x3FFF, 0x3FFF, 0x28FF, 0x1FCA);
    /* Voice 3: the short sample, heard only in its capture buffer. */
    spu_voice(3, SHORT_AT, 0x1000, 0, 0, 0x00FF, 0x1FC0);
    SPU_IRQ_ADDR = (SHORT_AT + 16) / 8;
    spu_set_cnt(0xC040);
    check_eq("no interrupt yet", I_STAT & 0x200, 0);

    SPU_KON_LO = (1 << 1) | (1 << 3);
    check_eq("key on clears ENDX", SPU_ENDX_LO, 0);
    wait_vblanks(12);

    check_eq("ENDX after the samples ended", SPU_ENDX_LO & 0x000A, 0x000A);
    check_eq("interrupt 9 from the second block", I_STAT & 0x200, 0x200);
    check_eq("SPUSTAT interrupt flag", SPU_STAT & 0x40, 0x40);
    check_eq("tone envelope at sustain", SPU_VOICE(1, SPU_V_ENV), 0x7FF7);
    check_eq("short sample envelope", SPU_VOICE(3, SPU_V_ENV), 0);

    spu_read_dma(0x800, capture, sizeof capture);
    int low = 0, high = 0;
    for (int i = 0; i < 512; i++) {
        if (capture[i] < low) low = capture[i];
        if (capture[i] > high) high = capture[i];
    }
    check("voice 1 capture swings both ways", low < -4000 && high > 4000);

    SPU_KOFF_LO = 1 << 1;
    wait_vblanks(6);
    check_eq("tone released", SPU_VOICE(1, SPU_V_ENV), 0);
    spu_set_cnt(0xC000);
    check_eq("interrupt flag acknowledged", SPU_STAT & 0x40, 0);
    I_STAT = ~0x200u;

    /* SPUSTAT as a library's transfer set-up reads it: the low six bits
     * follow SPUCNT, bits 7-9 the transfer the mode asks for. */
    spu_set_cnt(0xC00F);
    check_eq("SPUSTAT mirrors SPUCNT's low bits", SPU_STAT & 0x3F, 0x0F);
    spu_set_cnt(0xC010);
    check_eq("SPUSTAT manual write: no DMA request", SPU_STAT & 0x3B0, 0x010);
    spu_set_cnt(0xC020);
    check_eq("SPUSTAT DMA write: request and write request", SPU_STAT & 0x3B0, 0x1A0);
    spu_set_cnt(0xC030);
    check_eq("SPUSTAT DMA read: request and read request", SPU_STAT & 0x3B0, 0x2B0);
    spu_set_cnt(0xC000);
    check_eq("SPUSTAT stopped transfer: no request", SPU_STAT & 0x3BF, 0);
    SPU_TRANSFER_ADDR = SHORT_AT / 8;
    check_eq("the transfer address reads back in 8-byte units", SPU_TRANSFER_ADDR, SHORT_AT / 8);

    /* A DMA write across the interrupt address raises interrupt 9 as a
     * voice's fetch does, with SPUSTAT's flag. */
    I_STAT = ~0x200u;
    SPU_IRQ_ADDR = (LOOPED_AT + 16) / 8;
    spu_set_cnt(0xC040);
    spu_write_dma(LOOPED_AT, looped, sizeof looped);
    check_eq("interrupt 9 from a DMA write", I_STAT & 0x200, 0x200);
    check_eq("SPUSTAT interrupt flag from a DMA write", SPU_STAT & 0x40, 0x40);
    spu_set_cnt(0xC000);
    I_STAT = ~0x200u;

    /* Voice 5, silent: its repeat address reads back as the block with the
     * loop start flag. */
    spu_voice(5, LOOPED_AT, 0x1000, 0, 0, 0x00FF, 0x1FC0);
    SPU_VOICE(5, SPU_V_REPEAT) = 0;
    SPU_KON_LO = 1 << 5;
    wait_vblanks(2);
    check_eq("repeat address from the loop start flag", SPU_VOICE(5, SPU_V_REPEAT), (LOOPED_AT + 16) / 8);
    SPU_KOFF_LO = 1 << 5;

    /* Muted (SPUCNT bit 14 clear) the tone keyed again plays on unheard:
     * its block still ends (ENDX) and its capture buffer still swings. The
     * host test finds no sound after the first release. */
    spu_set_cnt(0x8000);
    SPU_KON_LO = 1 << 1;
    wait_vblanks(5);
    check_eq("muted: ENDX still set", SPU_ENDX_LO & 0x0002, 0x0002);
    spu_read_dma(0x800, capture, sizeof capture);
    low = high = 0;
    for (int i = 0; i < 512; i++) {
        if (capture[i] < low) low = capture[i];
        if (capture[i] > high) high = capture[i];
    }
    check("muted: voice 1 capture still swings", low < -4000 && high > 4000);
    SPU_KOFF_LO = 1 << 1;
    wait_vblanks(4);
    spu_set_cnt(0xC000);

    /* The main volume in sweep mode (linear decrease, shift 4: silent
     * within 32 samples) reads back as written; the level it reached reads
     * as the current main volume. */
    SPU_MAIN_VOL_L = 0xA010;
    wait_vblanks(1);
    check_eq("main volume sweep reads back as written", SPU_MAIN_VOL_L, 0xA010);
    check_eq("current main volume swept down", SPU_CUR_MAIN_VOL_L, 0);
    SPU_MAIN_VOL_L = 0x3FFF;
    check_eq("fixed main volume reads back", SPU_MAIN_VOL_L, 0x3FFF);
    check_eq("current main volume at once", SPU_CUR_MAIN_VOL_L, 0x7FFE);

    /* A write to voice 1's current envelope level, its volumes 0 (heard
     * only in its capture buffer): with the attack held (rate 7Fh) the
     * level stays as written and the tone swings at half its height; a
     * linear attack of +14 a sample goes on from the written 7000h and is
     * at the top within a field (from 0 it takes three). The level is
     * written once the key on has taken effect (the key on sets it to 0). */
    spu_voice(1, TONE_AT, 0x1000, 0, 0, 0x7FFF, 0x1FCA);
    SPU_KON_LO = 1 << 1;
    wait_sample();
    SPU_VOICE(1, SPU_V_ENV) = 0x4000;
    wait_vblanks(2);
    check_eq("envelope level written: held there", SPU_VOICE(1, SPU_V_ENV), 0x4000);
    spu_read_dma(0x800, capture, sizeof capture);
    low = high = 0;
    for (int i = 0; i < 512; i++) {
        if (capture[i] < low) low = capture[i];
        if (capture[i] > high) high = capture[i];
    }
    check("envelope level written: the tone at half height", low < -3000 && low > -4000 && high > 3000 && high < 4000);
    SPU_VOICE(1, SPU_V_ADSR_LO) = 0x28FF;
    SPU_KON_LO = 1 << 1;
    wait_sample();
    SPU_VOICE(1, SPU_V_ENV) = 0x7000;
    wait_vblanks(2);
    check_eq("envelope level written: the attack goes on from it", SPU_VOICE(1, SPU_V_ENV), 0x7FF7);
    SPU_KOFF_LO = 1 << 1;
    wait_vblanks(4);

    /* A DMA write from the last halfword of sound RAM (where seven FIFO
     * writes left the transfer address) puts the first halfword there and
     * goes on at the start of sound RAM. */
    spu_set_cnt(0xC010);
    SPU_TRANSFER_ADDR = 0x7FFF0 / 8;
    for (int i = 0; i < 7; i++) SPU_FIFO = 0;
    spu_set_cnt(0xC020);
    MADR(4) = (uint32_t)tone & 0x00FFFFFF;
    BCR(4) = (1 << 16) | 4;
    CHCR(4) = 0x01000201;
    for (int i = 0; i < 100000 && (CHCR(4) & 0x01000000); i++) {
    }
    spu_set_cnt(0xC000);
    spu_read_dma(0x7FFF0, readback, 16);
    check_eq("DMA write from the last halfword", readback[14] | readback[15] << 8, tone[0] | tone[1] << 8);

    /* The same 16 bytes by one burst (sync mode 0): they land, and MADR4
     * keeps its start address. */
    spu_set_cnt(0xC020);
    SPU_TRANSFER_ADDR = LOOPED_AT / 8;
    MADR(4) = (uint32_t)tone & 0x00FFFFFF;
    BCR(4) = 4;
    CHCR(4) = 0x01000001;
    for (int i = 0; i < 100000 && (CHCR(4) & 0x01000000); i++) {
    }
    spu_set_cnt(0xC000);
    check_eq("one burst leaves MADR4", MADR(4), (uint32_t)tone & 0x00FFFFFF);
    spu_read_dma(LOOPED_AT, readback, 16);
    check("one burst upload reads back", memcmp(readback, tone, 16) == 0);
    return check_done();
}
