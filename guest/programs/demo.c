/* The demo the fennrel executable boots by default: a banner and a few
 * computed results on the TTY, a short jingle on the SPU, then a picture: a
 * spinning cube whose corners the GTE projects (the background's too), drawn
 * as shaded and textured polygons through a DMA display list into two
 * alternating buffers, one frame per vertical blank.
 *
 * The picture runs for a reel of FRAMES frames and the program ends, unless
 * the runtime shows it in a window: then it writes DEMO_WINDOW_MAGIC at
 * DEMO_WINDOW_WORD (above the initial stack, which nothing else touches)
 * before the boot, and the cube spins until the window is closed. The word
 * is read every frame: after a state load the runtime sets it for the run
 * that loaded the state, not the one that saved it. Each frame
 * reads the pad on port 1: the D-pad turns the cube, Cross changes its
 * colours (the last set is see-through: semi-transparent faces added to the
 * background, which bloom makes glow), Circle
 * plays the jingle again. */
#include "guest.h"
#include "pad_sio.h"

#ifndef FRAMES
#define FRAMES 8
#endif
/* Vertical blanks each picture stays on screen. */
#ifndef DEMO_VBLANKS
#define DEMO_VBLANKS 1
#endif
/* Columns the background reaches past each side of the 320-pixel screen
 * (none: it ends at the edges). */
#ifndef DEMO_BACKDROP_REACH
#define DEMO_BACKDROP_REACH 0
#endif
/* 256ths of a turn the cube turns by itself each frame, in a window or not. */
#ifndef DEMO_TURN
#define DEMO_TURN(window) ((window) ? 2 : 16)
#endif
#define DEMO_WINDOW_WORD (*(volatile uint32_t *)0x801FFFFCu)
#define DEMO_WINDOW_MAGIC 0x57524E46u /* "FNRW" */

/* Pad buttons (active low in the pad's reply). */
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u

#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")
#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))
#define RGB15(r, g, b) ((r) | ((g) << 5) | ((b) << 10))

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
static void jingle_setup(void) {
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
}

static void jingle(void) {
    jingle_setup();
    for (int v = 0; v < 4; v++) {
        SPU_KON_LO = 1 << v;
        wait_vblanks(v == 3 ? 12 : 5);
    }
    SPU_KOFF_LO = 0x000F;
    wait_vblanks(6);
    tty_puts("jingle C E G C\n");
}

/* The jingle again while the picture runs: one step per frame, the notes
 * on the frames the first one took (0, 5, 10, 15; all off at 27). */
static int s_jingle_frame = -1;

static void jingle_start(void) {
    SPU_KOFF_LO = 0x000F;
    s_jingle_frame = 0;
    tty_puts("jingle C E G C\n");
}

static void jingle_step(void) {
    if (s_jingle_frame < 0) return;
    const int f = s_jingle_frame++;
    if (f < 20 && f % 5 == 0) SPU_KON_LO = 1 << (f / 5);
    if (f == 27) {
        SPU_KOFF_LO = 0x000F;
        s_jingle_frame = -1;
    }
}

static void line(const char *label, uint32_t value) {
    tty_puts(label);
    tty_putudec(value);
    tty_putc('\n');
}

/* ---- The picture ---- */

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFF; }

/* 4096 x sin of a 32nd of a turn, for the first quarter. */
static const int16_t kSinQuarter[9] = {0, 799, 1567, 2276, 2896, 3406, 3784, 4017, 4096};

static int32_t isin32(int a) {
    a &= 31;
    if (a <= 8) return kSinQuarter[a];
    if (a <= 16) return kSinQuarter[16 - a];
    if (a <= 24) return -kSinQuarter[a - 16];
    return -kSinQuarter[32 - a];
}

/* Angles in 256ths of a turn, between the table's points in straight
 * lines (exact on them). */
static int32_t isin(int a) {
    const int32_t lo = isin32(a >> 3), hi = isin32((a >> 3) + 1);
    return lo + (((hi - lo) * (a & 7)) >> 3);
}
static int32_t icos(int a) { return isin(a + 64); }

static const int16_t kCorners[8][3] = {{-90, -90, -90}, {90, -90, -90}, {-90, 90, -90}, {90, 90, -90},
                                       {-90, -90, 90},  {90, -90, 90},  {-90, 90, 90},  {90, 90, 90}};
/* Faces as quads in the GPU's corner order (0, 1, 2, 3 = top-left,
 * top-right, bottom-left, bottom-right seen from outside). */
static const uint8_t kFaces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2},
                                     {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7}};
/* Colour sets of the shaded faces (0x00BBGGRR per corner); the textured
 * faces keep their checker. The last set is drawn see-through. */
#define SCHEMES 4
static const uint32_t kFaceColours[SCHEMES][6][4] = {
    {{0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8}, {0, 0, 0, 0}, {0x00F8F8, 0xF800F8, 0xF8F800, 0x404040},
     {0, 0, 0, 0}, {0x2080F8, 0xF88020, 0x20F880, 0x8020F8}, {0, 0, 0, 0}},
    {{0x1020F8, 0x2060F8, 0x10A0F8, 0x80E0F8}, {0, 0, 0, 0}, {0x0040C0, 0x2080F8, 0x00C0F8, 0x102040},
     {0, 0, 0, 0}, {0x4010F8, 0x0050F0, 0x20C0F8, 0x6030C0}, {0, 0, 0, 0}},
    {{0xF82010, 0xF86020, 0xF8A010, 0xF8E080}, {0, 0, 0, 0}, {0xC04000, 0xF88020, 0xF8C000, 0x402010},
     {0, 0, 0, 0}, {0xF81040, 0xF05000, 0xF8C020, 0xC03060}, {0, 0, 0, 0}},
    {{0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8}, {0, 0, 0, 0}, {0x00F8F8, 0xF800F8, 0xF8F800, 0x404040},
     {0, 0, 0, 0}, {0x2080F8, 0xF88020, 0x20F880, 0x8020F8}, {0, 0, 0, 0}},
};
static int s_scheme;

static uint32_t s_sxy[8];
/* Display list: a background node and one node per face (a shaded quad of
 * 8 words or a textured quad of 9 words, plus the node header). */
static uint32_t s_list[1 + 8 + 6 * 10];
static uint32_t s_texture[16 * 16 / 2];

static void gte_load_rotation(int yaw, int pitch) {
    /* R = Rx(pitch) * Ry(yaw), 1.3.12 fixed point. */
    const int32_t cy = icos(yaw), sy = isin(yaw), cp = icos(pitch), sp = isin(pitch);
    const int32_t r11 = cy, r12 = 0, r13 = sy;
    const int32_t r21 = (sp * sy) >> 12, r22 = cp, r23 = -(sp * cy) >> 12;
    const int32_t r31 = -(cp * sy) >> 12, r32 = sp, r33 = (cp * cy) >> 12;
    CTC2(0, (r11 & 0xFFFF) | (r12 << 16));
    CTC2(1, (r13 & 0xFFFF) | (r21 << 16));
    CTC2(2, (r22 & 0xFFFF) | (r23 << 16));
    CTC2(3, (r31 & 0xFFFF) | (r32 << 16));
    CTC2(4, r33 & 0xFFFF);
}

/* The background's corners come from the GTE too: with no rotation, the
 * depth equal to H (240) makes the GTE's reciprocal exactly 1, so each
 * corner lands on the whole pixel (x, y) and carries a precise position the
 * GPU can use like the cube's. */
static uint32_t s_background[4];

static void project_background(void) {
    static const int16_t kScreen[4][2] = {{-DEMO_BACKDROP_REACH, 0},
                                          {320 + DEMO_BACKDROP_REACH, 0},
                                          {-DEMO_BACKDROP_REACH, 240},
                                          {320 + DEMO_BACKDROP_REACH, 240}};
    CTC2(0, 0x1000);
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    for (int i = 0; i < 4; ++i) {
        MTC2(0, XY(kScreen[i][0] - 160, kScreen[i][1] - 120));
        MTC2(1, (uint32_t)(240 - 520)); /* the translation's z is 520 */
        COP2(0x0180001);               /* RTPS */
        uint32_t v;
        __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v));
        s_background[i] = v;
    }
}

static void project_corners(void) {
    for (int i = 0; i < 8; ++i) {
        MTC2(0, XY(kCorners[i][0], kCorners[i][1]));
        MTC2(1, (uint32_t)(int32_t)kCorners[i][2]);
        COP2(0x0180001); /* RTPS */
        uint32_t v;
        __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v));
        s_sxy[i] = v;
    }
}

static int32_t sx(uint32_t v) { return (int16_t)(v & 0xFFFF); }
static int32_t sy(uint32_t v) { return (int16_t)(v >> 16); }

/* Faces facing the camera wind one way on screen. */
static int facing(const uint8_t *f) {
    const uint32_t a = s_sxy[f[0]], b = s_sxy[f[1]], c = s_sxy[f[2]];
    return (sx(b) - sx(a)) * (sy(c) - sy(a)) - (sy(b) - sy(a)) * (sx(c) - sx(a)) > 0;
}

static void build_list(void) {
    uint32_t *p = s_list;
    uint32_t *node = p;
    /* Background: a shaded quad over the whole drawing area. */
    *p++ = 0;
    *p++ = 0x38401008;
    *p++ = s_background[0];
    *p++ = 0x00401008;
    *p++ = s_background[1];
    *p++ = 0x00100830;
    *p++ = s_background[2];
    *p++ = 0x00100830;
    *p++ = s_background[3];
    for (int f = 0; f < 6; ++f) {
        const uint8_t *q = kFaces[f];
        if (!facing(q)) continue;
        *node = ((uint32_t)(p - node - 1) << 24) | phys(p);
        node = p;
        *p++ = 0;
        /* The see-through set: every face semi-transparent, added to the
         * background (B + F: the additive mode, a bloom source). */
        const uint32_t blend = s_scheme == SCHEMES - 1 ? 0x02000000u : 0;
        if (f & 1) {
            /* Textured: the 16x16 checker at (640, 0), 15-bit; additive in
             * the see-through set. */
            const uint32_t page = 10 | (2 << 7) | (blend ? 1u << 5 : 0u);
            *p++ = 0x2C808080 | blend;
            *p++ = s_sxy[q[0]];
            *p++ = 0x0000;
            *p++ = s_sxy[q[1]];
            *p++ = (page << 16) | 0x000F;
            *p++ = s_sxy[q[2]];
            *p++ = 0x0F00;
            *p++ = s_sxy[q[3]];
            *p++ = 0x0F0F;
        } else {
            const uint32_t(*c)[4] = kFaceColours[s_scheme];
            *p++ = 0x38000000 | blend | c[f][0];
            *p++ = s_sxy[q[0]];
            *p++ = c[f][1];
            *p++ = s_sxy[q[1]];
            *p++ = c[f][2];
            *p++ = s_sxy[q[2]];
            *p++ = c[f][3];
            *p++ = s_sxy[q[3]];
        }
    }
    *node = ((uint32_t)(p - node - 1) << 24) | 0x00FFFFFF;
}

static void wait_dma(void) {
    for (int i = 0; i < 200000 && (CHCR(2) & 0x01000000); i++) {
    }
}

/* The buttons of the pad on port 1 (a bit clear: pressed), through the
 * serial port as a game polls it; 0xFFFF when no pad answers (the first
 * byte gets no acknowledge). */
static uint16_t read_pad(void) {
    static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    uint8_t r[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0x1003;
    for (int i = 0; i < 5; ++i) {
        SIO_DATA = poll[i];
        for (int spin = 0; spin < 2000 && !(SIO_STAT & 2); ++spin) {
        }
        r[i] = SIO_DATA;
        if (i == 4) break; /* the last byte is never acknowledged */
        int spin = 0;
        while (spin < 2000 && !(I_STAT & 0x80)) ++spin;
        if (spin == 2000) {
            r[3] = r[4] = 0xFF;
            break;
        }
        I_STAT = ~0x80u;
        SIO_CTRL = SIO_CTRL | 0x10;
    }
    SIO_CTRL = 0;
    return (uint16_t)(r[3] | (r[4] << 8));
}

static void picture(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 520);
    CTC2(24, 160u << 16);
    CTC2(25, 120u << 16);
    CTC2(26, 240);

    I_MASK = 0;
    DPCR |= 0x00000800;
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x05000000;
    GP1 = 0x03000000;

    /* The texture, through the port. */
    for (int i = 0; i < 16 * 16 / 2; i++) {
        const int y = i / 8, x = (i % 8) * 2;
        /* Bit 15 set: the see-through colours blend the checker too (an
         * opaque quad draws it as it is). */
        const uint16_t a = 0x8000 | (((x / 4 + y / 4) & 1) ? RGB15(31, 24, 4) : RGB15(4, 8, 20));
        const uint16_t b = 0x8000 | ((((x + 1) / 4 + y / 4) & 1) ? RGB15(31, 24, 4) : RGB15(4, 8, 20));
        s_texture[i] = a | ((uint32_t)b << 16);
    }
    GP0 = 0xA0000000;
    GP0 = XY(640, 0);
    GP0 = XY(16, 16);
    for (int i = 0; i < 16 * 16 / 2; i++) GP0 = s_texture[i];

    GP1 = 0x04000002; /* DMA: CPU to GP0 */
    if (DEMO_WINDOW_WORD == DEMO_WINDOW_MAGIC)
        tty_puts("pad: the D-pad turns the cube, Cross changes its colours, Circle plays the jingle\n");
    /* The reel's angles: yaw (frame x 2 + 3) 32nds of a turn, pitch 5. */
    int yaw = 3 * 8, pitch = 5 * 8;
    uint16_t held = 0xFFFF;
    for (uint32_t frame = 0;; frame++) {
        const int window = DEMO_WINDOW_WORD == DEMO_WINDOW_MAGIC;
        if (!window && frame >= FRAMES) break;
        const uint32_t top = (frame & 1) ? 256 : 0;
        const uint16_t pad = read_pad();
        const uint16_t pressed = (uint16_t)(held & ~pad); /* down now, up before */
        held = pad;
        if (pressed & PAD_CROSS) {
            s_scheme = (s_scheme + 1) % SCHEMES;
            line("colours ", (uint32_t)s_scheme);
        }
        if (pressed & PAD_CIRCLE) jingle_start();
        jingle_step();
        /* Dithered shading; the see-through set's faces add to what lies
         * under them. */
        GP0 = s_scheme == SCHEMES - 1 ? 0xE1000220u : 0xE1000200u;
        GP0 = 0xE3000000 | (top << 10);
        GP0 = 0xE4000000 | 319 | ((top + 239) << 10);
        GP0 = 0xE5000000 | (top << 11);
        project_background();
        gte_load_rotation(yaw, pitch);
        project_corners();
        build_list();
        MADR(2) = phys(s_list);
        BCR(2) = 0;
        CHCR(2) = 0x01000401;
        wait_dma();
        wait_vblanks(DEMO_VBLANKS);
        GP1 = 0x05000000 | (top << 10); /* show the buffer just drawn */
        /* Untouched, the cube turns on by itself: 16 256ths a frame in the
         * reel, 2 in a window (about two seconds a turn). */
        yaw += DEMO_TURN(window);
        if (!(pad & PAD_LEFT)) yaw -= 6;
        if (!(pad & PAD_RIGHT)) yaw += 2;
        if (!(pad & PAD_UP)) pitch -= 4;
        if (!(pad & PAD_DOWN)) pitch += 4;
        yaw &= 255;
        pitch &= 255;
    }
    line("picture frames ", FRAMES);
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
    picture();
    tty_puts("demo done\n");
    return 0;
}
