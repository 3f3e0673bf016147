// The overlay loader's candidate record and the few loader entry points the
// shadow comparison drives: the candidates themselves, running one natively,
// blacklisting it, and the native switch and interrupt suppression a shadow
// run sets around the interpreted half. The loader's own header carries this
// one; shadow_diff.cpp includes only this, so the loader and the comparison
// do not include each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "native/overlay/overlay_abi.h"

extern "C" {

// One registered native function of a loaded shard.
struct OverlayCandidate {
    uint32_t entry;    // physical entry
    uint32_t segment;  // top three bits of the manifest entry
    OverlayShardFn fn;
    uint32_t range_start[OVERLAY_MAX_RANGES];  // physical
    uint32_t range_len[OVERLAY_MAX_RANGES];
    int32_t range_count;
    uint32_t crc;
    int32_t val_gen;
    int32_t state;  // 0 valid, 1 taken out, 2 blacklisted
    int32_t owner;
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    int32_t diverged;
    // The span from the lowest range start to the highest range end: a
    // store outside it touches none of the ranges.
    uint32_t hull_lo, hull_hi;
    // Its first reach runs interpreted (the manifest's "I" record); `reached`
    // once that reach was left to the interpreter.
    bool interpret_first;
    bool reached;
    // Its pages are watched (a store into its words moves their generation):
    // from registration when RAM held its code then, else from its first
    // validation. Until then no page generation vouches for it, and every
    // validation hashes its ranges.
    bool watched;
};

void loader_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

int overlay_loader_candidate(int index, OverlayCandidate* out);
// The candidate record itself (shadow diff keeps its passes and flags in
// it); null out of range. Valid until the next registration.
OverlayCandidate* overlay_loader_candidate_ref(int index);
int overlay_loader_candidate_count(void);
// The CRC of a candidate's ranges in RAM now (0 when one lies outside RAM)
// and their page-generation sum; 1 when all lie in RAM and the CRC matches.
int overlay_loader_candidate_live(int index, uint32_t* live_crc, int32_t* gen);
// Runs candidate `index` natively for target t as dispatch does, without
// counting it as a native call (shadow diff's native half).
int overlay_loader_run_candidate(CPUState* cpu, int index, uint32_t t);
// Blacklists a candidate (state 2; the registered count drops).
void overlay_loader_blacklist(int index);

// The native switch and the interrupt check suppression.
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* skipped);
// Gives the CD-ROM line held back by a running check point back to I_STAT
// (nothing when none is held): called before a guest thread switch leaves
// that check point for good.
void overlay_ci_release_held_cdrom(void);

}  // extern "C"
