/* A triangle textured from a mod's texture bank: the program sends the GPU
 * a linked list whose first node (in RAM) sets a 320 x 240 drawing area
 * and a 15-bit texture page and clears the screen dark blue, and links to
 * the first node of the mod GPU-DMA arena (0x00800000), which a mod fills
 * with a textured triangle naming its bank. The picture stays after the
 * program ends.
 *
 * Expected output: "banktri", then "banktri done"; returns 0. */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

/* The first node of the mod GPU-DMA arena, as the DMA addresses it. */
#define ARENA_FIRST_NODE 0x00800000u

static uint32_t node[8];

int main(void) {
    tty_puts("banktri\n");
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 x 240 */
    GP1 = 0x05000000; /* display from (0, 0) */
    GP1 = 0x03000000; /* display on */
    GP1 = 0x04000002; /* DMA: CPU to GP0 */
    node[0] = (7u << 24) | ARENA_FIRST_NODE;
    node[1] = 0xE1000000 | (2 << 7); /* texture page 0, 15-bit */
    node[2] = 0xE3000000;            /* drawing area (0, 0) to (319, 239) */
    node[3] = 0xE4000000 | 319 | (239 << 10);
    node[4] = 0xE5000000;
    node[5] = 0x02200000; /* fill: dark blue */
    node[6] = XY(0, 0);
    node[7] = XY(320, 240);
    DPCR |= 0x800;
    MADR(2) = (uint32_t)node & 0x1FFFFFu;
    BCR(2) = 0;
    CHCR(2) = 0x01000401; /* from RAM, linked list, start */
    for (int i = 0; i < 200000 && (CHCR(2) & 0x01000000); i++) {
    }
    wait_vblanks(2);
    tty_puts("banktri done\n");
    return 0;
}
