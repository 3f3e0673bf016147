/* The SPU's reference model (comparison runs) seen from the guest: its
 * reverb, its frames with the unit switched off and its voice capture.
 *
 * Voice 1 plays a flat looping block (2 << 12) with the envelope held at
 * 0x7FF7, sending to the reverb at volumes 0x3FFF left and 0x2000 right;
 * voice 3 plays a flat block of 2 << 11, silent, heard only in its capture
 * buffer. The reverb network is set up so that its steady state can be
 * worked out by hand: input volumes 0x4000, reflection volume 0x7FFF, wall
 * 0, comb 1 at 0x4000 reading the same-side reflection, the all-pass
 * volumes and offsets 0. Every register's slice of the work area lies 8 KiB
 * from the next, so one field of writes (at half the output rate) stays in
 * its own slice.
 *
 * Worked values (a = voice output, X = send, x = the decimated send, ss =
 * the halved input, y = the reflection, z = the comb and all-pass result):
 *   a = (0x7FF7 x ((32640 x 8192) >> 15)) >> 15 = (32759 x 8160) >> 15 = 8157
 *   left:  X = (0x7FFE x 8157) >> 15 = 8156, x = (32766 x X) >> 15 = 8155,
 *          ss = x >> 1 = 4077, y = ((0x7FFF x ss) >> 14) >> 1 = 4076, z = 2038
 *   right: X = (0x4000 x 8157) >> 15 = 4078, x = 4077, ss = 2038, y = 2037,
 *          z = 1018
 *   voice 3: (32759 x ((32640 x 4096) >> 15)) >> 15 = 4078
 *
 * Only the reference model passes: the default model's half-rate reverb,
 * its silent switched-off frames and its held voices give other values.
 * The host test (tests/media/spu/test_source_reverb.cpp) runs it under the
 * reference profile.
 *
 * Expected output: "spu reference test", PASS lines, "DONE passed=N failed=0". */
#include "guest.h"

#define VOICE1_AT 0x1000
#define VOICE3_AT 0x1010
#define AREA 0x60000 /* the work area: register 0xC000 */
#define SLICE(r) (AREA + (r) * 8)

#define REVERB_OUT_L IO16(0x1F801D84)
#define REVERB_OUT_R IO16(0x1F801D86)
#define REVERB_REG(k) IO16(0x1F801DC0 + 2 * (k))

/* Flat blocks of nibble 2: voice 1's at shift 0 (8192), voice 3's at shift 1
 * (4096); both end and repeat themselves. */
static const uint8_t blocks[32] __attribute__((aligned(4))) = {
    0x00, 0x07, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
    0x01, 0x07, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

/* dAPF1, dAPF2, vIIR, vCOMB1-4, vWALL, vAPF1, vAPF2, mLSAME, mRSAME,
 * mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF,
 * mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1,
 * mLAPF2, mRAPF2, vLIN, vRIN. */
static const uint16_t reverb[32] = {0,      0,      0x7FFF, 0x4000, 0,      0,      0,      0,
                                    0,      0,      0x0400, 0x0800, 0x0400, 0x0800, 0,      0,
                                    0,      0,      0x1C00, 0x2000, 0,      0,      0,      0,
                                    0,      0,      0x0C00, 0x1000, 0x1400, 0x1800, 0x4000, 0x4000};

static uint16_t fill[2048] __attribute__((aligned(4)));
static uint16_t slice[4096] __attribute__((aligned(4)));

static void fill_spu(uint32_t at, uint32_t bytes, uint16_t value) {
    for (int i = 0; i < 2048; i++) fill[i] = value;
    for (uint32_t done = 0; done < bytes; done += sizeof fill) spu_write_dma(at + done, fill, sizeof fill);
}

/* One register's slice after a field of writes: every halfword written holds
 * `want`, the rest stayed 0, and the writes number one field at half rate
 * (735.7 output frames a field: 367 or 368 passes). */
static void check_slice(const char *name, uint32_t r, uint16_t want) {
    spu_read_dma(SLICE(r), slice, sizeof slice);
    unsigned hits = 0, others = 0;
    for (int i = 0; i < 4096; i++) {
        if (slice[i] == want) hits++;
        else if (slice[i] != 0) others++;
    }
    tty_puts(name);
    tty_puts(": ");
    tty_putudec(hits);
    tty_puts(" passes\n");
    check(name, hits >= 360 && hits <= 376 && others == 0);
}

/* A capture buffer whose 512 halfwords all hold `want`. */
static void check_capture(const char *name, uint32_t at, uint16_t want) {
    spu_read_dma(at, slice, 1024);
    unsigned hits = 0;
    for (int i = 0; i < 512; i++) hits += slice[i] == want;
    check_eq(name, hits, 512);
}

int main(void) {
    tty_puts("spu reference test\n");
    I_MASK = 0;
    I_STAT = 0;
    spu_setup(0xC000);
    fill_spu(AREA, 0x20000, 0);
    spu_write_dma(VOICE1_AT, blocks, sizeof blocks);

    for (int k = 0; k < 32; k++) REVERB_REG(k) = reverb[k];
    SPU_REVERB_BASE = AREA / 8;
    REVERB_OUT_L = 0x7FFF;
    REVERB_OUT_R = 0x7FFF;

    /* Voice 1: attack in 3 frames, one decay step to 0x7FF7, sustain held;
     * voice 3 the same envelope, silent. Both blocks repeat themselves
     * (loop start, repeat and end). */
    spu_voice(1, VOICE1_AT, 0x1000, 0x3FFF, 0x2000, 0x00FF, 0x1FC0);
    spu_voice(3, VOICE3_AT, 0x1000, 0, 0, 0x00FF, 0x1FC0);
    SPU_EON_LO = 1 << 1;
    /* Voice 1's capture buffer at 0x900 (capture position 0x100) raises
     * the interrupt: nothing else touches that unit. */
    SPU_IRQ_ADDR = 0x900 / 8;
    spu_set_cnt(0xC040);
    SPU_KON_LO = (1 << 1) | (1 << 3);
    wait_vblanks(2);

    check_eq("voice 1 envelope held", SPU_VOICE(1, SPU_V_ENV), 0x7FF7);
    check_eq("interrupt 9 from voice 1's capture", I_STAT & 0x200, 0x200);
    spu_set_cnt(0xC000);
    I_STAT = ~0x200u;
    check_capture("voice 1 capture holds its output", 0x800, 8157);
    check_capture("voice 3 capture holds its output", 0xC00, 4078);

    /* One field with reverb writes on, from the start of the work area
     * (writing the start register moves the current address there). */
    wait_vblanks(1);
    SPU_REVERB_BASE = AREA / 8;
    spu_set_cnt(0xC080);
    tty_puts("reverb writes on\n");
    wait_vblanks(1);
    spu_set_cnt(0xC000);
    check_slice("left reflection", 0x0400, 4076);
    check_slice("right reflection", 0x0800, 2037);
    check_slice("left all-pass 1", 0x0C00, 2038);
    check_slice("right all-pass 1", 0x1000, 1018);
    check_slice("left all-pass 2", 0x1400, 2038);
    check_slice("right all-pass 2", 0x1800, 1018);
    check_slice("left cross reflection", 0x1C00, 4076);
    check_slice("right cross reflection", 0x2000, 2037);

    /* One field switched off with reverb writes on: the reference model
     * runs every frame, so the reverb drains into the left reflection's
     * slice (first the held input, then silence); the voices end with the
     * first frame, and voice 3, keyed meanwhile, does not sound. */
    fill_spu(SLICE(0x0400), 0x2000, 0x5A5A);
    wait_vblanks(1);
    SPU_REVERB_BASE = AREA / 8;
    spu_set_cnt(0x0080);
    SPU_KON_LO = 1 << 3;
    wait_vblanks(1);
    spu_set_cnt(0xC000);
    wait_vblanks(1);
    spu_read_dma(SLICE(0x0400), slice, sizeof slice);
    int first = -1, last = -1;
    unsigned written = 0;
    for (int i = 0; i < 4096; i++) {
        if (slice[i] == 0x5A5A) continue;
        if (first < 0) first = i;
        last = i;
        written++;
    }
    tty_puts("switched off: ");
    tty_putudec(written);
    tty_puts(" passes\n");
    check("reverb runs switched off", written >= 360 && written <= 376 && last - first + 1 == (int)written);
    check_eq("first pass holds the input", first >= 0 ? slice[first] : 0xFFFF, 4076);
    /* Drained: 0, or -1 when the filter's ringing dipped below 0 (the
     * reflection rounds toward minus infinity and holds -1). */
    check("last pass drained", last >= 0 && (slice[last] == 0 || slice[last] == 0xFFFF));
    check_eq("voice 1 ended switched off", SPU_VOICE(1, SPU_V_ENV), 0);
    check_eq("voice 3 keyed switched off stays silent", SPU_VOICE(3, SPU_V_ENV), 0);
    return check_done();
}
