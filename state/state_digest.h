// Per-part state digests: CRC-32 fingerprints of the machine split by part,
// so that a mismatch between two runs names the part that diverged. They
// hash the same device payloads that the machine snapshot stores.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

struct NetplayCoreDigestParts {
    uint32_t cpu;
    uint32_t timing;
    uint32_t timers;
    uint32_t ram;
    uint32_t dirty;
    uint32_t mod;
    uint32_t core;
};

struct NetplaySioDigestParts {
    uint32_t registers;
    uint32_t pads;
    uint32_t cards;
    uint32_t pacing;
    uint32_t tail;
};

uint32_t netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_master_digest(const CPUState* cpu);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_av_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
uint32_t netplay_sio_digest_parts(NetplaySioDigestParts* out);
uint32_t netplay_baseline_ext_digest(void);

}  // extern "C"
