// The PGXP shadow store: settings and their arming at session start, the
// generation that ages every shadow at once, nested suppression, checkpoints
// with an undo log, word-shadow capture and restore, statistics and rings.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "geometry/gte.h"
#include "geometry/pgxp/pgxp_state.h"
#include "gpu/gpu_device.h"

namespace pgxp {

// Holds the precise shadows of guest memory and registers and decides when a shadow may still be
// believed. An entry is current when its generation equals g_gen, so raising that one number ages
// the store without touching it. Callers reach memory entries through ptr_r to read and ptr_w to
// write; ptr_w copies the entry to the undo log while a checkpoint is open, and the outermost
// rollback puts logged entries, registers, generation and suppression back. Enabling allocates the
// table, and tracking is active while the store is enabled and no suppression is open.
Settings g_set;
// Starts at 1 because generation 0 marks an entry as invalid; zeroed memory is therefore never
// current.
uint32_t g_gen = 1;
PGXPValue* g_table = nullptr;
PGXPValue g_scratch[kScratchEntries];
PGXPValue g_cpu[34];
PGXPValue g_data[32];
PGXPValue g_ctrl[32];
PgxpScalar g_cpu_sc[34];
PgxpScalar g_data_sc[32];
PgxpScalar g_ctrl_sc[32];
uint64_t g_stats[PGXP_STAT_COUNT];
// Its generation is 0, so current() rejects it; cpu_reg() hands it out for register 0.
const PGXPValue kNoShadow{};

namespace {

constexpr uint32_t kStoreRingEntries = 262144;
constexpr uint32_t kWordMissEntries = 8192;
constexpr uint32_t kTriEntries = 65536;
constexpr size_t kTableBytes = size_t(kTableEntries) * sizeof(PGXPValue);

PgxpStoreRecord* s_store_ring = nullptr;
uint64_t s_store_count = 0;
PgxpWordMiss s_word_miss[kWordMissEntries];
uint64_t s_word_miss_count = 0;
PgxpTriangleRecord* s_tri_ring = nullptr;
uint64_t s_tri_count = 0;
const uint32_t* s_trace_a = nullptr;
const uint32_t* s_trace_b = nullptr;
bool s_fail_alloc = false;
bool s_alloc_message_shown = false;

// Zeroed bytes give every entry generation 0, so a new table needs no further set-up. The test
// switch makes this return null as a real failure would.
void* zeroed(size_t bytes) { return s_fail_alloc ? nullptr : std::calloc(1, bytes); }

// ---- Checkpoint ----
struct UndoRecord {
    PGXPValue* entry;
    // Kept beside the pointer so that rollback can clear the touched bit without working out the
    // index again.
    uint32_t bit;
    PGXPValue saved;
};
// State of the open checkpoint. Only the outermost begin fills it and only the outermost rollback
// applies it; depth counts the levels between them.
struct Checkpoint {
    int depth = 0;
    // Set when the log can no longer undo everything; rollback then invalidates the shadows after
    // restoring what it has.
    bool broken = false;
    uint8_t* touched = nullptr;  // one bit per table entry, then the scratchpad
    UndoRecord* log = nullptr;
    size_t count = 0, capacity = 0;
    // The table at the time of opening. Log entries are raw pointers into it, so they mean nothing
    // for another allocation.
    PGXPValue* table = nullptr;
    // Every member initialised, so s_cp needs no start-up code.
    PGXPValue cpu[34] = {}, data[32] = {}, ctrl[32] = {};
    PgxpScalar cpu_sc[34] = {}, data_sc[32] = {}, ctrl_sc[32] = {};
    uint32_t gen = 0;
    int depth_saved = 0;
    bool pending_saved = false;
};
Checkpoint s_cp;
// One bit for each of 0x440000 table entries plus 256 scratchpad entries: 0x88000 + 0x20 bytes.
constexpr size_t kTouchedBytes = (size_t(kTableEntries) + kScratchEntries) / 8;

// Gives scratchpad entries the numbers after the table, so g_scratch + 3 becomes 0x440003. The
// pointer must be into the table or the scratchpad; register shadows have no bit, as a checkpoint
// copies them whole.
uint32_t entry_bit(const PGXPValue* e) {
    if (e >= g_scratch && e < g_scratch + kScratchEntries) return kTableEntries + uint32_t(e - g_scratch);
    return uint32_t(e - g_table);
}

// The shadows that do not age out with the generation: scratchpad and the
// register files.
void clear_scratch_and_registers() {
    std::memset(g_scratch, 0, sizeof g_scratch);
    std::memset(g_cpu, 0, sizeof g_cpu);
    std::memset(g_data, 0, sizeof g_data);
    std::memset(g_ctrl, 0, sizeof g_ctrl);
    std::memset(g_cpu_sc, 0, sizeof g_cpu_sc);
    std::memset(g_data_sc, 0, sizeof g_data_sc);
    std::memset(g_ctrl_sc, 0, sizeof g_ctrl_sc);
}

void clear_everything() {
    if (g_table) std::memset(g_table, 0, kTableBytes);
    clear_scratch_and_registers();
}

void advance_generation() {
    g_gen += 1;
    // Zero is skipped because current() treats it as invalid; the counter goes from 0xFFFFFFFF to
    // 1.
    if (g_gen == 0) {
        // The wrap: every shadow could alias a new generation, so all go.
        clear_everything();
        g_gen = 1;
        if (s_cp.depth > 0) s_cp.broken = true;  // the clear is not logged
    }
}

// active is derived from two settings, so this has to run after either enabled or suppress_depth
// changes.
void update_active() { g_set.active = g_set.enabled && g_set.suppress_depth == 0; }

// Returns true at once when the table exists. A failure is reported once, not on each later
// attempt to enable.
bool allocate_table() {
    if (g_table) return true;
    g_table = static_cast<PGXPValue*>(zeroed(kTableBytes));
    if (g_table) return true;
    if (!s_alloc_message_shown) {
        s_alloc_message_shown = true;
        std::printf("fennrel: precise geometry unavailable (could not allocate %u MiB)\n",
                    unsigned(kTableBytes >> 20));
        std::fflush(stdout);
    }
    return false;
}

// Physical form of an address, RAM masked to its active size.
uint32_t physical(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    // Addresses in the first 8 MiB are folded by the RAM mask, so mirrors of one word share one
    // form: with a mask of 0x1FFFFF, 0x80200010 becomes 0x10. Other addresses lose only their top
    // three bits.
    return (a & 0x1F800000u) == 0 ? (p & g_psx_ram_mask) : p;
}

// The address checks shared by capture and restore.
bool word_address_ok(uint32_t a) {
    // Word shadows exist for whole words, so an address with either low bit set is refused, as is
    // anything from 0xC0000000 up.
    if (a >= 0xC0000000u || (a & 3u)) return false;
    if ((a & 0x1F800000u) == 0) return true;                // RAM
    if ((a & 0x1FFFFC00u) == 0x1F800000u) return true;      // scratchpad
    return psx_mod_gpu_dma_memory_contains(a, 4) != 0;
}

// Puts a captured shadow back inside an open, unbroken checkpoint. Returns 1 when the word now has
// the captured state and 0 when refused; the checks before the entry is noted change nothing.
int restore(uint32_t address, uint32_t value, const PGXPWordShadow* in, bool relocated) {
    if (!in || s_cp.depth == 0 || s_cp.broken) return 0;
    if (!word_address_ok(address) || !word_address_ok(in->address)) return 0;
    // The record must carry the physical address that capture wrote, since the next check compares
    // it directly.
    if (physical(in->address) != in->address) return 0;
    // A plain restore must hit the word it came from; a relocated one may go to another valid
    // word.
    if (!relocated && physical(address) != in->address) return 0;
    if (value != in->value || in->valid > 1) return 0;
    // The capture must belong to the generation in force when the checkpoint opened; an older
    // shadow may have been invalidated since.
    if (in->generation != s_cp.gen) return 0;
    if (in->valid && !g_set.enabled) return 0;
    PGXPValue* e = ptr_r(address);
    // With no entry for the address, a record without precision is already satisfied, while a
    // valid one has nowhere to go.
    if (!e) return in->valid ? 0 : 1;
    checkpoint_note(e);
    // Noting can itself break the checkpoint, for instance when the log cannot grow. The entry is
    // then left alone, because its old content is not saved.
    if (s_cp.broken) return 0;
    if (in->valid) {
        e->x = in->x;
        e->y = in->y;
        e->z = in->z;
        e->flags = in->flags;
        e->value = in->value;
        // Stamped with the present generation rather than the captured one, which may have
        // advanced since the checkpoint opened.
        e->generation = g_gen;
        std::memcpy(e->projection, in->projection, sizeof e->projection);
    } else {
        *e = PGXPValue{};
    }
    return 1;
}

// Tri-state of an environment switch: -1 not given, else 0/1.
// The player's start-up choices (psx_pgxp_set_switches); -1 none.
int g_switch_gc = -1;
int g_switch_pt = -1;

// Only the first character counts: "0" gives 0, "1" or "yes" gives 1, and a variable set to
// nothing also gives 0.
int env_tristate(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return -1;
    return (v[0] == '\0' || v[0] == '0') ? 0 : 1;
}

}  // namespace

// Maps an address to the entry of its word. The low two bits are dropped, so a byte or halfword
// address finds the entry of the word around it. RAM fills the indices below 0x200000, the next
// window those up to 0x3FFFFF and the last 0x400000 to 0x43FFFF; for example 0x1F000004 gives
// 0x400001. Without a table only the scratchpad has entries.
PGXPValue* ptr_r(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) return g_table ? &g_table[(p & g_psx_ram_mask) >> 2] : nullptr;
    if (p >= 0x00800000u && p <= 0x00FFFFFFu) return g_table ? &g_table[0x200000u | ((p - 0x00800000u) >> 2)] : nullptr;
    if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) return g_table ? &g_table[0x400000u | ((p - 0x1F000000u) >> 2)] : nullptr;
    if ((a & 0x1FFFFC00u) == 0x1F800000u) return &g_scratch[(a >> 2) & 0xFFu];
    return nullptr;
}

// Must be called before the entry is changed, since the copy it logs is the one rollback brings
// back. A change made through ptr_r alone would survive the rollback.
PGXPValue* ptr_w(uint32_t a) {
    PGXPValue* e = ptr_r(a);
    if (e && s_cp.depth > 0) checkpoint_note(e);
    return e;
}

void checkpoint_note(PGXPValue* e) {
    if (s_cp.depth == 0) return;
    // Without a bitmap, or with a table other than the one at opening, an entry cannot be logged
    // reliably.
    if (!s_cp.touched || s_cp.table != g_table) {
        s_cp.broken = true;
        return;
    }
    const uint32_t bit = entry_bit(e);
    uint8_t& byte = s_cp.touched[bit >> 3];
    const uint8_t mask = uint8_t(1u << (bit & 7));
    // The first note holds the content from before the checkpoint; a later one would record a
    // value that rollback must discard.
    if (byte & mask) return;
    if (s_cp.count == s_cp.capacity) {
        const size_t grown = s_cp.capacity ? s_cp.capacity * 2 : 65536;
        // A failed realloc leaves the old log in place, so the records already made can still be
        // undone. The log starts at 65536 records and doubles.
        void* p = s_fail_alloc ? nullptr : std::realloc(s_cp.log, grown * sizeof(UndoRecord));
        if (!p) {
            s_cp.broken = true;
            return;
        }
        s_cp.log = static_cast<UndoRecord*>(p);
        s_cp.capacity = grown;
    }
    // The bit is set only once there is room for the record. Each set bit thus has a log record,
    // and rollback relies on that to clear the bitmap.
    byte |= mask;
    s_cp.log[s_cp.count++] = UndoRecord{e, bit, *e};
}

bool checkpoint_open_ok() { return s_cp.depth > 0 && !s_cp.broken; }
uint32_t checkpoint_saved_generation() { return s_cp.gen; }

void store_ring_note(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PGXPValue& source,
                     const PGXPValue* result) {
    if (!s_store_ring) return;
    // The counter runs on without end and the remainder picks the slot, so note number 262144
    // overwrites slot 0.
    PgxpStoreRecord& r = s_store_ring[s_store_count % kStoreRingEntries];
    r.sequence = s_store_count++;
    r.trace_b = s_trace_b ? *s_trace_b : 0;
    r.trace_a = s_trace_a ? *s_trace_a : 0;
    r.address = address;
    r.value = value;
    r.opcode = opcode;
    r.reg = reg;
    r.source_current = current(source) ? 1 : 0;
    r.zero = 0;
    r.source_flags = source.flags;
    // Result fields are filled from a current shadow only, so old components are not mistaken for
    // the outcome of this store.
    const bool res = result && current(*result);
    r.result_flags = res ? result->flags : 0;
    r.x = res ? result->x : 0;
    r.y = res ? result->y : 0;
}

void word_miss_note(uint32_t address, uint32_t value, const PGXPValue* shadow, uint8_t reason) {
    PgxpWordMiss& r = s_word_miss[s_word_miss_count % kWordMissEntries];
    r.sequence = s_word_miss_count++;
    r.address = address;
    r.value = value;
    r.shadow_value = shadow ? shadow->value : 0;
    // The record keeps just the low eight flag bits.
    r.flags = shadow ? uint8_t(shadow->flags) : 0;
    r.current = shadow && current(*shadow) ? 1 : 0;
    r.reason = reason;
    r.zero = 0;
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {

// ---- Settings ----

void pgxp_set_enabled(int on) {
    bool want = on != 0;
    bool allocated = false;
    if (want) {
        // A failure here is tolerated: store_ring_note does nothing without a ring, and tracking
        // goes on.
        if (!s_store_ring) s_store_ring = static_cast<PgxpStoreRecord*>(zeroed(kStoreRingEntries * sizeof(PgxpStoreRecord)));
        if (!g_table) {
            // Without a table the request turns into "off", so callers learn the outcome from
            // pgxp_enabled.
            if (allocate_table()) allocated = true;
            else want = false;
        }
    }
    // Stores made while tracking was off did not update their shadows, so a switch must age
    // whatever the table still holds. Switching off keeps the table allocated.
    if (want != g_set.enabled || allocated) {
        g_set.enabled = want;
        pgxp_invalidate_all();
        update_active();
    }
}
int pgxp_enabled(void) { return g_set.enabled ? 1 : 0; }
int pgxp_active(void) { return g_set.active ? 1 : 0; }
void pgxp_set_cpu_mode(int on) { g_set.cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return g_set.cpu_mode ? 1 : 0; }
void pgxp_set_projection_tracking(int on) {
    const bool v = on != 0;
    // An unchanged setting must return here, or a repeated call would throw away every shadow.
    if (v == g_set.projection_tracking) return;
    g_set.projection_tracking = v;
    pgxp_invalidate_all();
}
int pgxp_projection_tracking(void) { return g_set.projection_tracking ? 1 : 0; }
void pgxp_set_tolerance(float tolerance) { g_set.tolerance = tolerance; }
float pgxp_tolerance(void) { return g_set.tolerance; }
void pgxp_set_position_fallback(int on) { g_set.position_fallback = on != 0; }
int pgxp_position_fallback(void) { return g_set.position_fallback ? 1 : 0; }
void pgxp_set_preserve_projection(int on) { g_set.preserve_projection = on != 0; }
int pgxp_preserve_projection(void) { return g_set.preserve_projection ? 1 : 0; }
void pgxp_set_culling(int on) { g_set.culling = on != 0; }
int pgxp_culling(void) { return g_set.culling ? 1 : 0; }

void pgxp_mod_request(int on, int cpu, int culling) {
    g_set.mod_requested = on != 0;
    g_set.mod_cpu = on && cpu;
    g_set.mod_culling = on && culling;
}
int pgxp_mod_requested(int* cpu, int* culling) {
    if (cpu) *cpu = g_set.mod_cpu ? 1 : 0;
    if (culling) *culling = g_set.mod_culling ? 1 : 0;
    return g_set.mod_requested ? 1 : 0;
}
// Reads the request and then clears it, so one request affects one session start.
int pgxp_mod_request_take(int* cpu, int* culling) {
    const int r = pgxp_mod_requested(cpu, culling);
    pgxp_mod_request(0, 0, 0);
    return r;
}
void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Any negative argument means "not given" and is stored as -1; any other is reduced to 0 or 1.
void psx_pgxp_set_switches(int geometry_correction, int perspective_texturing) {
    g_switch_gc = geometry_correction < 0 ? -1 : geometry_correction ? 1 : 0;
    g_switch_pt = perspective_texturing < 0 ? -1 : perspective_texturing ? 1 : 0;
}

// Settles each option by precedence: start-up switch or environment, then an explicitly configured
// value, then the mod request and the defaults. A null input counts as all zero.
PgxpArmResult psx_pgxp_session_arm(const PgxpArmInput* in, PgxpArmReport* out) {
    const PgxpArmInput zero{};
    const PgxpArmInput& a = in ? *in : zero;
    const int env_gc = g_switch_gc;
    const int env_pt = g_switch_pt;
    const int env_cpu = env_tristate("PSX_PGXP_CPU_MODE");
    const int env_cull = env_tristate("PSX_PGXP_CULLING");
    int req_cpu = 0, req_cull = 0;
    // Taken even when a switch will override it, so that it cannot leak into the next session.
    const bool requested = pgxp_mod_request_take(&req_cpu, &req_cull) != 0;
    const bool mods_only = a.mods_only != 0;

    bool gc;
    if (env_gc >= 0) gc = env_gc != 0;
    else if (a.geometry_correction_configured) gc = a.geometry_correction != 0;
    else gc = requested || (!mods_only && a.geometry_correction);
    bool pt;
    if (env_pt >= 0) pt = env_pt != 0;
    else if (a.perspective_texturing_configured) pt = a.perspective_texturing != 0;
    else pt = mods_only ? requested : (requested || a.perspective_texturing);
    const bool culling_wanted = env_cull >= 0 ? env_cull != 0 : (requested && req_cull);
    // Culling depends on geometry correction and yields to the veto, even when the environment
    // asks for it.
    const bool culling = !a.culling_veto && gc && culling_wanted;
    const bool cpu = env_cpu >= 0 ? env_cpu != 0 : ((requested && req_cpu) || (!mods_only && a.cpu_mode));

    g_set.tolerance = a.tolerance_present ? a.tolerance : 0.5f;
    g_set.position_fallback = a.fallback_present ? a.position_fallback != 0 : true;
    g_set.preserve_projection = a.preserve_projection != 0;
    g_set.culling = culling;
    gte_geometry_correction_set(gc ? 1 : 0);
    gpu_texture_correction_set(pt ? 1 : 0);
    g_set.cpu_mode = cpu;

    if (out) {
        out->geometry_correction = gc;
        out->perspective_texturing = pt;
        out->cpu_mode = cpu;
        // These four keep the -1, so the report can tell "not given" from "off".
        out->env_geometry_correction = env_gc;
        out->env_perspective_texturing = env_pt;
        out->env_cpu_mode = env_cpu;
        out->env_culling = env_cull;
        out->requested = requested;
        out->requested_cpu_mode = req_cpu;
        out->requested_culling = req_cull;
        out->mods_only = mods_only;
        out->culling_veto = a.culling_veto != 0;
        out->geometry_correction_configured = a.geometry_correction_configured;
        out->perspective_texturing_configured = a.perspective_texturing_configured;
    }
    // Packs two flags in each word, the first in bit 0 and the second in bit 32: both on gives
    // 0x100000001.
    return PgxpArmResult{uint64_t(gc) | (uint64_t(pt) << 32), uint64_t(cpu) | (uint64_t(culling) << 32)};
}

// ---- Generation, suppression, checkpoints ----

void pgxp_invalidate_all(void) {
    // Under suppression the request is only remembered; however many arrive, the outermost end
    // advances the generation once.
    if (g_set.suppress_depth != 0) {
        g_set.pending = true;
        return;
    }
    advance_generation();
}

void pgxp_invalidate_word(uint32_t address) {
    if (!g_set.active) return;
    // Goes through ptr_w so that a rollback revives the shadow. Clearing the generation is enough,
    // as readers test it first.
    if (PGXPValue* e = ptr_w(address)) e->generation = 0;
}

void pgxp_suppress_begin(void) {
    g_set.suppress_depth += 1;
    update_active();
}

void pgxp_suppress_end(void) {
    // An end without a begin is ignored; otherwise the depth would go negative and tracking would
    // stay off.
    if (g_set.suppress_depth == 0) return;
    g_set.suppress_depth -= 1;
    if (g_set.suppress_depth == 0) {
        if (g_set.pending) {
            g_set.pending = false;
            advance_generation();
        }
        update_active();
    }
}

void pgxp_checkpoint_begin(void) {
    // Inner levels add no snapshot of their own, so everything returns to the state at the
    // outermost begin.
    if (s_cp.depth++ > 0) return;
    s_cp.broken = false;
    // Allocated once and reused. It is all zero here because rollback clears the bits it finds in
    // the log.
    if (!s_cp.touched) s_cp.touched = static_cast<uint8_t*>(zeroed(kTouchedBytes));
    if (!s_cp.touched) s_cp.broken = true;
    s_cp.table = g_table;
    s_cp.count = 0;
    // Register shadows are copied whole, so code that writes them needs no note.
    std::memcpy(s_cp.cpu, g_cpu, sizeof g_cpu);
    std::memcpy(s_cp.data, g_data, sizeof g_data);
    std::memcpy(s_cp.ctrl, g_ctrl, sizeof g_ctrl);
    std::memcpy(s_cp.cpu_sc, g_cpu_sc, sizeof g_cpu_sc);
    std::memcpy(s_cp.data_sc, g_data_sc, sizeof g_data_sc);
    std::memcpy(s_cp.ctrl_sc, g_ctrl_sc, sizeof g_ctrl_sc);
    s_cp.gen = g_gen;
    s_cp.depth_saved = g_set.suppress_depth;
    s_cp.pending_saved = g_set.pending;
}

void pgxp_checkpoint_rollback(void) {
    if (s_cp.depth == 0) return;
    // An inner rollback undoes nothing by itself; the changes stay until the last level closes.
    if (--s_cp.depth > 0) return;
    for (size_t i = s_cp.count; i-- > 0;) {
        const UndoRecord& r = s_cp.log[i];
        *r.entry = r.saved;
        s_cp.touched[r.bit >> 3] &= uint8_t(~(1u << (r.bit & 7)));
    }
    s_cp.count = 0;
    std::memcpy(g_cpu, s_cp.cpu, sizeof g_cpu);
    std::memcpy(g_data, s_cp.data, sizeof g_data);
    std::memcpy(g_ctrl, s_cp.ctrl, sizeof g_ctrl);
    std::memcpy(g_cpu_sc, s_cp.cpu_sc, sizeof g_cpu_sc);
    std::memcpy(g_data_sc, s_cp.data_sc, sizeof g_data_sc);
    std::memcpy(g_ctrl_sc, s_cp.ctrl_sc, sizeof g_ctrl_sc);
    // The restored entries carry old generation stamps, so the counter must return with them to
    // make them current again.
    g_gen = s_cp.gen;
    g_set.suppress_depth = s_cp.depth_saved;
    g_set.pending = s_cp.pending_saved;
    update_active();
    // Runs after the suppression state is back, because pgxp_invalidate_all uses it to choose
    // between advancing now and leaving the request pending.
    if (s_cp.broken || s_cp.table != g_table) {
        s_cp.broken = false;
        pgxp_invalidate_all();
    }
}

// Forces the store on with CPU mode until the matching end. Returns 0, with the scope still
// closed, when the scope is null or already open or the table cannot be allocated.
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
    if (!scope || scope->open) return 0;
    scope->saved_enabled = g_set.enabled ? 1 : 0;
    scope->saved_cpu_mode = g_set.cpu_mode ? 1 : 0;
    if (!g_set.enabled) {
        pgxp_set_enabled(1);
        if (!g_set.enabled) {
            g_set.cpu_mode = scope->saved_cpu_mode != 0;
            return 0;
        }
    }
    g_set.cpu_mode = true;
    scope->open = 1;
    return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
    if (!scope || !scope->open) return;
    g_set.cpu_mode = scope->saved_cpu_mode != 0;
    // Switches off only what the scope switched on; a store that was enabled before stays enabled
    // with its shadows.
    if (!scope->saved_enabled && g_set.enabled) pgxp_set_enabled(0);
    scope->open = 0;
}

// ---- Word shadows ----

int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPWordShadow* out) {
    // Succeeds for any valid address, even without precision: the record then has valid at 0, and
    // restoring it clears the entry.
    if (!out || !word_address_ok(address)) return 0;
    *out = PGXPWordShadow{};
    out->address = physical(address);
    out->value = value;
    out->generation = g_gen;
    const PGXPValue* e = g_set.enabled ? ptr_r(address) : nullptr;
    // The value must match too, since a shadow whose word has changed says nothing about the
    // present content.
    if (e && current(*e) && e->value == value) {
        out->valid = 1;
        out->x = e->x;
        out->y = e->y;
        out->z = e->z;
        out->flags = e->flags;
        std::memcpy(out->projection, e->projection, sizeof out->projection);
    }
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* in) {
    return restore(address, value, in, false);
}
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* in) {
    return restore(address, value, in, true);
}

// ---- Statistics and rings ----

void pgxp_get_stats(PgxpStats* out) {
    if (out) std::memcpy(out->counter, g_stats, sizeof g_stats);
}
void pgxp_note_rect_bypass(int nonzero) { stat(nonzero ? PGXP_STAT_RECT_NONZERO : PGXP_STAT_RECT_ZERO); }
void pgxp_note_nclip(int a, int b) {
    if (a) stat(PGXP_STAT_NCLIP_NOTE_A);
    if (b) stat(PGXP_STAT_NCLIP_NOTE_B);
}
void pgxp_note_triangle(int n) {
    // Counts by precise vertices: 3 or more, 0 or fewer, and 1 or 2 together.
    stat(n >= 3 ? PGXP_STAT_TRI_PRECISE3 : n <= 0 ? PGXP_STAT_TRI_PRECISE0 : PGXP_STAT_TRI_PRECISE12);
}
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record) {
    if (!record) return;
    if (!s_tri_ring) s_tri_ring = static_cast<PgxpTriangleRecord*>(zeroed(kTriEntries * sizeof(PgxpTriangleRecord)));
    if (!s_tri_ring) return;
    PgxpTriangleRecord& r = s_tri_ring[s_tri_count % kTriEntries];
    // The copy comes first, because the next two lines replace the caller's sequence and
    // checkpoint fields.
    r = *record;
    r.sequence = s_tri_count++;
    r.in_checkpoint = s_cp.depth > 0 ? 1 : 0;
}
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** base, uint32_t* capacity) {
    if (base) *base = s_tri_ring;
    if (capacity) *capacity = s_tri_ring ? kTriEntries : 0;
    // Returns the number of records ever made, which can exceed the capacity; the newest is at
    // (count - 1) % capacity.
    return s_tri_ring ? s_tri_count : 0;
}
uint64_t pgxp_store_ring(const PgxpStoreRecord** base, uint32_t* capacity) {
    if (base) *base = s_store_ring;
    if (capacity) *capacity = s_store_ring ? kStoreRingEntries : 0;
    return s_store_ring ? s_store_count : 0;
}
uint64_t pgxp_word_miss_ring(const PgxpWordMiss** base, uint32_t* capacity) {
    if (base) *base = s_word_miss;
    if (capacity) *capacity = kWordMissEntries;
    return s_word_miss_count;
}
void pgxp_set_trace_sources(const uint32_t* a, const uint32_t* b) {
    // The pointers are kept and read at each store note, so they must stay valid until replaced.
    // Null makes the field 0.
    s_trace_a = a;
    s_trace_b = b;
}

int pgxp_debug_shadow(int kind, uint32_t key, int* cur, uint32_t* value, uint32_t* flags, int32_t* x, int32_t* y,
                      uint32_t* z) {
    const PGXPValue* e = nullptr;
    if (kind == 0) e = ptr_r(key);
    else if (kind == 1 && key < 34) e = &cpu_reg(key);
    else if (kind == 2 && key < 32) e = &g_data[key];
    if (!e) return 0;
    if (cur) *cur = current(*e) ? 1 : 0;
    if (value) *value = e->value;
    if (flags) *flags = e->flags;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (z) *z = e->z;
    return 1;
}

// ---- Test hooks ----

uint32_t pgxp_test_generation(void) { return g_gen; }
// Setting 0xFFFFFFFF makes the next advance take the wrap path.
void pgxp_test_set_generation(uint32_t generation) { g_gen = generation; }
int pgxp_test_suppress_depth(void) { return g_set.suppress_depth; }
int pgxp_test_active(void) { return g_set.active ? 1 : 0; }
void pgxp_test_seed_gte_sxy(int index, uint32_t value, int32_t x, int32_t y, uint16_t z, int cur) {
    if (index < 0 || index > 3) return;
    // Index 0 to 3 selects data registers 12 to 15.
    PGXPValue& s = g_data[12 + index];
    s = PGXPValue{};
    s.x = x;
    s.y = y;
    s.z = z;
    s.flags = z ? 7 : 3;
    s.value = value;
    s.generation = cur ? g_gen : 0;
}
int pgxp_test_get_gte_sxy(int index, uint32_t* value, int32_t* x, int32_t* y, uint16_t* z, int* valid) {
    if (index < 0 || index > 3) return 0;
    const PGXPValue& s = g_data[12 + index];
    if (value) *value = s.value;
    if (x) *x = s.x;
    if (y) *y = s.y;
    if (z) *z = s.z;
    // One valid component of the two is enough here.
    if (valid) *valid = current(s) && (s.flags & (PGXP_X_VALID | PGXP_Y_VALID)) ? 1 : 0;
    return 1;
}
int pgxp_test_table_allocated(void) { return g_table ? 1 : 0; }
void pgxp_test_fail_allocations(int fail) { s_fail_alloc = fail != 0; }
void pgxp_test_release_tables(void) {
    std::free(g_table);
    g_table = nullptr;
    std::free(s_store_ring);
    s_store_ring = nullptr;
    s_store_count = 0;
    s_alloc_message_shown = false;
    // Switched off together with the table, so a later enable allocates again and ages the
    // shadows.
    g_set.enabled = false;
    update_active();
}
void pgxp_test_reset(void) {
    while (s_cp.depth > 0) pgxp_checkpoint_rollback();
    g_set = Settings{};
    // Memory shadows age out with the generation; the table is not touched.
    clear_scratch_and_registers();
    // Called directly, as the settings just reset leave no suppression that could defer it.
    advance_generation();
    std::memset(g_stats, 0, sizeof g_stats);
    s_fail_alloc = false;
}

}  // extern "C"
