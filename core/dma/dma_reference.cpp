// Reference DMA timing for input-route comparison runs: the channel timing
// of another emulator core ("octoshock-2.2.2") as seven step machines
// ("rows") served on 128-cycle edges, with per-word costs, CPU halts during
// burst transfers and a CPU read wait during GPU block transfers.
//
// Selected by PSX_GPU_DMA_MODEL, PSX_CD_DMA_MODEL, PSX_INPUT_ROUTE_DMA_MODEL
// (each with an input route) or by the MDEC's reference timing. Every case
// the models do not cover ends the run with "[dma-model] ..." and status 2.
#include "core/dma/dma_reference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/dma/dma_internal.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "gpu/gpu_device.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/audio_trace.h"
#include "media/spu/spu.h"

namespace fennrel_dma {
extern "C" {
// Holds the result of ref_any as ref_select or ref_force_for_tests last stored it, so code that
// changes s_flags or s_mdec_model has to refresh it as well.
uint8_t g_dma_ref_live = 0;
}

namespace {

// One step machine. A start fills the row and steps it at once; later edges turn the cycles since
// served_until into credit, and the row moves words while its credit is positive. Stage 0 lies
// between blocks or nodes, stage 1 inside one. held marks a wait for the device or, in the otc
// row, for the trigger bit. cursor and link are 24-bit addresses, and node_count counts the blocks
// or nodes begun. credit may drop below zero; the debt comes off the next grant.
struct Row {
    uint8_t running, halts_cpu, stage, held;
    uint32_t cursor, words_left, blk_words, blk_pos, node_count, link;
    int32_t credit;
    uint64_t served_until;
};

constexpr int kRowChannel[kRefRows] = {6, 2, 2, 3, 4, 0, 1};
constexpr const char* kRowName[kRefRows] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};
// Row indices in the order one edge serves them: MDEC input before MDEC output, the ordering table
// last. Reordering changes which row finds a device ready within the same edge.
constexpr int kServeOrder[kRefRows] = {5, 6, 1, 2, 3, 4, 0};
constexpr uint32_t kEdge = 128;
// Ceiling for credit. The sum is formed in 64 bits and cut here, so it fits int32_t after a gap of
// any length.
constexpr int32_t kCreditCap = 0x40000000;

Row s_rows[kRefRows];
// The live wait follows the registers; the published one is what ref_read_wait returns. Under GPU
// timing they can differ until ref_publish_wait copies the one to the other.
uint32_t s_wait_live = 0, s_wait_pub = 0;
// The cycle up to which the MDEC has been advanced. It is raised together with the rows'
// served_until even without the MDEC model, because row_valid refuses a row served later than this
// clock.
uint64_t s_mdec_clock = 0;
uint32_t s_flags = 0;
bool s_mdec_model = false;
uint32_t s_cd_start = 0;
// Set while edges are being served, so that a nested service_edges call returns instead of serving
// the same edges again.
bool s_serving = false;

[[noreturn]] void ref_refusal(const char* message) {
    std::fprintf(stderr, "[dma-model] %s\n", message);
    std::fflush(stderr);
    std::exit(2);
}

bool env_one_of(const char* name, std::initializer_list<const char*> accepted) {
    for (const char* a : accepted)
        if (psx_env_is(name, a)) return true;
    return false;
}

// The model switch `name` (set) names one of `accepted`, with an input
// route; else the run ends with `what` and which of the two is wrong.
void require_model(const char* name, std::initializer_list<const char*> accepted, bool route, const char* what) {
    if (route && env_one_of(name, accepted)) return;
    std::string why = std::string(what) + ": ";
    // The value is tested before the route, so a bad value without a route is reported as a bad
    // value.
    if (!env_one_of(name, accepted)) {
        const char* v = psx_getenv(name);
        why += std::string(name) + "=\"" + std::string(v, strnlen(v, 64)) + (std::strlen(v) > 64 ? "...\"" : "\"") +
               " is not";
        const char* sep = " ";
        for (const char* a : accepted) {
            why += sep;
            why += a;
            sep = ", ";
        }
    } else {
        why += std::string(name) + " needs an input route (PSX_INPUT_ROUTE_FILE)";
    }
    ref_refusal(why.c_str());
}

// Folds an address into RAM and aligns it to a word: with a RAM mask of 0x1FFFFF, 0x200006 becomes
// 0x4.
uint32_t ref_ram(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFCu; }
bool gpu_timing() { return (s_flags & kFlagGpuTiming) != 0; }
// The two low flag bits hold the model number, 0 to 3, so no other flag may use them.
uint32_t gpu_model() { return s_flags & 3u; }

bool row_selected(int r) {
    switch (r) {
    case kRowOtc: return (s_flags & kFlagOtc) != 0;
    case kRowUpload: return gpu_model() != 0;
    case kRowLl: return gpu_model() >= 2;
    case kRowCd: return (s_flags & kFlagCd) != 0;
    case kRowSpu: return (s_flags & kFlagSpu) != 0;
    default: return s_mdec_model;
    }
}

// The row a start of channel `ch` uses under its current CHCR, or -1.
int row_for_start(int ch) {
    int r = -1;
    switch (ch) {
    case 0: r = kRowMdecIn; break;
    case 1: r = kRowMdecOut; break;
    // Channel 2 has two rows. GPU model 1 selects the upload row but not the list row, so a sync
    // mode 2 start under it gives -1 and ref_start hands it back to the caller.
    case 2: r = sync_mode(2) == 2 ? kRowLl : kRowUpload; break;
    case 3: r = kRowCd; break;
    case 4: r = kRowSpu; break;
    case 6: r = kRowOtc; break;
    default: return -1;
    }
    return row_selected(r) ? r : -1;
}

int running_row_of(int ch) {
    for (int r = 0; r < kRefRows; ++r)
        if (kRowChannel[r] == ch && s_rows[r].running) return r;
    return -1;
}

bool gpu_ready_for_words() {
    return gpu_dma_source_ll_ready() == 1 || gpu_dma_vram_upload_words() != 0;
}

bool device_ready(int r) {
    const int ch = kRowChannel[r];
    switch (r) {
    case kRowMdecIn: return mdec_dma_write_ready() != 0;
    case kRowMdecOut: return mdec_dma_read_ready() != 0;
    case kRowUpload: return (chcr(ch) & kChcrFromRam) ? gpu_ready_for_words() : true;
    default: return true;
    }
}

// Cycles charged after a word has moved, so the last word may overdraw the credit. An SPU start
// with 64 credits moves two words (64, 16, -32); a grant of 128 then gives 96, enough for two
// more.
int32_t word_cost(int r) {
    const int ch = kRowChannel[r];
    switch (ch) {
    case 6: return 1;
    case 4: return 48;
    case 3: return (chcr(3) & kChcrFromRam) ? 1 : 9;
    default: return (chcr(ch) & 0x100u) ? 8 : 1;
    }
}

// Empties the row but keeps served_until, so latest_served does not fall back and edges already
// served are not repeated.
void clear_row(int r) {
    const uint64_t served = s_rows[r].served_until;
    s_rows[r] = Row{};
    s_rows[r].served_until = served;
}

// Has to run before clear_row, since the size comes from the row; a row that began no block counts
// as zero words. The length is cut at the end of RAM.
void cd_row_finish() {
    const uint32_t start = s_cd_start;
    const uint32_t words = s_rows[kRowCd].node_count ? s_rows[kRowCd].blk_words : 0;
    const uint32_t length =
        uint32_t(std::min<uint64_t>(uint64_t(words) * 4, g_psx_ram_size - std::min(start, g_psx_ram_size)));
    if (!(chcr(3) & kChcrDecrement) && words && !(start >= 0x1C0000u && start <= 0x1FFFFFu)) {
        const int32_t lba = cdrom_get_setloc_lba();
        // A negative LBA skips the log entry but not the overlay hook.
        if (lba >= 0) cd_log_add(lba, start, length);
        g_psx_core_hooks.overlay_capture_on_dma(start, length, g_psx_ram + start);
    }
}

void finish_row(int r) {
    const int ch = kRowChannel[r];
    if (r == kRowCd) cd_row_finish();
    // Cleared before the completion, so that whatever complete_transfer triggers sees the row as
    // idle.
    clear_row(r);
    complete_transfer(ch);
}

// A cursor outside RAM ends the transfer as an error.
void row_address_error(int r) {
    const int ch = kRowChannel[r];
    clear_row(r);
    chcr(ch) &= ~(kChcrStart | kChcrTrigger);
    force_dma_irq();
}

void move_word(int r) {
    Row& w = s_rows[r];
    const int ch = kRowChannel[r];
    const bool from_ram = chcr(ch) & kChcrFromRam;
    const uint32_t a = ref_ram(w.cursor);
    switch (ch) {
    // Channel 0 toward RAM stores zeros, and channel 1 from RAM moves no data; both still use up
    // words and credit.
    case 0:
        if (from_ram)
            mdec_dma_write_word(psx_read_word_raw(a));
        else
            psx_write_word(a, 0);
        break;
    case 1:
        if (!from_ram) {
            int32_t pos = 0;  // words; a negative offset lands before the cursor
            const uint32_t word = mdec_source_dma_read(&pos);
            psx_write_word(ref_ram(w.cursor + 4u * static_cast<uint32_t>(pos)), word);
        }
        break;
    case 2:
        if (from_ram) {
            gpu_set_gp0_source(a);
            gpu_write_gp0(psx_read_word_raw(a));
        } else {
            psx_write_word(a, gpu_read_gpuread());
        }
        break;
    case 3:
        if (!from_ram) {
            psx_write_word(a, cdrom_dma_read_padded());
            dirty_ram_mark_executable_range(a, 4);
        }
        break;
    case 4:
        if (from_ram)
            spu_dma_write(psx_read_word_raw(a));
        else
            psx_write_word(a, spu_dma_read());
        break;
    default: break;
    }
    // Wraps at 24 bits. Counting down from 0 gives 0xFFFFFC, whose bit 23 turns a further word
    // into an address error in steps_block.
    w.cursor = (w.cursor + ((chcr(ch) & kChcrDecrement) ? uint32_t(-4) : 4u)) & 0xFFFFFFu;
    --w.words_left;
    ++w.blk_pos;
    w.credit -= word_cost(r);
    // With chopping in sync mode 0 the registers follow each word: a block of 16 reads 15 in BCR
    // after the first. Otherwise MADR waits for the end of a block, or keeps its start address in
    // a plain burst.
    if (((chcr(ch) >> 8) & 7u) == 1u) {
        madr(ch) = w.cursor;
        bcr(ch) = (bcr(ch) & 0xFFFF0000u) | (w.words_left & 0xFFFFu);
    }
}

// Runs the upload, CD, SPU and MDEC rows. A pass of the loop begins a block, moves one word or
// closes the block, until the credit is spent, the device holds the row or the transfer ends.
void steps_block(int r) {
    Row& w = s_rows[r];
    const int ch = kRowChannel[r];
    while (w.running && w.credit > 0) {
        if (!w.stage) {
            if (!device_ready(r)) {
                w.held = 1;
                return;
            }
            w.held = 0;
            w.stage = 1;
            w.blk_pos = 0;
            ++w.node_count;
            w.blk_words = w.words_left = block_size(ch);
            if (sync_mode(ch) == 1) {
                const uint32_t count = (bcr(ch) >> 16) & 0xFFFFu;
                // The count drops as a block begins. BCR 0x00020010 reads 0x00010010 during its
                // first 16 words and 0x00000010 during the second, after which the row finishes. A
                // count of 0 wraps to 0xFFFF and so runs 65536 blocks.
                bcr(ch) = (bcr(ch) & 0xFFFFu) | (((count - 1) & 0xFFFFu) << 16);
                w.link = madr(ch);
                // An upload block in block mode costs 7 cycles on top of its words; this may end
                // the loop before the first word moves.
                if (r == kRowUpload) w.credit -= 7;
            }
            continue;
        }
        if (w.words_left) {
            if (w.cursor & 0x800000u) {
                row_address_error(r);
                return;
            }
            // The MDEC rows test their device again before each word; the other rows test theirs
            // at most at the start of a block.
            if ((r == kRowMdecIn && !mdec_dma_write_ready()) || (r == kRowMdecOut && !mdec_dma_read_ready())) {
                w.held = 1;
                return;
            }
            move_word(r);
            continue;
        }
        // Reached with credit left over. If the last word used the credit up, the block is closed
        // after a later grant, so the completion can come an edge after the last word.
        if (sync_mode(ch) == 1) {
            madr(ch) = w.cursor;
            w.stage = 0;
            if (bcr(ch) >> 16) continue;
        }
        finish_row(r);
        return;
    }
}

// Accepts single-word commands: no-op, cache clear and the drawing settings 0xE1 to 0xE6. Without
// GPU timing another word in a list ends the run.
bool ll_word_in_profile(uint32_t word) {
    const uint32_t op = word >> 24;
    return op == 0x00 || op == 0x01 || (op >= 0xE1 && op <= 0xE6);
}

// Walks the list one node at a time: stage 0 reads a header, stage 1 sends its words to GP0. Even
// an empty node costs 10 cycles, so a list that loops back on itself uses up its credit and cannot
// trap this loop.
void steps_ll() {
    Row& w = s_rows[kRowLl];
    while (w.running && w.credit > 0) {
        if (!w.stage) {
            const int ready = gpu_dma_source_ll_ready();
            if (ready < 0 && !gpu_timing()) ref_refusal("source GPU linked list: GPU state outside the profile");
            if (ready <= 0) {
                w.held = 1;
                return;
            }
            w.held = 0;
            // A link with bit 23 set ends the list as a normal completion, not as an address
            // error. A start with MADR at 0xFFFFFF therefore finishes without reading a header,
            // once the GPU is ready.
            if (w.link & 0x800000u) {
                finish_row(kRowLl);
                return;
            }
            const uint32_t node = w.link & 0x1FFFFCu;
            const uint32_t header = psx_read_word_raw(ref_ram(node));
            w.link = header & 0xFFFFFFu;
            w.words_left = w.blk_words = header >> 24;
            w.blk_pos = 0;
            gpu_set_gp0_source(node);
            w.cursor = (node + 4) & 0xFFFFFFu;
            ++w.node_count;
            // The header costs 15 cycles when words follow. A node of four words takes 19, so the
            // 64 credits of a start cover three such nodes and the header of a fourth (64, 45, 26,
            // 7, -8).
            w.credit -= w.words_left ? 15 : 10;
            w.stage = 1;
            continue;
        }
        if (w.words_left) {
            const uint32_t a = ref_ram(w.cursor);
            const uint32_t word = psx_read_word_raw(a);
            if (!gpu_timing() && !ll_word_in_profile(word))
                ref_refusal("source GPU linked list: command outside the bounded profile");
            gpu_set_gp0_source(a);
            gpu_write_gp0(word);
            w.cursor = (w.cursor + 4) & 0xFFFFFFu;
            --w.words_left;
            ++w.blk_pos;
            w.credit -= 1;
            continue;
        }
        w.stage = 0;
        // MADR names the next node as soon as this one is done. The marker 0xFFFFFF ends the walk
        // here, without another readiness test; other links with bit 23 set end it in stage 0.
        madr(2) = w.link;
        if (w.link == 0xFFFFFFu) {
            finish_row(kRowLl);
            return;
        }
    }
}

void steps_otc() {
    Row& w = s_rows[kRowOtc];
    while (w.running && w.credit > 0) {
        if (!w.stage) {
            // Without the trigger bit the row stays running but held; a later CHCR write that sets
            // the bit lets the next service begin the clear.
            if (!(chcr(6) & kChcrTrigger)) {
                w.held = 1;
                return;
            }
            w.held = 0;
            w.stage = 1;
            w.blk_pos = 0;
            ++w.node_count;
            w.blk_words = w.words_left = block_size(6);
            w.cursor = madr(6) & 0xFFFFFFu;
            continue;
        }
        if (!w.words_left) {
            finish_row(kRowOtc);
            return;
        }
        if (w.cursor & 0x800000u) {
            row_address_error(kRowOtc);
            return;
        }
        // Entries link downwards and the last holds the end marker. MADR 0x100 with three words
        // stores 0x0FC at 0x100, 0x0F8 at 0x0FC and 0xFFFFFF at 0x0F8.
        psx_write_word(ref_ram(w.cursor), w.words_left == 1 ? 0xFFFFFFu : (w.cursor - 4) & 0x1FFFFFu);
        w.cursor = (w.cursor - 4) & 0xFFFFFFu;
        --w.words_left;
        ++w.blk_pos;
        w.credit -= 1;
        // Finishes together with the last word even when that word used up the credit, unlike
        // steps_block.
        if (!w.words_left) {
            finish_row(kRowOtc);
            return;
        }
    }
}

void row_steps(int r) {
    if (!s_rows[r].running) return;
    if (r == kRowOtc)
        steps_otc();
    else if (r == kRowLl)
        steps_ll();
    else
        steps_block(r);
}

// A row stops the CPU inside a block of sync mode 0 without chopping (CHCR bits 8 to 10 clear). A
// row held before its first block does not.
bool row_halts(int r) {
    const Row& w = s_rows[r];
    if (r == kRowLl || !w.running || !w.stage || !w.words_left) return false;
    return ((chcr(kRowChannel[r]) >> 8) & 7u) == 0;
}

// Derives the halt flags and the read wait afresh from the rows and registers, so it must follow
// whatever changes either of them.
void evaluate_halts() {
    bool any = false;
    for (int r = 0; r < kRefRows; ++r) {
        s_rows[r].halts_cpu = row_halts(r) ? 1 : 0;
        any |= s_rows[r].halts_cpu != 0;
    }
    uint32_t wait = 0;
    if (s_rows[kRowUpload].running && !any && sync_mode(2) == 1) {
        const uint32_t bs = bcr(2) & 0xFFFFu;
        // A block of 16 words gives a wait of 15. The ceiling of 200 is also the limit
        // ref_wire_check accepts, so the two must change together.
        wait = bs ? std::min<uint32_t>(bs - 1, 200) : 0;
        if ((chcr(2) & kChcrFromRam) && !gpu_ready_for_words()) wait = 0;
    }
    s_wait_live = wait;
    if (!gpu_timing()) s_wait_pub = s_wait_live;
}

bool any_running() {
    for (const Row& w : s_rows)
        if (w.running) return true;
    return false;
}

bool any_halting() {
    for (const Row& w : s_rows)
        if (w.halts_cpu) return true;
    return false;
}

// Brings the whole model to cycle t: the MDEC first, so that its rows see current readiness, then
// the rows in serve order, then the halts.
void serve_at(uint64_t t) {
    if (s_mdec_model) {
        uint32_t steps = 0;
        while (s_mdec_clock < t) {
            const uint64_t left = t - s_mdec_clock;
            // The MDEC advances in steps of at most 128 cycles; after 4096 of them (524288 cycles)
            // the rest goes in one step, which bounds the loop after a long gap.
            const uint64_t step = ++steps > 4096 ? left : std::min<uint64_t>(left, kEdge);
            mdec_source_advance(uint32_t(std::min<uint64_t>(step, 0xFFFFFFFFu)));
            s_mdec_clock += step;
        }
    } else {
        s_mdec_clock = std::max(s_mdec_clock, t);
    }
    for (int r : kServeOrder) {
        Row& w = s_rows[r];
        if (w.served_until < t) {
            if (w.running) {
                // Counted from the row's own stamp: a row started at cycle 300 gains 84 cycles at
                // edge 384, not 128.
                const uint64_t gain = std::min<uint64_t>(t - w.served_until, uint64_t(kCreditCap));
                w.credit = int32_t(std::min<int64_t>(int64_t(w.credit) + int64_t(gain), kCreditCap));
            }
            w.served_until = t;
        }
        if (!w.running) continue;
        row_steps(r);
        // A held row loses its unused credit, so waiting saves up no time for a later rush of
        // words. Debt stays.
        if (w.running && w.credit > 0) w.credit = 0;
    }
    evaluate_halts();
}

uint64_t latest_served() {
    uint64_t m = 0;
    for (const Row& w : s_rows) m = std::max(m, w.served_until);
    return m;
}

void service_edges(uint64_t now) {
    if (s_serving) return;
    // With nothing to run, the stamps jump to the last edge, which spares a walk over the idle
    // edges.
    if (!any_running() && !s_mdec_model) {
        const uint64_t edge = now / kEdge * kEdge;
        for (Row& w : s_rows) w.served_until = std::max(w.served_until, edge);
        s_mdec_clock = std::max(s_mdec_clock, edge);
        return;
    }
    s_serving = true;
    // Continues at the first multiple of 128 after the latest service. With that at cycle 300 and
    // now at 700, it serves 384, 512 and 640.
    for (uint64_t edge = latest_served() / kEdge * kEdge + kEdge; edge <= now; edge += kEdge) serve_at(edge);
    s_serving = false;
}

// The CPU stands still while a burst runs: guest time moves on edge by edge.
void stall_for_bursts() {
    if (gpu_timing() || psx_in_device_service) return;
    for (uint32_t guard = 0; any_halting() && guard < (1u << 22); ++guard) {
        psx_cyc_batch_flush();
        const uint64_t now = psx_get_cycle_count();
        // Advances by 1 to 128 cycles, exactly to the next edge, so each round moves time on. The
        // guard ends the wait after 2^22 rounds if a burst does not finish.
        psx_advance_cycles_slow(uint32_t(kEdge - now % kEdge));
        psx_devices_service_to_now();
        service_edges(psx_get_cycle_count());
    }
}

}  // namespace

// Gives 0 with no model set, else 1 to 3 in the order of kModels; a bad value or a missing route
// ends the run inside require_model.
extern "C" int dma_reference_gpu_model(void) {
    if (!psx_env_set("PSX_GPU_DMA_MODEL")) return 0;
    static const char* const kModels[] = {"octoshock-2.2.2-vram-upload", "octoshock-2.2.2-bounded-linked-list",
                                          "octoshock-2.2.2-bounded-quad"};
    require_model("PSX_GPU_DMA_MODEL", {kModels[0], kModels[1], kModels[2]}, psx_env_set("PSX_INPUT_ROUTE_FILE"),
                  "invalid source GPU model or missing route");
    for (int i = 0; i < 3; ++i)
        if (psx_env_is("PSX_GPU_DMA_MODEL", kModels[i])) return i + 1;
    return 0;
}

void ref_select() {
    s_flags = 0;
    const bool route = psx_env_set("PSX_INPUT_ROUTE_FILE");
    // A GPU model brings the SPU row with it; there is no separate switch for that row here.
    if (const int gpu = dma_reference_gpu_model()) s_flags |= uint32_t(gpu) | kFlagSpu;
    if (psx_env_set("PSX_CD_DMA_MODEL")) {
        require_model("PSX_CD_DMA_MODEL", {"octoshock-2.2.2"}, route, "invalid source CD model or missing route");
        s_flags |= kFlagCd;
    }
    if (psx_env_set("PSX_INPUT_ROUTE_DMA_MODEL")) {
        require_model("PSX_INPUT_ROUTE_DMA_MODEL", {"octoshock-2.2.2-otc"}, route,
                      "invalid source OTC model or missing route");
        s_flags |= kFlagOtc;
    }
    if (source_gpu_runtime_active()) s_flags |= kFlagGpuTiming;
    s_mdec_model = mdec_source_active() != 0;
    g_dma_ref_live = ref_any() ? 1 : 0;
    ref_reset();
    if (ref_any())
        std::fprintf(stderr, "[dma-model] reference DMA timing: flags=0x%02X mdec=%d\n", s_flags,
                     s_mdec_model ? 1 : 0);
}

void ref_reset() {
    const uint64_t now = psx_get_cycle_count();
    for (Row& w : s_rows) {
        w = Row{};
        // Stamped with the current cycle rather than 0, or the next service would walk the edges
        // since cycle 0.
        w.served_until = now;
    }
    s_wait_live = s_wait_pub = 0;
    s_mdec_clock = now;
    s_cd_start = 0;
    s_serving = false;
}

void ref_force_for_tests(uint32_t flags, bool mdec) {
    s_flags = flags;
    s_mdec_model = mdec;
    g_dma_ref_live = ref_any() ? 1 : 0;
    ref_reset();
}

bool ref_any() { return s_flags != 0 || s_mdec_model; }
bool ref_rows_running() { return any_running(); }
bool ref_mdec_model() { return s_mdec_model; }
uint32_t ref_flags() { return s_flags; }

// False means no selected row covers this start and the caller must run it. True means it is dealt
// with, including a clear start bit or a disabled channel, where nothing runs.
bool ref_start(int ch) {
    const int r = row_for_start(ch);
    if (r < 0) return false;
    if (!(chcr(ch) & kChcrStart)) return true;
    if (!channel_enabled(ch)) return true;
    if (r == kRowLl && !(chcr(2) & kChcrFromRam)) ref_refusal("source GPU linked list: direction to RAM");
    if (r != kRowOtc && r != kRowLl && sync_mode(ch) >= 2) ref_refusal("source DMA: SyncMode 2/3 outside channel 2");
    // BCR 0x00040010 needs the GPU to expect at least 64 more VRAM words. A count field of 0 makes
    // the product 0 and passes.
    if (r == kRowUpload && sync_mode(2) == 1 && (chcr(2) & kChcrFromRam) &&
        uint64_t(gpu_dma_vram_upload_words()) < uint64_t(block_size(2)) * ((bcr(2) >> 16) & 0xFFFFu))
        ref_refusal("source GPU upload: the GPU is not expecting this many VRAM words");
    const uint64_t now = psx_get_cycle_count();
    // Serves the other rows up to now first: the new row's stamp becomes the latest one, and
    // service_edges continues from that.
    service_edges(now);
    // Kept apart because block mode moves MADR on after each block, while the finish needs the
    // first address.
    if (r == kRowCd) s_cd_start = ref_ram(madr(3));
    if (r == kRowSpu) audio_trace_event((chcr(4) & kChcrFromRam) ? 8 : 11, block_words(4), ref_ram(madr(4)));
    Row& w = s_rows[r];
    w = Row{};
    w.running = 1;
    // The starting credit lets the first words move within the register write itself, before an
    // edge arrives.
    w.credit = 64;
    w.served_until = now;
    w.cursor = madr(ch) & 0xFFFFFFu;
    w.link = madr(ch) & 0xFFFFFFu;
    // Keeps the clock from falling behind the stamp just set, as row_valid demands of a saved
    // state.
    s_mdec_clock = std::max(s_mdec_clock, now);
    const CurrentScope scope = enter_channel(ch);
    row_steps(r);
    leave_channel(scope);
    if (w.running && w.credit > 0) w.credit = 0;
    evaluate_halts();
    stall_for_bursts();
    return true;
}

// Settles the time already passed under the old register values, before the write changes them.
void ref_before_write() {
    if (gpu_timing())
        source_gpu_runtime_dma_write();
    else
        service_edges(psx_get_cycle_count());
}

void ref_after_write() {
    evaluate_halts();
    stall_for_bursts();
}

bool ref_write_chcr(int ch, uint32_t value, uint32_t mask) {
    const uint32_t keep = chcr_writable(ch);
    const uint32_t old = chcr(ch);
    // Bits outside mask keep their old value, so narrow writes work; channel 6 reads as counting
    // down whatever was written.
    uint32_t nv = ((old & ~mask) | (value & mask)) & keep;
    if (ch == 6) nv |= kChcrDecrement;
    const int r = running_row_of(ch);
    if (r >= 0) {
        chcr(ch) = nv;
        if (!(nv & kChcrStart)) {
            // The block or node under way ends first.
            Row& w = s_rows[r];
            // A credit of 1 lets a round move at most one word, since a word costs at least that
            // much. The limit of 2048 rounds also ends the loop when an MDEC row is held and moves
            // nothing.
            for (uint32_t i = 0; i < 2048 && w.running && w.stage && w.words_left; ++i) {
                w.credit = 1;
                row_steps(r);
            }
            // Drops the row without a completion. The otc row is the exception: its last word has
            // already finished it through steps_otc.
            clear_row(r);
        }
        return true;
    }
    chcr(ch) = nv;
    if (!(old & kChcrStart) && (nv & kChcrStart)) return false;  // a start: the caller runs it
    return true;
}

void ref_service(uint64_t now) { service_edges(now); }

uint32_t ref_cycles_to_edge() {
    // With no row running and the MDEC idle an edge serves nothing anyone
    // sees: the budget the MDEC tops up is brought to time by the edges the
    // next walk serves (every walk serves them up to its cycle).
    if (!any_running() && (!s_mdec_model || mdec_source_idle())) return 0xFFFFFFFFu;
    const uint64_t now = psx_get_cycle_count();
    return uint32_t(kEdge - now % kEdge);
}

// A lower bound: the next edge is the earliest service that can complete a running row, though its
// transfer may take many more. Rows count if their channel is in the filter and its DICR enable
// bit (16 plus the channel) is set.
uint32_t ref_cycles_to_irq(uint32_t channels) {
    if (!(g.dicr & kDicrMaster)) return 0xFFFFFFFFu;
    for (int r = 0; r < kRefRows; ++r) {
        const int ch = kRowChannel[r];
        if (s_rows[r].running && (channels & (1u << ch)) && (g.dicr & (1u << (16 + ch)))) return ref_cycles_to_edge();
    }
    return 0xFFFFFFFFu;
}

uint32_t ref_active_mask() {
    uint32_t m = 0;
    for (int r = 0; r < kRefRows; ++r)
        if (s_rows[r].running) m |= 1u << kRowChannel[r];
    return m;
}

bool ref_cpu_halted() { return any_halting(); }
uint32_t ref_read_wait() { return s_wait_pub; }
void ref_publish_wait() { s_wait_pub = s_wait_live; }

// Serves the edges up to cycle, then cycle itself even between two edges. Later edges stay on
// multiples of 128. If the rows were already served that far, just the halts are refreshed.
void ref_serve_exact(uint64_t cycle) {
    service_edges(cycle);
    if (latest_served() < cycle) serve_at(cycle);
    else evaluate_halts();
}

void ref_live(int* upload, int* ll, int* spu) {
    if (upload) *upload = s_rows[kRowUpload].running;
    if (ll) *ll = s_rows[kRowLl].running;
    if (spu) *spu = s_rows[kRowSpu].running;
}

// ---- Wire forms ----

namespace {

// Forty bytes at fixed offsets, independent of how the compiler lays out Row. get_row mirrors it,
// so a change here needs the same change there.
void put_row(uint8_t* p, const Row& w) {
    p[0] = w.running;
    p[1] = w.halts_cpu;
    p[2] = w.stage;
    p[3] = w.held;
    psx_le::put32(p + 4, w.cursor);
    psx_le::put32(p + 8, w.words_left);
    psx_le::put32(p + 12, w.blk_words);
    psx_le::put32(p + 16, w.blk_pos);
    psx_le::put32(p + 20, w.node_count);
    psx_le::put32(p + 24, w.link);
    psx_le::put32(p + 28, uint32_t(w.credit));
    psx_le::put64(p + 32, w.served_until);
}

Row get_row(const uint8_t* p) {
    Row w{};
    w.running = p[0];
    w.halts_cpu = p[1];
    w.stage = p[2];
    w.held = p[3];
    w.cursor = psx_le::get32(p + 4);
    w.words_left = psx_le::get32(p + 8);
    w.blk_words = psx_le::get32(p + 12);
    w.blk_pos = psx_le::get32(p + 16);
    w.node_count = psx_le::get32(p + 20);
    w.link = psx_le::get32(p + 24);
    w.credit = int32_t(psx_le::get32(p + 28));
    w.served_until = psx_le::get64(p + 32);
    return w;
}

// Accepts what the step machines can use: an idle row neither halts nor is inside a block,
// addresses fit 24 bits and a block has at most 0x10000 words.
bool row_valid(const Row& w, uint64_t clock) {
    if (w.running > 1 || w.halts_cpu > 1 || w.stage > 1 || w.held > 1) return false;
    if (!w.running && (w.halts_cpu || w.stage)) return false;
    if (w.cursor >= 0x1000000u || w.link >= 0x1000000u) return false;
    if (w.words_left > 0x10000u || w.blk_words > 65536u) return false;
    if (w.credit > kCreditCap) return false;
    return w.served_until <= clock;
}

}  // namespace

void ref_wire_write(uint8_t* p) {
    for (int r = 0; r < kRefRows; ++r) put_row(p + kRefRowBytes * r, s_rows[r]);
    uint8_t* t = p + kRefRowBytes * kRefRows;
    psx_le::put32(t, s_wait_live);
    psx_le::put32(t + 4, s_wait_pub);
    psx_le::put64(t + 8, s_mdec_clock);
}

bool ref_wire_check(const uint8_t* p, size_t size, bool apply) {
    if (!p || size != kRefWireBytes) return psx_snapshot_bad_field("length %zu", size) != 0;
    const uint8_t* t = p + kRefRowBytes * kRefRows;
    const uint64_t clock = psx_le::get64(t + 8);
    // Decoded into a local copy and checked in full before anything is stored, so a refused
    // snapshot leaves the live rows as they were.
    Row rows[kRefRows];
    for (int r = 0; r < kRefRows; ++r) {
        rows[r] = get_row(p + kRefRowBytes * r);
        if (!row_valid(rows[r], clock)) return psx_snapshot_bad_field("reference DMA row %s", kRowName[r]) != 0;
    }
    const uint32_t live = psx_le::get32(t), pub = psx_le::get32(t + 4);
    if (live > 200 || pub > 200) return psx_snapshot_bad_field("reference DMA read wait") != 0;
    if (apply) {
        std::memcpy(s_rows, rows, sizeof rows);
        s_wait_live = live;
        s_wait_pub = pub;
        s_mdec_clock = clock;
        // Deadlines computed before the load do not fit the new state; zero makes them already
        // past.
        psx_next_service_cycle = 0;
        g_psx_cycle_fast_limit = 0;
    }
    return true;
}

// "SMD1": the MDEC rows' part of the state.
void ref_mdec_tail_write(uint8_t* p) {
    // Fifty-six bytes: the tag, the clock and two rows of 22. Block size, block position, node
    // count, link and the held and halt flags are left out, and loading does not touch them.
    std::memcpy(p, "SMD1", 4);
    psx_le::put64(p + 4, s_mdec_clock);
    uint8_t* q = p + 12;
    for (int r : {kRowMdecIn, kRowMdecOut}) {
        const Row& w = s_rows[r];
        q[0] = w.running;
        q[1] = w.stage;
        psx_le::put32(q + 2, w.cursor);
        psx_le::put32(q + 6, w.words_left);
        psx_le::put32(q + 10, uint32_t(w.credit));
        psx_le::put64(q + 14, w.served_until);
        q += 22;
    }
}

bool ref_mdec_tail_check(const uint8_t* p, bool apply) {
    if (std::memcmp(p, "SMD1", 4) != 0) return psx_snapshot_bad_field("SMD1 tag") != 0;
    const uint64_t clock = psx_le::get64(p + 4);
    const uint8_t* q = p + 12;
    for (int i = 0; i < 2; ++i, q += 22) {
        const uint8_t running = q[0], stage = q[1];
        const uint32_t cursor = psx_le::get32(q + 2), left = psx_le::get32(q + 6);
        const int32_t credit = int32_t(psx_le::get32(q + 10));
        const uint64_t served = psx_le::get64(q + 14);
        if (running > 1 || stage > 1 || (stage && !running) || cursor >= 0x1000000u || left > 0x10000u ||
            credit < -2048 || credit > kCreditCap || served > clock)
            return psx_snapshot_bad_field("SMD1 row %d", i) != 0;
    }
    // Both rows have passed by now, so a bad second row cannot leave the first one loaded.
    if (!apply) return true;
    s_mdec_clock = clock;
    q = p + 12;
    for (int r : {kRowMdecIn, kRowMdecOut}) {
        Row& w = s_rows[r];
        w.running = q[0];
        w.stage = q[1];
        w.cursor = psx_le::get32(q + 2);
        w.words_left = psx_le::get32(q + 6);
        w.credit = int32_t(psx_le::get32(q + 10));
        w.served_until = psx_le::get64(q + 14);
        q += 22;
    }
    return true;
}

void ref_full_tail_write(uint8_t* p) {
    std::memcpy(p, "SDB1", 4);
    psx_le::put32(p + 4, s_flags);
    psx_le::put32(p + 8, g_psx_ram_size);
    ref_wire_write(p + 12);
}

bool ref_full_tail_check(const uint8_t* p, bool apply) {
    if (std::memcmp(p, "SDB1", 4) != 0) return psx_snapshot_bad_field("SDB1 tag") != 0;
    // Rows make sense only under the same models and RAM size, because these decide which rows
    // exist and how ref_ram folds addresses.
    if (psx_le::get32(p + 4) != s_flags) return psx_snapshot_bad_field("SDB1 model flags") != 0;
    if (psx_le::get32(p + 8) != g_psx_ram_size) return psx_snapshot_bad_field("SDB1 RAM size") != 0;
    return ref_wire_check(p + 12, kRefWireBytes, apply);
}

// Flips the lowest bit of one field named as row.field, for example cd.cursor, so a second call
// with the same name restores it. Unknown names change nothing and give false.
bool ref_perturb(const char* name) {
    if (!name) return false;
    if (!std::strcmp(name, "wait.live")) return (s_wait_live ^= 1u), true;
    if (!std::strcmp(name, "wait.published")) return (s_wait_pub ^= 1u), true;
    if (!std::strcmp(name, "mdec.clock")) return (s_mdec_clock ^= 1u), true;
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    int r = -1;
    for (int i = 0; i < kRefRows; ++i)
        if (std::strlen(kRowName[i]) == size_t(dot - name) && !std::strncmp(name, kRowName[i], size_t(dot - name))) r = i;
    if (r < 0) return false;
    Row& w = s_rows[r];
    const char* f = dot + 1;
    if (!std::strcmp(f, "running")) w.running ^= 1u;
    else if (!std::strcmp(f, "halts_cpu")) w.halts_cpu ^= 1u;
    else if (!std::strcmp(f, "stage")) w.stage ^= 1u;
    else if (!std::strcmp(f, "held")) w.held ^= 1u;
    else if (!std::strcmp(f, "cursor")) w.cursor ^= 1u;
    else if (!std::strcmp(f, "words_left")) w.words_left ^= 1u;
    else if (!std::strcmp(f, "blk_words")) w.blk_words ^= 1u;
    else if (!std::strcmp(f, "blk_pos")) w.blk_pos ^= 1u;
    else if (!std::strcmp(f, "node_count")) w.node_count ^= 1u;
    else if (!std::strcmp(f, "link")) w.link ^= 1u;
    else if (!std::strcmp(f, "credit")) w.credit ^= 1;
    else if (!std::strcmp(f, "served_until")) w.served_until ^= 1u;
    else return false;
    return true;
}

}  // namespace fennrel_dma
