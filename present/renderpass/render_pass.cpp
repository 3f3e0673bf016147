// The render-pass engine: one transaction runs a mod's callback between a
// checkpoint of the machine and its restore, with guest time frozen under a
// guest-cycle watchdog and an escape point for guest code that must stop.
//
// The escape is a long jump from inside guest code back to the transaction.
// Nothing between the escape point and the guest code it leaves owns
// anything that needs destroying: the frames in between are the core's own
// dispatch frames and the plain-data ones here, and the restore puts back
// every nesting word the core keeps for them.
#include "present/renderpass/render_pass.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/io_ports.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/icache.h"
#include "core/cpu/precise_slice.h"
#include "core/diag/frame_trace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dma/dma.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "present/renderpass/render_pass_internal.h"

namespace {

// Also the ceiling: the environment variable read in render_pass_watchdog_cycles can lower this
// limit but not raise it.
constexpr uint64_t kWatchdogDefault = 8000000;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// Compared with the sum of watchdog trips, leaked VRAM writes and refused device reads, so one
// pass that leaks several times can use up much of it.
constexpr uint32_t kFaultLimit = 8;

// The bookkeeping words of the core that a pass may move.
struct CoreWords {
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_func, dispatch_depth, call_bail, call_unit_depth, dma_exec_depth;
    int32_t host_store_depth;
    uint32_t interp_active, exec_phase, safe_resume_pc;
};

// Reads the words into a record. checkpoint_save keeps one for the restore, and nesting_describe
// takes a second to compare with it. A word added here must be added to put_words as well, or the
// restore leaves it as the pass moved it.
CoreWords take_words() {
    CoreWords w{};
    w.store_count = g_guest_store_count;
    w.mmio_count = g_mmio_access_count;
    w.last_store_pc = g_debug_last_store_pc;
    w.current_func = g_debug_current_func_addr;
    w.dispatch_depth = g_psx_dispatch_depth;
    w.call_bail = g_psx_call_bail;
    w.call_unit_depth = g_call_unit_depth;
    w.dma_exec_depth = g_dma_exec_depth;
    w.host_store_depth = g_host_store_depth;
    w.interp_active = g_dirty_interp_active;
    w.exec_phase = g_exec_phase;
    w.safe_resume_pc = g_dirty_safe_resume_pc;
    return w;
}

// The mirror of take_words, run by checkpoint_restore. After an escape it is what repairs the
// depths and flags whose matching decrements were jumped over.
void put_words(const CoreWords& w) {
    g_guest_store_count = w.store_count;
    g_mmio_access_count = w.mmio_count;
    g_debug_last_store_pc = w.last_store_pc;
    g_debug_current_func_addr = w.current_func;
    g_psx_dispatch_depth = w.dispatch_depth;
    g_psx_call_bail = w.call_bail;
    g_call_unit_depth = w.call_unit_depth;
    g_dma_exec_depth = w.dma_exec_depth;
    g_host_store_depth = w.host_store_depth;
    g_dirty_interp_active = w.interp_active;
    g_exec_phase = w.exec_phase;
    g_dirty_safe_resume_pc = w.safe_resume_pc;
}

// The machine as it stood before the callback. There is one instance, inside the engine, so
// transactions cannot nest. It owns its heap buffers and keeps them between transactions; their
// contents also outlive the restore, which is what lets a second eye start from the same copy.
struct Checkpoint {
    uint8_t cpu[sizeof(CPUState)];
    uint8_t* ram = nullptr;
    uint32_t ram_capacity = 0;
    uint32_t ram_size = 0;
    uint8_t scratch[1024];
    uint8_t* icache = nullptr;
    uint32_t icache_size = 0;
    uint32_t i_stat = 0, i_mask = 0, since_vblank = 0;
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], accumulators[3];
    uint8_t* dma = nullptr;
    uint32_t dma_size = 0;
    CoreWords words{};
    PsxLdDelaySlot ld{};
    PsxOverlayFlushFn flush = nullptr;
    PsxModEntryContext mod_context{};
    uint32_t host_call_depth = 0;
    GTERenderPose pose{};
    uint32_t span_start = 0, span_end = 0;
    // A string literal naming the step that failed; render_transaction reports it as the reason of
    // the attempt.
    const char* failure = nullptr;
    // Set at the end of a full save. A reusing save requires it, since the buffers mean nothing
    // before that.
    bool valid = false;
};

// All state of the engine, including the single checkpoint and the single escape point. The flags
// about reuse and planning carry over from one transaction to the next; `running` and
// `in_callback` have meaning only while a callback runs.
struct Engine {
    RenderPassStats stats{};
    StereoStats stereo{};
    RenderPassAttempt attempt{};
    Checkpoint cp;
    PsxCycleSave cycle_save{};
    // Usable only while the frame of run_callback is still on the stack, so every jump tests
    // `in_callback` first.
    jmp_buf escape;
    bool transaction_active = false;
    bool in_callback = false;
    bool device_read_refused = false;
    bool netplay_permitted = false;
    // Whether the backups of the GL side from the last transaction may serve the next one. It
    // counts only together with the three `end_` values below, which show that the guest has not
    // moved since.
    bool gl_backups_reusable = false;
    // Whether the checkpoint left by the last eye still describes the machine, so the next eye can
    // skip copying RAM.
    bool eye_baseline_reusable = false;
    // Set by a plan that planned phases: the next plain pass opens a new
    // generation covering `plan_span` guest frames.
    bool planned = false;
    uint32_t plan_span = 1;
    int local_scope = 0;
    uint64_t leaks_at_begin = 0;
    // Goes up with each successful plan and each call of render_pass_advance_plan; a change
    // prevents GL backups from being reused.
    uint64_t plan_sequence = 0;
    // The CPU state of the running callback, for the diagnostics; null outside a pass, which the
    // fault printers test for.
    CPUState* running = nullptr;
    uint64_t end_plan = 0, end_cycle = 0, end_stores = 0;
    // What an escape left unbalanced, kept until note_fault prints and clears it.
    char nesting[192] = {};
};

Engine g;
// Null until a GL side is registered; until then transaction_status answers that passes cannot
// run. The pointer is kept, so the table must stay alive.
const RenderPassGlSide* s_gl = nullptr;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// On when the variable is set, not empty and does not begin with 0; the value "01" therefore
// counts as off.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// Read once, on the first call, so that the hash before a pass and the one after it are either
// both taken or both left out.
bool verify_on() {
    static const bool on = env_on("PSX_RENDER_PASS_VERIFY");
    return on;
}

// Slower than render_pass_ema: an average of 10 and a sample of 20 give 11. An average of zero
// takes the sample as it is.
double ema(double old, double sample) { return old > 0 ? 0.9 * old + 0.1 * sample : sample; }

void copy_attempt_to_failure() { g.stats.last_failure = g.attempt; }

// Takes eight bytes per step and the tail byte by byte, with memcpy because the data need not be
// aligned. The result depends on host byte order and on how the data is split between calls, so it
// is good for comparing two states within one run, not for storing.
uint64_t mix_bytes(uint64_t h, const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * kFnvPrime;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

uint64_t mix_word(uint64_t h, uint64_t w) { return (h ^ w) * kFnvPrime; }

// Hashes a device through its snapshot functions. The buffer is zeroed first, so bytes the writer
// leaves untouched hash alike both times. A device of size zero, or a failed allocation, leaves
// the hash unchanged.
template <typename Write>
uint64_t mix_device(uint64_t h, uint32_t (*bytes)(void), Write write) {
    const uint32_t n = bytes();
    if (!n) return h;
    auto* buf = static_cast<uint8_t*>(std::malloc(n));
    if (!buf) return h;
    std::memset(buf, 0, n);
    write(buf);
    h = mix_bytes(h, buf, n);
    std::free(buf);
    return h;
}

// Saves the GPU side first, then everything a pass may change. On failure it undoes the GPU save
// itself, because render_transaction does not call checkpoint_restore for a checkpoint that was
// not completed.
bool checkpoint_save(CPUState* ctx, bool reuse) {
    Checkpoint& c = g.cp;
    c.failure = nullptr;
    if (!gpu_pass_checkpoint_save()) {
        c.failure = "checkpoint_gpu";
        return false;
    }
    const uint32_t ram_size = memory_get_ram_bytes();
    // The reuse path leaves the stored copies alone and trusts them to match the machine. The size
    // tests guard the copies in the restore. GPU state and the GTE precision checkpoint are still
    // begun anew, as each restore consumes both.
    if (reuse && c.valid && c.ram_size == ram_size && c.ram && c.dma && c.dma_size == dma_snapshot_bytes()) {
        gte_precision_checkpoint_begin();
        return true;
    }
    std::memcpy(c.cpu, ctx, sizeof(CPUState));
    if (c.ram_capacity < ram_size) {
        // Held in a separate pointer, so that a failed realloc leaves the old buffer owned by the
        // checkpoint.
        auto* grown = static_cast<uint8_t*>(std::realloc(c.ram, ram_size));
        if (!grown) {
            c.failure = "checkpoint_ram";
            gpu_pass_checkpoint_restore();
            return false;
        }
        c.ram = grown;
        c.ram_capacity = ram_size;
    }
    c.ram_size = ram_size;
    std::memcpy(c.ram, memory_get_ram_ptr(), ram_size);
    std::memcpy(c.scratch, memory_get_scratchpad_ptr(), sizeof c.scratch);
    // Allocated once. Without memory for it the pass still runs: the save and the restore both
    // skip the instruction cache.
    if (!c.icache) {
        c.icache_size = psx_icache_snapshot_bytes();
        c.icache = static_cast<uint8_t*>(std::malloc(c.icache_size));
    }
    if (c.icache) psx_icache_snapshot_write(c.icache);
    c.i_stat = i_stat;
    c.i_mask = i_mask;
    c.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(c.counters, c.modes, c.targets, c.toggles, c.accumulators);
    const uint32_t dma_size = dma_snapshot_bytes();
    if (!c.dma || c.dma_size != dma_size) {
        std::free(c.dma);
        // At least one byte is asked for, so a snapshot size of zero is not mistaken for a failed
        // allocation.
        c.dma = static_cast<uint8_t*>(std::malloc(dma_size ? dma_size : 1));
        c.dma_size = dma_size;
        if (!c.dma) {
            c.failure = "checkpoint_dma";
            c.dma_size = 0;
            gpu_pass_checkpoint_restore();
            return false;
        }
    }
    dma_snapshot_write(c.dma);
    c.words = take_words();
    dirty_ram_ld_delay_save(&c.ld);
    c.flush = g_overlay_flush_pending_cycles;
    g_psx_core_hooks.mod_entry_context_save(&c.mod_context);
    c.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&c.pose);
    dirty_ram_span_get(&c.span_start, &c.span_end);
    c.valid = true;
    gte_precision_checkpoint_begin();
    return true;
}

// Puts the machine back in one sweep, after a normal return as well as after an escape. It relies
// on a completed checkpoint_save and leaves the buffers intact for a possible reuse by the next
// eye.
void checkpoint_restore(CPUState* ctx) {
    Checkpoint& c = g.cp;
    gpu_pass_checkpoint_restore();
    if (c.dma) dma_snapshot_read(c.dma, c.dma_size);
    timers_set_snapshot(c.counters, c.modes, c.targets, c.toggles, c.accumulators);
    interrupts_set_cycles_since_vblank(c.since_vblank);
    i_stat = c.i_stat;
    i_mask = c.i_mask;
    std::memcpy(memory_get_ram_ptr(), c.ram, c.ram_size);
    // RAM was just rewritten behind the back of the normal store path, so the whole range is
    // reported.
    psx_kernel_bless_note_range(0, c.ram_size);
    std::memcpy(memory_get_scratchpad_ptr(), c.scratch, sizeof c.scratch);
    if (c.icache) psx_icache_snapshot_read(c.icache, c.icache_size);
    std::memcpy(static_cast<void*>(ctx), c.cpu, sizeof(CPUState));
    // Must follow the copies of i_stat, i_mask and the CPU state: a refresh made earlier could
    // work from the pass's values or be overwritten by the register copy.
    psx_irq_refresh_cause_ip2();
    put_words(c.words);
    dirty_ram_ld_delay_restore(&c.ld);
    g_overlay_flush_pending_cycles = c.flush;
    g_psx_core_hooks.mod_entry_context_restore(&c.mod_context);
    psx_snapshot_host_call_restore(c.host_call_depth);
    gte_render_pose_set(&c.pose);
    dirty_ram_span_set(c.span_start, c.span_end);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
    psx_devices_horizon_forget();
}

// What differs between the host's nesting now and at the checkpoint.
int nesting_describe(char* out, size_t capacity) {
    const CoreWords now = take_words();
    const CoreWords& was = g.cp.words;
    out[0] = '\0';
    int items = 0;
    // Appends one item, with a comma before all but the first. Both arguments are passed whatever
    // the format uses; printf ignores the surplus. When the text is full it is cut off, but the
    // count stays right, and callers decide by the count.
    auto add = [&](const char* fmt, long long a, long long b) {
        char item[64];
        std::snprintf(item, sizeof item, fmt, a, b);
        const size_t used = std::strlen(out);
        std::snprintf(out + used, capacity - used, "%s%s", items ? ", " : "", item);
        ++items;
    };
    if (now.call_unit_depth != was.call_unit_depth)
        add("call unit %+lld", (long long)now.call_unit_depth - (long long)was.call_unit_depth, 0);
    if (g_overlay_flush_pending_cycles != g.cp.flush) add("shard cycle hook", 0, 0);
    if (now.dma_exec_depth != was.dma_exec_depth)
        add("DMA depth %+lld", (long long)now.dma_exec_depth - (long long)was.dma_exec_depth, 0);
    if (now.host_store_depth != was.host_store_depth)
        add("host store depth %+lld", (long long)now.host_store_depth - (long long)was.host_store_depth, 0);
    if (now.interp_active != was.interp_active) add("interpreter flag", 0, 0);
    if (now.exec_phase != was.exec_phase) add("exec phase %lld->%lld", now.exec_phase, was.exec_phase);
    if (now.dispatch_depth != was.dispatch_depth)
        add("dispatch depth %+lld", (long long)now.dispatch_depth - (long long)was.dispatch_depth, 0);
    PsxLdDelaySlot ld{};
    dirty_ram_ld_delay_save(&ld);
    if (std::memcmp(&ld, &g.cp.ld, sizeof ld) != 0) add("pending load", 0, 0);
    PsxModEntryContext mc{};
    g_psx_core_hooks.mod_entry_context_save(&mc);
    if (mc.entry_active != g.cp.mod_context.entry_active)
        add("mod entries %+lld", (long long)mc.entry_active - (long long)g.cp.mod_context.entry_active, 0);
    if (mc.current_mod != g.cp.mod_context.current_mod) add("mod owner", 0, 0);
    const uint32_t depth = psx_snapshot_host_call_depth();
    if (depth != g.cp.host_call_depth) add("host adapter depth %lld->%lld", g.cp.host_call_depth, depth);
    uint32_t s0 = 0, s1 = 0;
    dirty_ram_span_get(&s0, &s1);
    if (s0 != g.cp.span_start || s1 != g.cp.span_end) add("guest span", 0, 0);
    return items;
}

bool nesting_balanced() {
    char text[192];
    return nesting_describe(text, sizeof text) == 0;
}

// Counts a rolled-back pass and prints the first four. It then tests the fault sum: 3 watchdog
// trips, 4 leaks and 1 device read reach 8 and disable passes until render_pass_reset_session
// clears the statistics.
void note_fault(const char* text) {
    ++g.stats.aborted;
    if (g.stats.aborted <= 4) {
        const bool detail = g.nesting[0] != '\0';
        std::fprintf(stderr, "fennrel: render pass rolled back (%s%s%s)\n", text,
                     detail ? "; restored skipped exits: " : "", detail ? g.nesting : "");
    }
    g.nesting[0] = '\0';
    if (g.stats.watchdog + g.stats.vram_leaks + g.stats.device_reads >= kFaultLimit && !g.stats.disabled) {
        g.stats.disabled = 1;
        std::fprintf(stderr, "fennrel: render passes disabled for this session after %u faults\n", kFaultLimit);
    }
}

// Handed to psx_cycle_freeze_begin as the action for an exceeded cycle limit. Inside a callback it
// does not return: it jumps to run_callback, and render_transaction reports the fault after the
// restore.
void watchdog_overrun() {
    ++g.stats.watchdog;
    g.stats.watchdog_tripped = 1;
    if (g.stats.watchdog <= 4 && g.running) {
        std::fprintf(stderr, "fennrel: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     g.running->pc, g_debug_current_func_addr, g.running->gpr[31], g_debug_last_store_pc);
    }
    if (g.in_callback) {
        // Cleared before the jump, so that anything running after the escape cannot jump a second
        // time.
        g.in_callback = false;
        longjmp(g.escape, 1);
    }
}

// The callback behind the escape point: its result, or 0 after an escape.
int run_callback(CPUState* ctx, RenderPassCallback callback, void* user, uint32_t value) {
    volatile int result = 0;
    // setjmp gives 0 when the point is set and 1 when a longjmp arrives, so the callback runs
    // inside this branch and an escape continues below it.
    if (setjmp(g.escape) == 0) {
        g.running = ctx;
        g.in_callback = true;
        result = callback(ctx, user, value);
        g.in_callback = false;
        return result;
    }
    // Escaped: guest code was stopped where it stood.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    char text[192];
    // Only records the imbalance; the words themselves are put back later by checkpoint_restore.
    if (nesting_describe(text, sizeof text) > 0) ++g.stats.nesting_repairs;
    // Copies the full 192 bytes, so both destinations must be at least that large.
    std::memcpy(g.stats.last_abort_detail, text, sizeof text);
    std::memcpy(g.nesting, text, sizeof text);
    return 0;
}

// Maps a mode to the type the status check and the GL side use. Plain gives 0 and a local view 2;
// of the eye modes, 0 and 1 give type 1, while 2 and 3 give type 3. The two named modes must be
// tested first, as the bit test fits eye modes only.
int status_type_of(int mode) {
    if (mode == RENDER_PASS_MODE_PLAIN) return 0;
    if (mode == RENDER_PASS_MODE_LOCAL_VIEW) return 2;
    return (mode & 2) ? 3 : 1;
}

bool is_eye(int mode) { return mode >= 0 && mode <= 3; }

// Closes the GL side for a kept or a discarded pass. Eyes pass their index, 0 or 1, in place of
// the value. The result for a plain pass is ignored and reported as success, so a plain pass is
// not discarded here.
int transaction_end(int mode, uint32_t value, bool keep) {
    if (!s_gl) return 0;
    if (is_eye(mode)) return s_gl->end(status_type_of(mode), uint32_t(mode & 1), keep);
    const int r = s_gl->end(status_type_of(mode), value, keep);
    return mode == RENDER_PASS_MODE_PLAIN ? 1 : r;
}

}  // namespace

extern "C" {

void render_pass_set_gl_side(const RenderPassGlSide* side) { s_gl = side; }
const RenderPassGlSide* render_pass_gl_side(void) { return s_gl; }

int render_pass_engine_active(void) { return g.transaction_active ? 1 : 0; }

// Records a refused port read and stops the guest code that made it. Called outside a callback, it
// returns normally and leaves only the flag and the counters.
void render_pass_refuse_device_read(uint32_t address, uint32_t width) {
    g.device_read_refused = true;
    ++g.stats.device_reads;
    g.stats.last_device_read = address;
    g.stats.last_device_read_width = width;
    if (g.stats.device_reads <= 4 && g.running) {
        std::fprintf(stderr,
                     "fennrel: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     address, g.running->pc, g_debug_current_func_addr, g.running->gpr[31], g_debug_last_store_pc);
    }
    // Has to be stored before the jump, since nothing below the longjmp runs.
    g.attempt.reason = "device_read";
    copy_attempt_to_failure();
    if (g.in_callback) {
        g.in_callback = false;
        longjmp(g.escape, 1);
    }
}

int render_pass_verification_enabled(void) { return verify_on() ? 1 : 0; }

uint64_t render_pass_watchdog_cycles(void) {
    static const uint64_t limit = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_WATCHDOG");
        if (!v || !*v) return kWatchdogDefault;
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        // Trailing characters or a value outside 1000 to 7999999 fall back to the default: "5000"
        // is accepted, "5000x" is not.
        if (*end || n < 1000 || n > 7999999) return kWatchdogDefault;
        std::fprintf(stderr, "fennrel: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                     (unsigned long long)n);
        return uint64_t(n);
    }();
    return limit;
}

// Folds the machine into one number. With verification on, render_transaction takes it before the
// callback and again after the restore, and any difference is a mismatch. The order of the steps
// is part of the result.
uint64_t render_pass_state_hash(CPUState* ctx) {
    uint64_t h = kFnvBasis;
    // Registers, HI and LO, COP0 and the GTE, without the PC.
    const auto* bytes = reinterpret_cast<const uint8_t*>(ctx);
    h = mix_bytes(h, bytes, offsetof(CPUState, pc));
    h = mix_bytes(h, bytes + offsetof(CPUState, hi), 8);
    // 524 is an end offset within CPUState, so a change of its layout before that point changes
    // what is covered.
    h = mix_bytes(h, bytes + offsetof(CPUState, cop0), 524 - offsetof(CPUState, cop0));
    h = mix_bytes(h, memory_get_ram_ptr(), memory_get_ram_bytes());
    h = mix_bytes(h, memory_get_scratchpad_ptr(), 1024);
    h = mix_word(h, render_pass_mod_arenas_hash());
    h = mix_device(h, psx_icache_snapshot_bytes, psx_icache_snapshot_write);
    h = mix_word(h, i_stat);
    h = mix_word(h, i_mask);
    h = mix_word(h, interrupts_get_cycles_since_vblank());
    h = mix_word(h, psx_get_cycle_count());
    uint8_t scale[12];
    psx_guest_cycle_scale_snapshot(scale);
    h = mix_bytes(h, scale, sizeof scale);
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], acc[3];
    timers_get_snapshot(counters, modes, targets, toggles, acc);
    h = mix_bytes(h, reinterpret_cast<const uint8_t*>(counters), sizeof counters);
    h = mix_bytes(h, reinterpret_cast<const uint8_t*>(modes), sizeof modes);
    h = mix_bytes(h, reinterpret_cast<const uint8_t*>(targets), sizeof targets);
    h = mix_bytes(h, reinterpret_cast<const uint8_t*>(toggles), sizeof toggles);
    h = mix_bytes(h, reinterpret_cast<const uint8_t*>(acc), sizeof acc);
    h = mix_device(h, dma_snapshot_bytes, dma_snapshot_write);
    h = mix_word(h, gpu_pass_state_hash());
    // Devices a pass must not touch at all: not checkpointed, only hashed.
    h = mix_device(h, cdrom_snapshot_bytes, cdrom_snapshot_write);
    h = mix_device(h, spu_snapshot_bytes, spu_snapshot_write);
    h = mix_device(h, sio_snapshot_bytes, sio_snapshot_write);
    h = mix_device(h, mdec_snapshot_bytes, mdec_snapshot_write);
    return h;
}

// Returns the first reason a pass of this type cannot run now. Callers treat any nonzero value as
// a refusal, so the available code has to be zero. Asking has no side effect in the engine, and
// render_pass_plan uses it with type 0 before planning.
uint32_t transaction_status(int type) {
    if (g.stats.disabled) return RENDER_PASS_DISABLED;
    const bool online = g_psx_core_hooks.netplay_active() != 0;
    // Type 2 runs only during netplay and type 3 only outside it; types 0 and 1 run during netplay
    // only once permitted.
    if (type == 2 && !online) return RENDER_PASS_NOT_NOW;
    if (type == 3 && online) return RENDER_PASS_NOT_NOW;
    if ((type == 0 || type == 1) && online && !g.netplay_permitted) return RENDER_PASS_NOT_NOW;
    if (render_pass_host_blocked()) return RENDER_PASS_NOT_NOW;
    if (render_pass_host_fast_forward()) return RENDER_PASS_FAST_FORWARD;
    if (!s_gl) return RENDER_PASS_CANNOT;
    if (const uint32_t code = s_gl->unavailable(type)) return code;
    // A second transaction would overwrite the one checkpoint and the one escape point, so a
    // nested call is turned away.
    if (g.transaction_active || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return RENDER_PASS_BUSY;
    return RENDER_PASS_AVAILABLE;
}

// Runs one pass: check the arguments and status, begin the GL side, save the machine, freeze guest
// time, run the callback, end the GL side, restore, unfreeze. The result is 1 only if the picture
// was kept. The machine is restored either way, so a callback cannot leave lasting changes in
// checkpointed state. Early exits undo just what has been started by then.
int render_transaction(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                       int mode) {
    g.attempt = RenderPassAttempt{};
    ++g.stats.pass_attempts;
    g.attempt.attempt = g.stats.pass_attempts;
    g.attempt.plan = g.plan_sequence;
    g.attempt.guest_cycle = psx_get_cycle_count();
    if (request) {
        g.attempt.struct_size = request->struct_size;
        // The fields are read only when the caller's record is large enough to hold them; a
        // shorter one is refused further down.
        if (request->struct_size >= 16) {
            g.attempt.alpha_q16 = request->alpha_q16;
            g.attempt.rect[0] = request->x;
            g.attempt.rect[1] = request->y;
            g.attempt.rect[2] = request->w;
            g.attempt.rect[3] = request->h;
        }
    }
    const int type = status_type_of(mode);
    const bool eye = is_eye(mode);
    if (!request || !ctx || !callback || request->struct_size < 16 || !request->w || !request->h ||
        (mode == RENDER_PASS_MODE_PLAIN && (request->alpha_q16 < 1 || request->alpha_q16 > 65535))) {
        ++g.stats.argument_refused;
        g.attempt.reason = "arguments";
        g.attempt.status = transaction_status(type);
        copy_attempt_to_failure();
        return 0;
    }
    if (const uint32_t status = transaction_status(type)) {
        g.attempt.reason = "status";
        g.attempt.status = status;
        ++g.stats.status_refused;
        copy_attempt_to_failure();
        return 0;
    }
    // Runs before the checkpoint and before the cycle count is read, so whatever the hook settles
    // belongs to the state that is restored.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    const double t0 = now_ms();

    const bool plain = mode == RENDER_PASS_MODE_PLAIN;
    // Only the first plain pass after a plan opens a generation; later ones add to it.
    const bool open_generation = plain && g.planned;
    // Equal plan, cycle count and store count mean the guest has not run since the last
    // transaction ended, so the GL backups taken then still hold.
    const bool gl_reuse = (eye || (plain && !open_generation)) && g.gl_backups_reusable &&
                          g.end_plan == g.plan_sequence && g.end_cycle == psx_get_cycle_count() &&
                          g.end_stores == g_guest_store_count;
    if (!s_gl->begin(type, request->x, request->y, request->w, request->h, open_generation, g.plan_span, gl_reuse)) {
        s_gl->begin_diag(&g.attempt.gl);
        g.attempt.reason = g.attempt.gl.reason ? g.attempt.gl.reason : "gl_begin";
        g.attempt.status = g.attempt.gl.status;
        ++g.stats.begin_refused;
        copy_attempt_to_failure();
        return 0;
    }
    // Cleared only after a successful begin; a refused begin leaves the plan for the next pass.
    g.planned = false;
    g.leaks_at_begin = s_gl->leaks();

    const bool reuse = eye && g.eye_baseline_reusable && render_pass_baseline_reuse_enabled() &&
                       (!render_pass_capture_pair_active() || render_pass_capture_baseline_active());
    if (!checkpoint_save(ctx, reuse)) {
        s_gl->begin_diag(&g.attempt.gl);
        ++g.stats.checkpoint_refused;
        g.attempt.status = transaction_status(type);
        // The GL side has already begun, so it must be closed even though no callback ran.
        transaction_end(mode, 0, false);
        g.attempt.reason = g.cp.failure ? g.cp.failure : "checkpoint";
        copy_attempt_to_failure();
        return 0;
    }
    if (reuse) {
        ++g.stereo.checkpoint_reuses;
    } else {
        ++g.stereo.checkpoint_saves;
        g.stereo.checkpoint_ram_bytes += g.cp.ram_size;
    }

    const uint64_t h0 = verify_on() ? render_pass_state_hash(ctx) : 0;
    const double t1 = now_ms();
    g.transaction_active = true;
    g.device_read_refused = false;
    const uint64_t c0 = psx_get_cycle_count();
    if (eye) {
        g.stereo.eye_cycles[mode & 1] = c0;
        g.stereo.eye_hashes[mode & 1] = h0;
    }
    psx_cycle_freeze_begin(&g.cycle_save, render_pass_watchdog_cycles(), watchdog_overrun);
    // The mask test picks eye modes 2 and 3, which run in the local view scope just as a local
    // view does.
    if (mode == RENDER_PASS_MODE_LOCAL_VIEW || (mode & ~1) == 2) {
        g.local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    // The callback is told which eye it draws, or the phase of a plain pass; a local view gets 0.
    const uint32_t value = eye ? uint32_t(mode & 1) : request->alpha_q16;
    int result = run_callback(ctx, callback, user, mode == RENDER_PASS_MODE_LOCAL_VIEW ? 0 : value);
    if (!result) ++g.stats.discarded;
    // Tested before the restore, which would hide the imbalance. An unbalanced eye is discarded,
    // while other passes are only reported.
    if (result && verify_on() && !nesting_balanced()) {
        ++g.stats.verify_mismatch;
        std::fprintf(stderr, "fennrel: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        if (eye) result = 0;
    }
    g.stats.guest_cycles_last = psx_get_cycle_count() - c0;
    if (eye) {
        GTERenderView view{};
        gte_render_view_get(&view);
        g.stereo.eye_view[mode & 1][0] = view.x;
        g.stereo.eye_view[mode & 1][1] = view.y;
        g.stereo.eye_view[mode & 1][2] = view.z;
    }
    const double t2 = now_ms();
    g.running = nullptr;

    bool keep = false;
    const uint64_t leaks = s_gl->leaks();
    // Any growth of the leak counter discards the pass, even if the callback succeeded: 5 at the
    // start and 7 now adds 2 to the faults.
    if (leaks != g.leaks_at_begin) {
        g.stats.vram_leaks += leaks - g.leaks_at_begin;
    } else {
        keep = result != 0 && !g.device_read_refused;
    }
    if (!transaction_end(mode, keep ? request->alpha_q16 : 0, keep)) {
        if (keep && eye) g.stereo.last_failure = "eye_capture";
        keep = false;
    }
    const double t3 = now_ms();
    g.local_scope = 0;
    gpu_ws_set_local_view_scope(0);
    checkpoint_restore(ctx);
    // Time stays frozen until the machine is back, and the transaction stays marked active until
    // time runs again.
    psx_cycle_freeze_end(&g.cycle_save);
    g.transaction_active = false;
    g.gl_backups_reusable = !(mode == RENDER_PASS_MODE_LOCAL_VIEW && keep);
    // Taken after the restore and the unfreezing, so they equal what the next transaction reads if
    // the guest does not run in between.
    g.end_plan = g.plan_sequence;
    g.end_cycle = psx_get_cycle_count();
    g.end_stores = g_guest_store_count;
    const double t4 = now_ms();
    g.stats.avg_begin_ms = ema(g.stats.avg_begin_ms, t1 - t0);
    g.stats.avg_guest_ms = ema(g.stats.avg_guest_ms, t2 - t1);
    g.stats.avg_end_ms = ema(g.stats.avg_end_ms, t3 - t2);
    g.stats.avg_restore_ms = ema(g.stats.avg_restore_ms, t4 - t3);
    // The frame trace's record of this frame (nothing while it is off): an
    // eye's four stages and cycles, any pass's VRAM leaks.
    if (psx_frame_trace_is_open()) {
        auto us = [](double ms) { return ms > 0 ? uint64_t(ms * 1000.0) : uint64_t(0); };
        if (eye) {
            // The four stages use consecutive trace slots from this base, so those enum values
            // must stay adjacent and in this order.
            const unsigned base = (mode & 1) ? FT_EYE_BEGIN_R : FT_EYE_BEGIN_L;
            psx_frame_trace_add(base, us(t1 - t0));
            psx_frame_trace_add(base + 1, us(t2 - t1));
            psx_frame_trace_add(base + 2, us(t3 - t2));
            psx_frame_trace_add(base + 3, us(t4 - t3));
            psx_frame_trace_eye_cycles(unsigned(mode & 1), unsigned(g.stats.guest_cycles_last));
            psx_frame_trace_attempt(g.attempt.attempt, 0, 0);
            if (reuse) psx_frame_trace_flag(FT_FLAG_BASELINE_REUSED);
            psx_frame_trace_source(2);
        }
        if (leaks != g.leaks_at_begin) psx_frame_trace_gpu(0, unsigned(leaks - g.leaks_at_begin));
    }

    if (verify_on()) {
        const uint64_t h1 = render_pass_state_hash(ctx);
        ++g.stats.verify_checks;
        const bool vram_ok = s_gl->verify_vram();
        // A mismatch costs an eye its picture. If the pass ran on a reused checkpoint, reuse is
        // also turned off, since an outdated copy could be the cause.
        if (h1 != h0 || !vram_ok) {
            ++g.stats.verify_mismatch;
            if (eye) {
                g.stereo.last_failure = "restore_verify";
                keep = false;
            }
            if (reuse && render_pass_baseline_reuse_enabled()) {
                render_pass_baseline_reuse_disable();
                std::fprintf(stderr, "fennrel: pair baseline reuse disabled after a restore-verify mismatch\n");
            }
            if (g.stats.verify_mismatch <= 8)
                std::fprintf(stderr, "fennrel: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)%s\n",
                             (unsigned long long)h0, (unsigned long long)h1, vram_ok ? "" : " (VRAM)");
        }
    }
    // Any pass other than a kept eye ends the reuse, so a later eye takes a full checkpoint.
    g.eye_baseline_reusable = eye && keep && (!render_pass_capture_pair_active() || render_pass_capture_baseline_active());
    const double t5 = now_ms();
    g.stats.last_pass_ms = t5 - t0;
    g.stats.avg_pass_ms = ema(g.stats.avg_pass_ms, g.stats.last_pass_ms);
    // The time reported covers the whole transaction, including the restore and any verification,
    // and is sent for discarded plain passes too.
    if (plain && s_gl->note_cost) s_gl->note_cost(g.stats.last_pass_ms);

    // A kept local view leaves here: it counts apart from the other passes and has no fault to
    // report.
    if (mode == RENDER_PASS_MODE_LOCAL_VIEW && keep) {
        ++g.stats.local_views;
        g.stats.watchdog_tripped = 0;
        return 1;
    }
    // At most one fault is noted per pass, leaks first. A callback that simply returned 0 is
    // discarded without a fault.
    if (keep) {
        ++g.stats.passes;
    } else if (leaks != g.leaks_at_begin) {
        note_fault("VRAM write outside the pass rect");
    } else if (g.stats.watchdog_tripped) {
        note_fault("guest-cycle watchdog");
    } else if (g.device_read_refused) {
        note_fault("read from an uncheckpointed device");
    }
    g.stats.watchdog_tripped = 0;
    // In-between pictures may have fallen due while the pass ran.
    if (plain && s_gl && s_gl->service_presents) s_gl->service_presents();
    return keep ? 1 : 0;
}

uint32_t render_pass_plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity) {
    // Cleared first, so a refused or empty plan also cancels an earlier one that no pass has used.
    g.planned = false;
    if (delay > 8 || span < 1 || span > 8 || !phases || capacity == 0 || transaction_status(0) != 0) return 0;
    if (!s_gl || !s_gl->plan) return 0;
    uint32_t wanted = 0;
    const uint32_t n = s_gl->plan(span, delay, phases, capacity, &wanted);
    g.stats.wanted += wanted;
    if (n) {
        ++g.stats.plans;
        g.stats.planned += n;
        // The new number makes the GL backups of earlier passes unusable for reuse.
        ++g.plan_sequence;
        g.planned = true;
        g.plan_span = span;
    } else if (wanted) {
        // Counts plans where presents were due but no picture could be planned; a window without
        // candidates is not a refusal.
        ++g.stats.refused;
    }
    return n;
}

RenderPassStats* render_pass_get_stats(RenderPassStats* dst) {
    if (!dst) return dst;
    *dst = g.stats;
    // These six counters live outside the engine and are copied at each call, so the engine's own
    // record does not hold current values for them.
    for (int i = 0; i < 6; ++i) dst->dropped[i] = g_render_pass_dropped_writes[i];
    return dst;
}

StereoStats* render_stereo_get_stats(StereoStats* dst) {
    if (dst) *dst = g.stereo;
    return dst;
}

StereoStats* render_pass_stereo_stats_live(void) { return &g.stereo; }

// For requests turned down before render_transaction is reached: it replaces the last attempt but
// does not count a pass attempt.
void render_pass_note_argument_refusal(int type) {
    ++g.stats.argument_refused;
    g.attempt = RenderPassAttempt{};
    g.attempt.reason = "arguments";
    g.attempt.status = transaction_status(type);
    copy_attempt_to_failure();
}

void render_pass_note_local_attempt(void) { ++g.stats.local_attempts; }

// Moves the sequence on without planning, which is enough to stop GL backups from being reused.
uint64_t render_pass_advance_plan(void) { return ++g.plan_sequence; }
void render_pass_eye_baseline_clear(void) { g.eye_baseline_reusable = false; }
uint64_t render_pass_faults(void) { return g.stats.aborted; }
uint64_t render_pass_verify_mismatches(void) { return g.stats.verify_mismatch; }

void render_pass_note_span(int ok) {
    if (ok)
        ++g.stats.spans;
    else
        ++g.stats.span_failures;
}

int psx_mod_local_view_scope(void) { return g.local_scope; }

void render_pass_set_netplay_permitted(int on) { g.netplay_permitted = on != 0; }

// Returns the engine to its starting state for a new session. Clearing the statistics also lifts a
// disable caused by faults. The checkpoint buffers and the plan sequence are kept, and netplay
// permission has to be given again.
void render_pass_reset_session(void) {
    // The frame trace starts over with each session (its switches read
    // again); the host gives it its clock.
    psx_frame_trace_configure_from_env();
    psx_frame_trace_reset();
    g.netplay_permitted = false;
    g.stats = RenderPassStats{};
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    g.device_read_refused = false;
    g.gl_backups_reusable = false;
    g.eye_baseline_reusable = false;
    g.planned = false;
    g.plan_span = 1;
    g.attempt = RenderPassAttempt{};
    g.stereo = StereoStats{};
    // Set after the zeroing, because 0 would name a real eye.
    g.stereo.last_eye = -1;
    g.nesting[0] = '\0';
    render_pass_stereo_reset_session();
    if (s_gl) {
        s_gl->stereo_reset();
        if (s_gl->set_flip_shown) s_gl->set_flip_shown(0);
    }
}

void present_register_core_hooks(void) {
    g_psx_core_hooks.render_pass_read_allowed = render_pass_mmio_read_allowed;
    g_psx_core_hooks.render_pass_store_to = render_pass_store_to;
}

}  // extern "C"
