// GPU linked-list DMA: the incremental walker that feeds ordering tables to
// GP0 one word per guest cycle, and the CPU hold while a walk runs.
//
// A node is a header word (bits 24-31 the number of command words that follow,
// bits 0-23 the next node; bit 23 set ends the list, as the usual 0xFFFFFF
// does) followed by its words.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Walker state; the same bytes are its snapshot form inside the DMA section.
struct GpuLLState {
    uint8_t active;
    uint8_t phase;     // 1 read a header, 2 begin a node, 3 emit words
    uint8_t accepted;  // result of the begin-node operation
    uint8_t aborted;
    uint32_t start;    // list start address
    uint32_t node;     // current node address
    uint32_t next;     // next link
    uint32_t words;    // words in the current node
    uint32_t index;    // word index in the node
    uint32_t wait;     // cycles before the next step
    uint32_t nodes;    // nodes visited
    uint32_t budget;   // node budget (carried, not consulted)
    uint32_t moved;    // words moved, headers included
    int32_t rank;      // empty nodes seen, from -1
};
static_assert(sizeof(GpuLLState) == 44, "walker state is 44 bytes");
static_assert(offsetof(GpuLLState, phase) == 1 && offsetof(GpuLLState, aborted) == 3, "walker flag bytes");
static_assert(offsetof(GpuLLState, start) == 4 && offsetof(GpuLLState, node) == 8, "walker addresses");
static_assert(offsetof(GpuLLState, next) == 12 && offsetof(GpuLLState, words) == 16, "walker node fields");
static_assert(offsetof(GpuLLState, index) == 20 && offsetof(GpuLLState, wait) == 24, "walker step fields");
static_assert(offsetof(GpuLLState, nodes) == 28 && offsetof(GpuLLState, budget) == 32, "walker counts");
static_assert(offsetof(GpuLLState, moved) == 36 && offsetof(GpuLLState, rank) == 40, "walker totals");

// The walker's surroundings; every operation gets the opaque context first.
struct GpuLLOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t address);
    uint32_t (*read_word)(void* ctx, uint32_t address);
    void (*observe_header)(void* ctx, uint32_t address, uint32_t header);
    int (*begin_node)(void* ctx, uint32_t address, uint32_t words);
    void (*emit_word)(void* ctx, uint32_t address, uint32_t word);
    void (*complete)(void* ctx, int aborted);
};
// The machine's own operations: mod GPU-DMA arena or RAM, the memory bus,
// the widescreen list checks, GP0 and channel 2's completion.
extern const GpuLLOps gpu_ll_ops;

uint32_t gpu_ll_resolve_address(void* ctx, uint32_t address);
uint32_t gpu_ll_read_word(void* ctx, uint32_t address);
void gpu_ll_observe_header(void* ctx, uint32_t address, uint32_t header);
int gpu_ll_begin_node(void* ctx, uint32_t address, uint32_t words);
void gpu_ll_emit_word(void* ctx, uint32_t address, uint32_t word);
void gpu_ll_complete(void* ctx, int aborted);

void dma_gpu_ll_start(GpuLLState* state, uint32_t address, uint32_t budget);
void dma_gpu_ll_cancel(GpuLLState* state);
uint32_t dma_gpu_ll_cycles_to_event(const GpuLLState* state);
// Steps the walker through `cycles` guest cycles (0xFFFFFFFF: to the end).
void dma_gpu_ll_advance(GpuLLState* state, uint32_t cycles, const GpuLLOps* ops, void* context);

// Debug-server views.
struct GpuLLCancelRecord {
    uint32_t store_pc;
    uint32_t chcr2;
    uint32_t nodes;
    uint32_t words;
    uint32_t cycles;  // saturated
    uint32_t chcr2_reads;
};
struct GpuOtStats {
    uint64_t starts;
    uint64_t ignored_restarts;
    uint64_t completions;
    uint64_t cancellations;
    uint64_t chcr2_reads;
    uint64_t chcr2_reads_active;
    uint64_t walk_start_cycle;
    uint32_t last_nodes, last_words, last_cycles;
    uint32_t max_nodes, max_words, max_cycles;
    uint32_t active;
    uint32_t initiator_pc;
    uint32_t cancel_count;  // entries written to the ring so far (it keeps the last 8)
    uint32_t reserved;
    GpuLLCancelRecord cancels[8];
};
static_assert(sizeof(GpuOtStats) == 288, "linked-list statistics record is 288 bytes");
void dma_debug_get_gpu_ot_stats(GpuOtStats* record);

struct GpuHoldEntry {
    uint64_t seq;
    uint64_t start_cycle;
    uint32_t cycles;
    uint32_t words;
    uint32_t iterations;
    uint32_t host_us;  // saturated
    uint32_t host_frame;
    uint32_t store_pc;
    uint32_t madr2;
    uint8_t in_exception;
    uint8_t still_active;
    uint8_t pad[2];
};
static_assert(sizeof(GpuHoldEntry) == 48, "hold ring entries are 48 bytes");
enum { GPU_HOLD_RING_SIZE = 4096 };
// totals: holds, cycles, microseconds, words, iterations, then holds, cycles
// and microseconds inside exception handlers. Returns the hold count.
uint64_t dma_debug_get_gpu_hold(uint64_t totals[8], const GpuHoldEntry** ring);

}  // extern "C"
