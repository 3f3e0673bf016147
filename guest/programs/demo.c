/* The demo the fennrel executable boots by default: a banner, a few
 * computed results on the TTY and a short jingle on the SPU. */
#include "guest.h"

static uint32_t fib(uint32_t n) {
    uint32_t a = 0, b = 1;
    while (n--) {
        uint32_t t = a + b;
        a = b;
        b = t;
    }
    return a;
}

static uint32_t count_primes(uint32_t limit) {
    static uint8_t composite[1000];
    uint32_t count = 0;
    for (uint32_t i = 2; i < limit; ++i) {
        if (composite[i]) continue;
        ++count;
        for (uint32_t j = i * i; j < limit; j += i) composite[j] = 1;
    }
    return count;
}

static uint32_t crc32(const char *text) {
    uint32_t crc = 0xFFFFFFFFu;
    while (*text) {
        crc ^= (uint8_t)*text++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

/* A triangle wave of 28 samples in one looping ADPCM block (filter 0,
 * shift 4: steps of 256). */
static const uint8_t triangle[16] __attribute__((aligned(4))) = {
    0x04, 0x07, 0x10, 0x32, 0x54, 0x76, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xBA, 0xDC, 0xFE};

/* C5, E5, G5, C6: pitch = 4096 x frequency / 1,575 Hz (the block's own
 * pitch at 44,100 samples per second). */
static void jingle(void) {
    static const uint16_t notes[4] = {0x0551, 0x06B2, 0x07F7, 0x0AA1};
    spu_setup(0xC000);
    spu_write_dma(0x1000, triangle, sizeof triangle);
    for (int v = 0; v < 4; v++) {
        SPU_VOICE(v, SPU_V_START) = 0x1000 / 8;
        SPU_VOICE(v, SPU_V_PITCH) = notes[v];
        SPU_VOICE(v, SPU_V_VOL_L) = 0x3FFF;
        SPU_VOICE(v, SPU_V_VOL_R) = 0x3FFF;
        SPU_VOICE(v, SPU_V_ADSR_LO) = 0x0A87; /* quick attack, decay to half */
        SPU_VOICE(v, SPU_V_ADSR_HI) = 0x4F0C; /* slow fall, release shift 12 */
    }
    for (int v = 0; v < 4; v++) {
        SPU_KON_LO = 1 << v;
        wait_vblanks(v == 3 ? 12 : 5);
    }
    SPU_KOFF_LO = 0x000F;
    wait_vblanks(6);
    tty_puts("jingle C E G C\n");
}

static void line(const char *label, uint32_t value) {
    tty_puts(label);
    tty_putudec(value);
    tty_putc('\n');
}

int main(void) {
    tty_puts("fennrel demo\n");
    uint32_t sum = 0;
    for (uint32_t i = 1; i <= 100; ++i) sum += i;
    line("sum 1..100 = ", sum);
    line("fib(30) = ", fib(30));
    line("primes below 1000 = ", count_primes(1000));
    line("7! = ", 7 * 6 * 5 * 4 * 3 * 2);
    tty_puts("crc32(\"fennrel\") = ");
    tty_puthex(crc32("fennrel"));
    tty_putc('\n');
    jingle();
    tty_puts("demo done\n");
    return 0;
}
