/* Texture uploads as the common libraries' LoadImage makes them: wait until
 * GPUSTAT says the GPU takes a command and a DMA block (bits 26 and 28),
 * send GP0(A0h) with its rectangle through the port, then hand the pixels
 * to DMA channel 2 in block mode and return at once. Two uploads in a row
 * (a 256x256 texture, then a 16x16 one elsewhere) must both land whole: the
 * second waits on the status bits until the first transfer has taken its
 * last pixel. The console's GPUSTAT has bit 26 clear for as long as a
 * transfer's pixel words are still expected, bit 28 set. Bit 25, the DMA
 * request, follows the direction GP1(04h) sets, as StoreImage polls it.
 * BCR's block count goes down as the blocks are taken and reads 0 at the
 * end, MADR past the last block.
 *
 * Expected output: "gpu load test", PASS lines, "wrong pixels 0 of 65792",
 * "DONE passed=14 failed=0". */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))
#define READY_CMD 0x04000000u
#define READY_DMA 0x10000000u

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFF; }

static uint32_t big[256 * 256 / 2];
static uint32_t small[16 * 16 / 2];

static uint16_t big_pixel(int x, int y) { return (uint16_t)((x * 7 + y * 131) & 0x7FFF); }
static uint16_t small_pixel(int x, int y) { return (uint16_t)(0x4000 | (x << 5) | y); }

static int wait_status(uint32_t bits) {
    for (int i = 0; i < 2000000; i++)
        if ((GPUSTAT & bits) == bits) return 1;
    return 0;
}

/* LoadImage: returns once the DMA has been started. */
static int load_image(int x, int y, int w, int h, const uint32_t *pixels) {
    if (!wait_status(READY_CMD | READY_DMA)) return 0;
    GP1 = 0x04000000;
    GP0 = 0x01000000; /* clear the texture cache */
    GP0 = 0xA0000000;
    GP0 = XY(x, y);
    GP0 = XY(w, h);
    GP1 = 0x04000002; /* DMA: CPU to GP0 */
    MADR(2) = phys(pixels);
    BCR(2) = 16 | ((uint32_t)(w * h / 2 / 16) << 16);
    CHCR(2) = 0x01000201;
    return 1;
}

/* One pixel through a 1x1 read-back on the port. */
static uint32_t peek(int x, int y) {
    wait_status(READY_CMD);
    GP0 = 0xC0000000;
    GP0 = XY(x, y);
    GP0 = XY(1, 1);
    wait_status(0x08000000);
    return GPUREAD & 0xFFFF;
}

/* Reads a rectangle back through GPUREAD and counts the pixels that differ
 * from `want`. */
static uint32_t count_wrong(int x0, int y0, int w, int h, uint16_t (*want)(int, int)) {
    wait_status(READY_CMD);
    GP0 = 0xC0000000;
    GP0 = XY(x0, y0);
    GP0 = XY(w, h);
    wait_status(0x08000000);
    uint32_t wrong = 0;
    for (int i = 0; i < w * h; i += 2) {
        const uint32_t word = GPUREAD;
        const int x = i % w, y = i / w;
        if ((word & 0xFFFF) != want(x, y)) ++wrong;
        if ((word >> 16) != want(x + 1, y)) ++wrong;
    }
    return wrong;
}

int main(void) {
    tty_puts("gpu load test\n");
    I_MASK = 0;
    DPCR |= 0x00000800; /* channel 2 on */
    GP1 = 0x00000000;
    GP0 = 0xE1000400;

    for (int i = 0; i < 256 * 256 / 2; i++) {
        const int x = (i * 2) % 256, y = (i * 2) / 256;
        big[i] = big_pixel(x, y) | ((uint32_t)big_pixel(x + 1, y) << 16);
    }
    for (int i = 0; i < 16 * 16 / 2; i++) {
        const int x = (i * 2) % 16, y = (i * 2) / 16;
        small[i] = small_pixel(x, y) | ((uint32_t)small_pixel(x + 1, y) << 16);
    }

    /* A command's parameter words leave the bits as they were. */
    GP0 = 0x02000000;
    check_eq("fill: status bits 26 and 28 after its first word", GPUSTAT & (READY_CMD | READY_DMA),
             READY_CMD | READY_DMA);
    GP0 = XY(0, 256);
    GP0 = XY(16, 16);
    check("fill: ready once complete", wait_status(READY_CMD));

    /* A transfer through the port: not ready for a command while its pixel
     * words are expected, ready for a DMA block. */
    GP0 = 0xA0000000;
    GP0 = XY(0, 300);
    GP0 = XY(4, 1);
    check_eq("port transfer: status bits 26 and 28 while open", GPUSTAT & (READY_CMD | READY_DMA), READY_DMA);
    GP0 = 0x00010002;
    GP0 = 0x00030004;
    check_eq("port transfer: status bits 26 and 28 after it", GPUSTAT & (READY_CMD | READY_DMA),
             READY_CMD | READY_DMA);

    check("first upload started", load_image(512, 0, 256, 256, big));
    /* Sampled while the DMA still runs: not ready for a command at first,
     * and once ready (the last pixel taken) never busy again. */
    uint32_t first = READY_CMD, ready_then_busy = 0, was_ready = 0;
    /* BCR's block count (upper half) counts down as the blocks go. */
    uint32_t fewest = 0xFFFF, most = 0;
    for (int i = 0; i < 4000 && (CHCR(2) & 0x01000000); i++) {
        const uint32_t st = GPUSTAT;
        const uint32_t blocks = BCR(2) >> 16;
        if (i == 0) first = st & READY_CMD;
        if (was_ready && !(st & READY_CMD)) ++ready_then_busy;
        was_ready = st & READY_CMD;
        if (blocks < fewest) fewest = blocks;
        if (blocks > most) most = blocks;
    }
    check("not ready for a command while the DMA feeds the transfer", first == 0 && ready_then_busy == 0);
    check("block count going down during the upload", fewest < most && most <= 2048);
    check("second upload started", load_image(768, 256, 16, 16, small));
    check("second upload done", wait_status(READY_CMD | READY_DMA));
    for (int i = 0; i < 2000000 && (CHCR(2) & 0x01000000); i++) {
    }
    check_eq("block count 0 after the upload, block size kept", BCR(2), 16);
    check_eq("MADR2 past the last block", MADR(2), phys(small + 16 * 16 / 2));
    const uint32_t wrong = count_wrong(512, 0, 256, 256, big_pixel) + count_wrong(768, 256, 16, 16, small_pixel);
    tty_puts("wrong pixels ");
    tty_putudec(wrong);
    tty_puts(" of 65792\n");
    check_eq("both textures whole", wrong, 0);
    {
        /* StoreImage's side: bit 25, the DMA request, for each GP1(04h)
         * direction (bits 29-30): none; the FIFO not full; ready for a block
         * (bit 28); a VRAM read ready for the CPU (bit 27), so not before
         * GP0(C0h). Bits 25, 27, 28 and 29-30 of each reading, six bits
         * apart. */
        uint32_t got = 0;
        for (uint32_t m = 0; m < 4; m++) {
            GP1 = 0x04000000 | m;
            got |= ((GPUSTAT & 0x7A000000) >> 25) << (6 * m);
        }
        wait_status(READY_CMD);
        GP0 = 0xC0000000; /* one pixel to read */
        GP0 = XY(0, 0);
        GP0 = XY(1, 1);
        got |= ((GPUSTAT & 0x7A000000) >> 25) << 24;
        (void)GPUREAD;
        GP1 = 0x04000000;
        check_eq("dma request by direction", got, 0x08 | 0x19 << 6 | 0x29 << 12 | 0x38 << 18 | 0x3Du << 24);
    }
    check_eq("pixel of the port transfer", peek(0, 300), 2);
    {
        /* A fill sent by one burst (sync mode 0): its three words reach
         * GP0 and MADR keeps the start address. */
        static uint32_t fill[3];
        fill[0] = 0x02F8F800; /* blue and green: 7FE0h */
        fill[1] = XY(16, 320);
        fill[2] = XY(16, 1);
        wait_status(READY_CMD | READY_DMA);
        GP1 = 0x04000002;
        MADR(2) = phys(fill);
        BCR(2) = 3;
        CHCR(2) = 0x01000001;
        for (int i = 0; i < 100000 && (CHCR(2) & 0x01000000); i++) {
        }
        GP1 = 0x04000000;
        check_eq("one burst: MADR2 keeps its start", MADR(2), phys(fill));
        check_eq("one burst: the fill drawn", peek(20, 320), 0x7FE0);
    }
    return check_done();
}
