/* MDEC output read by the CPU through the data port, as a program without
 * an output DMA does it: the decode command and its run-length data go in
 * by DMA channel 0 in 32-word blocks (the last block padded past the
 * command's end, as the libraries' DecDCTin sends it), then every output
 * word is taken with `while (status bit 31) ; word = data port`, stripe by
 * stripe (a stripe is a 16-pixel column of 15 macroblocks). The console
 * delivers the whole picture: 20 stripes of a 320x240 15-bit picture (38,400
 * words), and the same in 24 bits (57,600 words).
 *
 * The picture is made here: every block a DC value and its end code, so
 * each macroblock is one flat colour; the picture's stripes differ.
 *
 * First a macroblock goes in by the CPU a block at a time, and the status is
 * read after each: the console's status names the block in work (Y1-Y4 as
 * 0-3, Cr 4, Cb 5), so after Cr it reads 5, after Cb 0, and after Y1 block
 * 1 with output ready (bit 31 clear); each block's output can be read before
 * the next block is sent, 128 words in all.
 *
 * Expected output: "mdec cpu test", PASS lines, "15-bit stripes 20 words
 * 38400", "24-bit stripes 20 words 57600", "DONE passed=14 failed=0". */
#include "guest.h"

#define MDEC_DATA IO(0x1F801820)
#define MDEC_STATUS IO(0x1F801824)
#define OUT_EMPTY 0x80000000u
#define MACROBLOCKS (20 * 15)

/* Six blocks per macroblock, two halfwords each (DC, FE00h): six words. */
static uint32_t rle[MACROBLOCKS * 6 + 32];
static uint32_t tables[32 + 32];

static int dma_wait(int ch) {
    for (uint32_t spins = 0; spins < 4000000; ++spins)
        if (!(CHCR(ch) & 0x01000000)) return 1;
    return 0;
}

static void dma_in(const uint32_t *src, uint32_t words) {
    MADR(0) = (uint32_t)src & 0x00FFFFFF;
    BCR(0) = ((words + 31) / 32) << 16 | 32;
    CHCR(0) = 0x01000201;
}

/* Reads one stripe by the data port; the words it got. */
static uint32_t read_stripe(uint32_t words, uint32_t *sum) {
    uint32_t got = 0;
    for (; got < words; ++got) {
        uint32_t spins = 0;
        while ((MDEC_STATUS & OUT_EMPTY) && spins < 200000) ++spins;
        if (spins >= 200000) break;
        *sum += MDEC_DATA;
    }
    return got;
}

static uint32_t decode_by_cpu(uint32_t depth, uint32_t *stripes) {
    const uint32_t per_macroblock = depth == 2 ? 192 : 128;
    const uint32_t words_in = MACROBLOCKS * 6;
    MDEC_DATA = 0x20000000u | (depth << 27) | words_in;
    dma_in(rle, words_in);
    uint32_t total = 0, sum = 0;
    *stripes = 0;
    for (int s = 0; s < 20; ++s) {
        const uint32_t got = read_stripe(15 * per_macroblock, &sum);
        total += got;
        if (got < 15 * per_macroblock) break;
        ++*stripes;
    }
    dma_wait(0);
    return total;
}

/* One macroblock by the data port, block by block. */
static void block_by_block(void) {
    static const char *const names[6] = {"status after Cr: block 5", "status after Cb: block 0",
                                         "status after Y1: block 1", "status after Y2: block 2",
                                         "status after Y3: block 3", "status after Y4: block 4"};
    static const uint32_t blocks[6] = {5, 0, 1, 2, 3, 4};
    MDEC_DATA = 0x38000000u | 6; /* decode, 15 bits, six words */
    uint32_t words = 0, ready_after_y1 = 0;
    for (int k = 0; k < 6; ++k) {
        MDEC_DATA = rle[k];
        const uint32_t st = MDEC_STATUS;
        check_eq(names[k], (st >> 16) & 7, blocks[k]);
        if (k == 2) ready_after_y1 = !(st & OUT_EMPTY);
        while (!(MDEC_STATUS & OUT_EMPTY)) {
            (void)MDEC_DATA;
            ++words;
        }
    }
    check("output ready after Y1", ready_after_y1);
    check_eq("macroblock words read block by block", words, 128);
}

int main(void) {
    tty_puts("mdec cpu test\n");
    MDEC_STATUS = 0x80000000u;
    MDEC_STATUS = 0x40000000u; /* DMA in requests on, out by the CPU */
    DPCR |= 0x08u;

    /* Quantisation all 1 (luma and chroma), an IDCT table whose first row
     * passes the DC on. */
    for (int i = 0; i < 32; ++i) tables[i] = 0x01010101u;
    for (int i = 32; i < 64; ++i) tables[i] = 0;
    MDEC_DATA = 0x40000001u;
    dma_in(tables, 32);
    check("quant table", dma_wait(0));
    for (int i = 0; i < 32; ++i) tables[i] = i < 4 ? 0x5A825A82u : 0;
    MDEC_DATA = 0x60000000u;
    dma_in(tables, 32);
    check("idct table", dma_wait(0));

    for (int mb = 0; mb < MACROBLOCKS; ++mb)
        for (int b = 0; b < 6; ++b) {
            const uint32_t dc = (uint32_t)((mb / 15) * 8 + b) & 0x3FF;
            rle[mb * 6 + b] = (1u << 10 | dc) | 0xFE000000u;
        }
    for (int i = MACROBLOCKS * 6; i < MACROBLOCKS * 6 + 32; ++i) rle[i] = 0xFE00FE00u;

    block_by_block();

    uint32_t stripes = 0;
    uint32_t words = decode_by_cpu(3, &stripes);
    tty_puts("15-bit stripes ");
    tty_putudec(stripes);
    tty_puts(" words ");
    tty_putudec(words);
    tty_putc('\n');
    check_eq("15-bit picture whole", words, 38400);
    check("status: output drained", (MDEC_STATUS & OUT_EMPTY) != 0);

    words = decode_by_cpu(2, &stripes);
    tty_puts("24-bit stripes ");
    tty_putudec(stripes);
    tty_puts(" words ");
    tty_putudec(words);
    tty_putc('\n');
    check_eq("24-bit picture whole", words, 57600);
    check("status: output drained again", (MDEC_STATUS & OUT_EMPTY) != 0);
    return check_done();
}
