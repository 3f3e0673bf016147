/* Sound helpers: SPU set-up, transfers through the FIFO and DMA channel 4,
 * and a vertical-blank wait that polls I_STAT. */
#include "guest.h"

void spu_set_cnt(uint16_t cnt) {
    SPU_CNT = cnt;
    /* SPUSTAT's low bits follow SPUCNT once the next sample has been made. */
    for (int i = 0; i < 100000 && (SPU_STAT & 0x3F) != (cnt & 0x3F); i++) {
    }
}

void spu_setup(uint16_t cnt) {
    spu_set_cnt(0);
    SPU_KOFF_LO = 0xFFFF;
    SPU_KOFF_HI = 0x00FF;
    SPU_PMON_LO = 0;
    SPU_NON_LO = 0;
    SPU_EON_LO = 0;
    SPU_REVERB_BASE = 0xFFFE; /* the smallest reverb area, at the very end */
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    SPU_TRANSFER_CTRL = 0x0004;
    spu_set_cnt(cnt);
}

void spu_voice(int v, uint32_t start, uint16_t pitch, uint16_t vol_l, uint16_t vol_r, uint16_t adsr_lo,
               uint16_t adsr_hi) {
    SPU_VOICE(v, SPU_V_START) = start / 8;
    SPU_VOICE(v, SPU_V_PITCH) = pitch;
    SPU_VOICE(v, SPU_V_VOL_L) = vol_l;
    SPU_VOICE(v, SPU_V_VOL_R) = vol_r;
    SPU_VOICE(v, SPU_V_ADSR_LO) = adsr_lo;
    SPU_VOICE(v, SPU_V_ADSR_HI) = adsr_hi;
}

void spu_write_fifo(uint32_t spu_address, const void *data, uint32_t bytes) {
    const uint16_t cnt = SPU_CNT & ~0x30;
    const uint8_t *p = data;
    spu_set_cnt(cnt | 0x10); /* manual write */
    SPU_TRANSFER_ADDR = spu_address / 8;
    for (uint32_t i = 0; i + 1 < bytes; i += 2) SPU_FIFO = p[i] | p[i + 1] << 8;
    spu_set_cnt(cnt);
}

static void dma4(uint32_t spu_address, uint32_t ram, uint32_t bytes, uint16_t mode, uint32_t chcr) {
    const uint16_t cnt = SPU_CNT & ~0x30;
    spu_set_cnt(cnt | mode);
    SPU_TRANSFER_ADDR = spu_address / 8;
    DPCR |= 0x00080000; /* channel 4 on */
    MADR(4) = ram & 0x00FFFFFF;
    BCR(4) = ((bytes / 16) << 16) | 4; /* blocks of four words */
    CHCR(4) = chcr;
    for (int i = 0; i < 100000 && (CHCR(4) & 0x01000000); i++) {
    }
    spu_set_cnt(cnt);
}

void spu_write_dma(uint32_t spu_address, const void *data, uint32_t bytes) {
    dma4(spu_address, (uint32_t)data, bytes, 0x20, 0x01000201);
}

void spu_read_dma(uint32_t spu_address, void *data, uint32_t bytes) {
    dma4(spu_address, (uint32_t)data, bytes, 0x30, 0x01000200);
}

void wait_vblanks(int n) {
    while (n-- > 0) {
        I_STAT = ~1u;
        for (int i = 0; i < 10000000 && !(I_STAT & 1); i++) {
        }
    }
}
