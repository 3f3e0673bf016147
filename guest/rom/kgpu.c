/* GPU helpers (A0h 46h-4Eh): commands through GP0/GP1, VRAM uploads by the
 * port or DMA channel 2, linked lists, the status word. */
#include "kvars.h"

#define GP0 KWORD(0x1F801810u)
#define GP1 KWORD(0x1F801814u)
#define GPUSTAT KWORD(0x1F801814u)
#define D2_MADR KWORD(0x1F8010A0u)
#define D2_BCR KWORD(0x1F8010A4u)
#define D2_CHCR KWORD(0x1F8010A8u)
#define DPCR KWORD(0x1F8010F0u)

static void wait_dma2(void) {
    for (uint32_t spins = 0; (D2_CHCR & 0x01000000u) && spins < 0x1000000u; ++spins) {}
}

/* Ready for a command word (GPUSTAT bit 26), with a bound. */
static void wait_cmd_ready(void) {
    for (uint32_t spins = 0; !(GPUSTAT & 0x04000000u) && spins < 0x1000000u; ++spins) {}
}

uint32_t k_get_gpu_status(void) { return GPUSTAT; }

void k_send_gp1(uint32_t cmd) { GP1 = cmd; }

int k_gpu_cw(uint32_t cmd) {
    wait_dma2();
    wait_cmd_ready();
    GP0 = cmd;
    return 0;
}

void k_gpu_cwp(const uint32_t *src, int n) {
    wait_dma2();
    for (int i = 0; i < n; ++i) {
        wait_cmd_ready();
        GP0 = src[i];
    }
}

static void vram_upload_head(int x, int y, int w, int h) {
    wait_dma2();
    wait_cmd_ready();
    GP0 = 0xA0000000u;
    GP0 = (uint32_t)(y & 0xFFFF) << 16 | (x & 0xFFFF);
    GP0 = (uint32_t)(h & 0xFFFF) << 16 | (w & 0xFFFF);
}

/* GPU_dw(x, y, w, h, src): a rectangle of halfwords to VRAM by the port. */
void k_gpu_dw(int x, int y, int w, int h, const uint32_t *src) {
    vram_upload_head(x, y, w, h);
    uint32_t words = ((uint32_t)w * h + 1) / 2;
    for (uint32_t i = 0; i < words; ++i) GP0 = src[i];
}

/* gpu_send_dma(x, y, w, h, src): the same by DMA channel 2 in blocks of
 * one word (the size needs no rounding to a block). */
void k_gpu_send_dma(int x, int y, int w, int h, const uint32_t *src) {
    vram_upload_head(x, y, w, h);
    uint32_t words = ((uint32_t)w * h + 1) / 2;
    GP1 = 0x04000002u; /* DMA to GP0 */
    DPCR |= 0x800;
    D2_MADR = (uint32_t)src & 0x00FFFFFF;
    D2_BCR = words << 16 | 1;
    D2_CHCR = 0x01000201u;
    wait_dma2();
}

/* send_gpu_linked_list(list): a display list by DMA channel 2. */
void k_gpu_linked_list(const uint32_t *list) {
    wait_dma2();
    GP1 = 0x04000002u;
    DPCR |= 0x800;
    D2_MADR = (uint32_t)list & 0x00FFFFFF;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
}

void k_gpu_abort_dma(void) {
    D2_CHCR = 0x00000401u;
    GP1 = 0x04000000u;
    GP1 = 0x02000000u;
    GP1 = 0x01000000u;
}

/* gpu_sync: waits until DMA channel 2 is done and the GPU takes commands. */
int k_gpu_sync(void) {
    wait_dma2();
    wait_cmd_ready();
    return 0;
}
