/* The MDEC seen from a movie player: the tables and a frame of run-length
 * coded macroblocks fed through DMA channel 0, the pixels drained through
 * DMA channel 1 (started first, as players do), both in 32-word blocks.
 *
 * The host test places the movie frame in RAM before the run:
 *   MOVIE + 0x000  "MDEC", the decode command word, its parameter word count
 *                  N and the output word count M (both multiples of 32)
 *   MOVIE + 0x040  the quantisation tables (luma then chroma, 32 words)
 *   MOVIE + 0x0C0  the IDCT table (32 words)
 *   MOVIE + 0x140  the N parameter words of the decode command
 * The frame is decoded twice: at the depth its command word asks for into
 * PIXELS, then at 15 bits into PIXELS15. Each output's CRC-32 is printed
 * for the host to compare with its own decode.
 *
 * Expected output: "mdec test", PASS lines, "mdec out <M> crc <hex>",
 * "mdec out15 <M'> crc <hex>", "DONE passed=N failed=0". */
#include "guest.h"

#define MOVIE ((volatile uint32_t *)0x80100000u)
#define PIXELS ((uint32_t *)0x80180000u)
#define PIXELS15 ((uint32_t *)0x801C0000u)

#define MDEC_DATA IO(0x1F801820)   /* write: command and parameters */
#define MDEC_STATUS IO(0x1F801824) /* read: status; write: control */
#define DMA_BUSY 0x01000000u

/* Waits until a channel's transfer ends; 0 when it never does. */
static int dma_wait(int ch) {
    for (uint32_t spins = 0; spins < 4000000; ++spins)
        if (!(CHCR(ch) & DMA_BUSY)) return 1;
    return 0;
}

/* Starts channel 0 over `words` words (a multiple of 32) from RAM. */
static void dma_in(const volatile uint32_t *src, uint32_t words) {
    MADR(0) = (uint32_t)src & 0x00FFFFFF;
    BCR(0) = (words / 32) << 16 | 32;
    CHCR(0) = 0x01000201; /* from RAM, block requests, start */
}

static void dma_out(uint32_t *dst, uint32_t words) {
    MADR(1) = (uint32_t)dst & 0x00FFFFFF;
    BCR(1) = (words / 32) << 16 | 32;
    CHCR(1) = 0x01000200; /* to RAM, block requests, start */
}

/* A command whose parameters go through channel 0 alone. */
static int send_table(uint32_t command, const volatile uint32_t *words) {
    MDEC_DATA = command;
    dma_in(words, 32);
    return dma_wait(0);
}

/* One decode: channel 1 armed for `out_words`, the command word through the
 * port, its parameters through channel 0. */
static int decode(uint32_t command, uint32_t in_words, uint32_t *dst, uint32_t out_words) {
    dma_out(dst, out_words);
    MDEC_DATA = command;
    dma_in(MOVIE + 0x50, in_words);
    const int in_done = dma_wait(0);
    const int out_done = dma_wait(1);
    return in_done && out_done;
}

int main(void) {
    tty_puts("mdec test\n");
    if (!check_eq("movie header", MOVIE[0], 0x4345444Du)) return check_done();
    const uint32_t command = MOVIE[1], in_words = MOVIE[2], out_words = MOVIE[3];

    MDEC_STATUS = 0x80000000u; /* reset */
    check_eq("status after reset", MDEC_STATUS, 0x80040000u);
    MDEC_STATUS = 0x60000000u; /* DMA in and out requests on */
    DPCR |= 0x88u;             /* channels 0 and 1 */

    check("quant table by DMA", send_table(0x40000001u, MOVIE + 0x10));
    check("idct table by DMA", send_table(0x60000000u, MOVIE + 0x30));

    check("decode by DMA", decode(command, in_words, PIXELS, out_words));
    const uint32_t status = MDEC_STATUS;
    check_eq("output drained, idle", status & 0xA0000000u, 0x80000000u);
    check_eq("channel 1 address advanced", MADR(1), ((uint32_t)PIXELS + out_words * 4) & 0x00FFFFFF);
    tty_puts("mdec out ");
    tty_putudec(out_words);
    tty_puts(" crc ");
    tty_puthex(crc32_buf(PIXELS, out_words * 4));
    tty_putc('\n');

    /* The same frame at 15 bits with bit 15 set: a 24-bit frame's words
     * times two thirds. */
    const uint32_t depth = (command >> 27) & 3;
    const uint32_t out15 = depth == 2 ? out_words * 2 / 3 : out_words;
    const uint32_t command15 = (command & ~(3u << 27)) | (3u << 27) | (1u << 25);
    check("decode at 15 bits", decode(command15, in_words, PIXELS15, out15));
    tty_puts("mdec out15 ");
    tty_putudec(out15);
    tty_puts(" crc ");
    tty_puthex(crc32_buf(PIXELS15, out15 * 4));
    tty_putc('\n');
    return check_done();
}
