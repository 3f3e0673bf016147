// DMA controller at 0x1F801080..0x1F8010F7: channel 0 MDEC in, 1 MDEC out,
// 2 GPU, 3 CD-ROM, 4 SPU, 5 expansion (PIO), 6 ordering-table clear.
//
// A channel start either runs its whole transfer at once (SPU, PIO, OTC,
// GPU-to-RAM) or starts a transfer that the device service advances as guest
// time passes (MDEC, CD-ROM, GPU block writes and GPU linked lists).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Attribution globals: other subsystems read them to tell DMA stores apart.
extern uint32_t g_dma_exec_depth;    // > 0 while a DMA transfer moves words
extern uint32_t g_dma_initiator_pc;  // guest store PC that started the current transfer
extern int32_t g_dma_cur_ch;         // channel moving words now, -1 none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;

void dma_init(void);
// The reference GPU DMA model PSX_GPU_DMA_MODEL names (1 vram-upload,
// 2 bounded-linked-list, 3 bounded-quad), 0 when unset. A name that is no
// model, or a model without an input route, ends the run with a
// "[dma-model] ..." line naming the switch and its value, status 2.
int dma_reference_gpu_model(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
// Word-aligned address; halfword and byte writes arrive shifted into their
// lane with the lane's bits in `mask`. Only the bits in `mask` change.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);

// Deadlines in guest cycles; 0xFFFFFFFF = none.
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);

uint32_t dma_get_dpcr(void);
uint32_t dma_get_dicr(void);
uint32_t dma_channels_busy_mask(void);
int dma_cdrom_transfer_active(void);
int dma_gpu_linked_list_active(void);
int dma_src_active(void);  // a reference DMA model is selected
// The reference DMA section: seven rows, the read waits, the MDEC clock.
uint32_t dma_src_wire_bytes(void);
void dma_src_wire_write(uint8_t* buf);
int dma_src_wire_validate(const uint8_t* buf, size_t size);
int dma_src_wire_read(const uint8_t* buf, size_t size);
// Negative controls: "<row>.<field>", "wait.live", "wait.published", "mdec.clock".
int dma_src_perturb(const char* name);
// For the reference GPU and MDEC timing: serve the rows up to `cycle`.
void dma_source_gpu_service_at(uint64_t cycle);
void dma_source_gpu_service_at_exact(uint64_t cycle);
void dma_source_mdec_service_at_exact(uint64_t cycle);
int dma_source_transfer_active(void);
uint32_t dma_source_transfer_active_mask(void);  // bit n: a row of channel n runs
int dma_cpu_source_halted(void);
void dma_source_dma_live(int* upload, int* ll, int* spu);
uint32_t dsm_flags(void);
// CPU read wait and halts exist only under the reference DMA model. (The
// runs of our generator's native code load RAM without asking: they count
// on the penalty being 0 in this build.)
uint32_t dma_cpu_read_penalty(void);
// 1 while the reference DMA model runs (set where it is chosen): 0 means the
// read penalty above is 0, which the interpreter's loads ask without a call.
extern uint8_t g_dma_ref_live;
void dma_cpu_read_wait_boundary(void);

// Host-side copy of disc data into RAM posing as channel 3. 1 done, 0 refused.
int dma_host_cdrom_write(uint32_t addr, const void* data, uint32_t len, int32_t lba);

// Log of CD-ROM loads into RAM (65,536 entries).
enum { CD_DMA_LOG_SIZE = 65536 };
uint64_t cd_dma_log_get_total(void);
void cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* address, uint32_t* length);

// Debug-server views.
struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t busy;        // an asynchronous transfer or delayed completion is pending
    uint32_t remaining;   // remaining words (or words of the delayed completion)
    uint32_t progress;    // credit, or cycles left of the delayed completion
};
struct DmaDebugState {
    uint32_t dpcr, dicr;
    DmaDebugChannel ch[7];
};
void dma_debug_get_state(DmaDebugState* out);

struct DmaTraceEntry {
    uint64_t seq;
    uint64_t guest_cycle;
    uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
    int32_t channel;
    uint32_t address;
    uint32_t value;
    uint32_t mask;
    uint32_t madr, bcr, chcr;
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t istat_before, istat_now;
    uint32_t func;
    uint32_t store_pc;
    uint32_t words;
    uint32_t initiator_pc;
    uint32_t reserved;
};
static_assert(sizeof(DmaTraceEntry) == 88, "DMA trace entries are 88 bytes");
enum { DMA_TRACE_SIZE = 16384 };
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace(void);

struct CdromDmaHistoryEntry {
    uint64_t seq;
    uint64_t start_cycle;
    uint64_t end_cycle;
    uint32_t madr, bcr, chcr, dpcr, dicr;
    uint32_t i_stat;
    uint32_t func;
    uint32_t store_pc;
    uint32_t total_words;
    uint32_t moved_words;
    uint32_t start_address;
    int32_t lba;
    uint32_t closed;  // 1 finished, 2 cancelled
    uint32_t decrement;
    uint32_t first_words[16];
    uint32_t last_words[16];
    // Drive state at the start.
    int32_t cd_setloc_lba;
    uint32_t cd_data_ready;
    uint32_t cd_sector_words;
    uint32_t reserved;
    // At the close: DICR and I_STAT; the drive's sector (size, read position
    // at start and close, mode, unread bytes at start and close).
    uint32_t dicr_end, i_stat_end;
    int32_t cd_sector_size;
    int32_t cd_read_pos_start, cd_read_pos_end;
    uint32_t cd_mode;
    uint32_t cd_available_start, cd_available_end;
};
static_assert(sizeof(CdromDmaHistoryEntry) == 256, "CD-ROM DMA history entries are 256 bytes");
enum { CDROM_DMA_HISTORY_SIZE = 8192 };
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring);
void dma_debug_clear_cdrom_history(void);

// Snapshot section: 271 bytes (the reference tails never occur in this build).
enum { DMA_SNAPSHOT_BYTES = 271 };
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_validate(const uint8_t* buf, size_t size);
int dma_snapshot_read(const uint8_t* buf, size_t size);

}  // extern "C"
