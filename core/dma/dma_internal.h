// State shared by the DMA controller's files (registers, asynchronous
// transfers, the linked-list walker). Not for other subsystems.
#pragma once

#include <cstdint>

#include "core/dma/gpu_ll_dma.h"

namespace fennrel_dma {

enum : uint32_t {
    kMadr = 0,
    kBcr = 1,
    kChcr = 2,
    kChcrFromRam = 1u << 0,
    kChcrDecrement = 1u << 1,
    kChcrChop = 1u << 8,
    kChcrStart = 1u << 24,
    kChcrTrigger = 1u << 28,
    kDicrForce = 1u << 15,
    kDicrMaster = 1u << 23,
};

// The CHCR bits a write keeps: the others read 0. The ordering-table
// channel keeps only its start, trigger and bit 30, and always reads as
// counting down (bit 1).
constexpr uint32_t chcr_writable(int ch) { return ch == 6 ? (kChcrStart | kChcrTrigger | (1u << 30)) : 0x71770703u; }

// The longest transfer a channel start accepts, in words (a longer block or
// CD-ROM transfer halts the machine as a runaway guest).
constexpr uint32_t kMaxTransferWords = 0x80000u;
// Cycles per word of the MDEC channels, in and out.
constexpr uint32_t kMdecInCost = 1;
constexpr uint32_t kMdecOutCost = 14;
// Cycles per word of a delayed SPU completion.
constexpr uint32_t kSpuWordCycles = 48;

// A transfer the device service advances over guest time.
struct AsyncXfer {
    uint8_t active;
    uint8_t started;
    uint32_t total;
    uint32_t remaining;
    uint32_t credit;  // cycles (MDEC) or allowed words (CD-ROM), never more than the rest needs
    uint32_t extra;   // CD-ROM: start address
};

struct Delayed {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles;
};

enum { kXferMdecIn = 0, kXferMdecOut = 1, kXferCdrom = 2, kXferGpu = 3 };

struct Controller {
    uint32_t regs[7][3];  // MADR, BCR, CHCR per channel
    uint32_t dpcr;
    uint32_t dicr;  // bit 31 is never stored
    AsyncXfer xfer[4];
    GpuLLState ll;
    Delayed delayed[7];
};

extern Controller g;

inline uint32_t& madr(int ch) { return g.regs[ch][kMadr]; }
inline uint32_t& bcr(int ch) { return g.regs[ch][kBcr]; }
inline uint32_t& chcr(int ch) { return g.regs[ch][kChcr]; }
inline bool channel_enabled(int ch) { return (g.dpcr >> (4 * ch + 3)) & 1u; }
inline uint32_t sync_mode(int ch) { return (chcr(ch) >> 9) & 3u; }
// One burst (sync mode 0 without chopping) works from a copy of MADR: the
// register keeps the start address after the transfer; the other modes
// leave it past the last word.
inline bool one_burst(int ch) { return sync_mode(ch) == 0 && !(chcr(ch) & kChcrChop); }
inline uint32_t block_size(int ch) {
    const uint32_t n = bcr(ch) & 0xFFFFu;
    return n ? n : 0x10000u;
}
// Block size times, in block mode, the block count (0 counts as 1).
inline uint32_t block_words(int ch) {
    uint32_t n = block_size(ch);
    if (sync_mode(ch) == 1) {
        const uint32_t count = bcr(ch) >> 16;
        n *= count ? count : 1u;
    }
    return n;
}
uint32_t dicr_computed();
// Block mode counts its blocks down as they start: BCR's upper half holds
// the blocks not yet begun, 0 once the last one has (the block size stays).
inline void note_blocks_left(int ch, uint32_t words_left) {
    if (sync_mode(ch) != 1) return;
    bcr(ch) = (bcr(ch) & 0xFFFFu) | (((words_left / block_size(ch)) & 0xFFFFu) << 16);
}

// Channel completion: clears the busy bits, sets the flag and may raise line 3.
void complete_transfer(int ch);
// The error path of a start at the list end marker or outside RAM.
void force_dma_irq();
// Runs `fn` with channel `ch` named current and the execution depth raised.
struct CurrentScope {
    int32_t ch;
    uint32_t madr, bcr;
};
CurrentScope enter_channel(int ch);
void leave_channel(const CurrentScope& s);
void cd_log_add(int32_t lba, uint32_t address, uint32_t length);
void trace_reset();

// Asynchronous transfers (dma_async.cpp).
void mdec_start(int ch);
void gpu_block_start();
void cdrom_start();
void mdec_advance(int ch, uint32_t n);
void gpu_block_advance(uint32_t n);
void cdrom_advance_xfer(uint32_t n);
void cancel_async_transfer(int ch);
uint32_t async_cycles_to_event(bool for_irq, uint32_t channel_filter);
void cdrom_history_reset();

// Linked-list walks (gpu_ll_dma.cpp).
void ll_channel_start();
// Special cases of a CHCR2 write while a walk runs; true when the write is done.
bool ll_chcr_write(uint32_t value, uint32_t mask);
void ll_advance(uint32_t n);
uint32_t ll_cycles_to_event();
void ll_cancel();
void ll_note_chcr_read();
void ll_reset_stats();
void ll_after_snapshot_load(bool was_active);

}  // namespace fennrel_dma
