/*
 * Checks compiled guest code against the interpreter by recording the memory operations of a
 * native run and feeding them back to an interpreted re-run of the same code. The bus hooks append
 * each read and write to one shared trace in record mode; in replay mode they answer reads from
 * that trace and compare writes with it. Three users share the trace and must take turns: an
 * explicit shadow-run protocol, a check of one block at a time, and a check of one function
 * segment at a time. The two lockstep checks start from a copy of the CPU state taken at a block
 * leader, re-run on a private copy, and keep their first divergence for the JSON reports until a
 * reset.
 */
#include "core/cpu/ls_shadow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bus/memory.h"
#include "core/cpu/interpreter.h"
#include "core/diag/diag_rings.h"
#include "core/irq/interrupts.h"
#include "core/diag/device_rings.h"

extern "C" {

// Selects what the bus hooks do: 0 passes values through, 1 records, 2 replays. A non-zero value
// also marks the trace as taken, so the begin paths refuse to start while it is set.
uint32_t g_ls_mode = 0;
uint32_t g_ls_replay_active = 0;
// Nesting depth, raised and lowered by the begin/end pair; an end without a begin leaves it at 0.
int32_t g_ls_suppress_record = 0;
// While non-zero, no new block record opens at a leader. A record already open is still closed and
// replayed there.
uint32_t g_ls_dirty_observe = 0;
// PC of the instruction being replayed. The lockstep loops set it before each exec_one, because
// latch_mismatch stamps it into the mismatch from inside a bus hook, where the PC is not passed
// along.
uint32_t g_ls_replay_pc = 0;

}  // extern "C"

namespace {

// Entries 0 to s_ops - 1 are valid, in execution order. Each new recording starts over at entry 0,
// so a divergence has to copy the part it wants to keep.
LsTraceEntry s_trace[PSX_LS_TRACE_MAX];
uint32_t s_ops = 0;         // recorded operations
uint32_t s_replay_idx = 0;  // operations replayed
bool s_overflow = false, s_unreplayable = false, s_exhausted = false, s_exception_seen = false;
bool s_trace_complete = false;  // the last recording ended whole

// For address mismatches, expected is the address the replay used and actual the recorded one; for
// a write value, the same holds for the values. The all-zero state means no mismatch, so
// LS_MISMATCH_NONE has to be 0.
struct Mismatch {
    uint32_t kind, pc, address, expected, actual;
};
Mismatch s_mismatch{};

int s_run_state = 0;  // shadow-run protocol: 0 idle, 1 recording, 2 replaying

// Indexed by the kind numbers that replay_block assigns: 4 to 7 for trace findings. The order is
// tied to those literals, and the function table below numbers the same findings differently
// (write-val is 4 here, 5 there).
const char* const kBlockKinds[] = {"none",      "reg",       "hi",         "lo",
                                   "write-val", "read-addr", "write-addr", "trace-exhausted",
                                   "compiled-extra-ops", "path-cap"};
// Indexed by the kind numbers of lsf_replay_and_compare; a new entry in the middle would shift the
// names of those after it.
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",              "lo",
                                  "pc",        "write-val",  "read-addr",       "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// A finding frozen for the report. Here expected comes from the interpreter and actual from the
// compiled run; where is the block's leader or the function's entry, and reg has meaning only for
// a gpr finding.
struct Divergence {
    bool found;
    uint32_t kind, frame, where, pc, address, expected, actual, reg;
    uint32_t trace_ops, replay_ops, steps, div_idx;
    uint32_t trace_count;
    LsTraceEntry trace[PSX_LS_DIVERGE_TRACE];
};

// Block lockstep.
struct BlockLockstep {
    bool window_set = false;
    uint32_t start = 0, end = 0;
    bool record_only = false;
    bool open = false;  // a block's record is being taken
    uint32_t leader = 0;
    CPUState copy{};
    uint64_t checked = 0;
    Divergence div{};
};
BlockLockstep s_block;

// Function lockstep.
struct FuncLockstep {
    bool window_set = false;
    uint32_t start = 0, end = 0;
    bool record_only = false;
    bool armed = false;      // waiting for, or recording from, its first leader
    bool recording = false;  // the first leader was seen
    uint32_t entry = 0, frame = 0, start_pc = 0;
    CPUState copy{};
    uint64_t checked = 0, skipped_irq = 0, skipped_overflow = 0, skipped_unhandled = 0, skipped_conflict = 0,
             skipped_disabled = 0;
    Divergence div{};
};
FuncLockstep s_func;

// Ignores the top three address bits, so the same physical word seen through different segments
// matches: 0x80012340 and 0xA0012340 are the same PC.
inline bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
// Both ends belong to the window: 100 to 100 covers exactly frame 100, and a start above the end
// covers nothing.
inline bool in_window(bool set, uint32_t start, uint32_t end, uint32_t frame) {
    return set && frame >= start && frame <= end;
}
// Code the lockstep follows: loaded RAM above the kernel's first 64 KiB.
inline bool followed_code(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x10000u && phys < g_psx_ram_size;
}

void clear_trace() {
    s_ops = 0;
    s_replay_idx = 0;
    s_overflow = s_unreplayable = s_exhausted = s_exception_seen = false;
    s_mismatch = Mismatch{};
}

// Keeps only the first mismatch, since everything the replay does after it may just be a
// consequence.
void latch_mismatch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_mismatch.kind != LS_MISMATCH_NONE) return;
    s_mismatch = Mismatch{kind, g_ls_replay_pc, address, expected, actual};
}

// Copies the stretch of trace around div_idx, which the caller must have set. Up to half of the
// window lies before it: with a window of 16, an index of 20 starts the copy at entry 12, and an
// index of 5 starts it at 0.
void fill_trace(Divergence& d) {
    const uint32_t from = d.div_idx > PSX_LS_DIVERGE_TRACE / 2 ? d.div_idx - PSX_LS_DIVERGE_TRACE / 2 : 0;
    d.trace_count = 0;
    for (uint32_t i = from; i < s_ops && d.trace_count < PSX_LS_DIVERGE_TRACE; ++i) d.trace[d.trace_count++] = s_trace[i];
}

// Replay mode around an interpreted re-run; the interpreter's own abort
// record and last-store PC are the native run's business and come back.
// (Plain enter/leave, no destructor: an interpreted instruction may long-jump.)
struct ReplaySaved {
    uint8_t abort;
    const char* reason;
    uint32_t abort_pc, abort_word, last_store_pc;
};
// The abort record is saved before it is cleared; an abort left over from the native run would
// otherwise end the replay after its first instruction.
ReplaySaved replay_enter() {
    const ReplaySaved s{g_interp_abort, g_interp_abort_reason, g_interp_abort_pc, g_interp_abort_word,
                        g_debug_last_store_pc};
    psx_interp_clear_abort();
    s_replay_idx = 0;
    s_exhausted = false;
    s_mismatch = Mismatch{};
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    return s;
}
// The mismatch, the exhausted flag and the replay index stay untouched, because both callers judge
// the replay from them after this returns.
void replay_leave(const ReplaySaved& s) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_interp_abort = s.abort;
    g_interp_abort_reason = s.reason;
    g_interp_abort_pc = s.abort_pc;
    g_interp_abort_word = s.abort_word;
    g_debug_last_store_pc = s.last_store_pc;
}

// A bounded string writer: counts what would have been written.
struct Json {
    char* buf;
    size_t size;
    size_t len = 0;
    // Once the buffer is full, or when it is null, only the length grows. With size 10 and 25
    // characters added, len is 25 and the buffer holds the first 9 and a terminator.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(len < size ? buf + len : nullptr, len < size ? size - len : 0, fmt, ap);
        va_end(ap);
        if (n > 0) len += size_t(n);
    }
    void trace(const Divergence& d) {
        add("\"trace\":[");
        for (uint32_t i = 0; i < d.trace_count; ++i) {
            // An entry takes at most 25 characters, comma included, so 48 leaves space for it, the
            // two closing brackets and the terminator. Without a buffer the size is 0 and the loop
            // stops at once, so the returned length then leaves the entries out.
            if (size < len + 48) break;  // room for the closing of the report
            const LsTraceEntry& e = d.trace[i];
            add("%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', int(e.width), e.address, e.value);
        }
        add("]");
    }
    int result() const { return int(len); }
};

// Re-runs the recorded block from its saved state until a control transfer, the next leader, or
// 512 instructions. The verdict rests on the memory operations alone: a mismatch or a replay that
// wants more operations than were recorded. An abort or the instruction limit by itself reports
// nothing.
void replay_block(uint32_t current_leader) {
    CPUState st = s_block.copy;
    // The leader is moved to the cached segment, so 0xA0012340 is replayed as 0x80012340; the
    // comparison with the next leader ignores the segment.
    uint32_t pc = 0x80000000u | (s_block.leader & 0x1FFFFFFFu);
    const ReplaySaved saved = replay_enter();
    {
        for (int n = 0; n < 512; ++n) {
            g_ls_replay_pc = pc;
            uint32_t next = pc + 4;
            const int r = exec_one(&st, pc, &next);
            // Tested before pc advances, so an exhausted trace is reported at the instruction that
            // ran out.
            if (g_interp_abort || s_mismatch.kind || s_exhausted) break;
            if (r) break;  // a control transfer ends the block
            pc = next;
            if (same_pc(pc, current_leader)) break;
        }
    }
    replay_leave(saved);
    ++s_block.checked;
    if (!s_mismatch.kind && !s_exhausted) return;
    Divergence& d = s_block.div;
    d = Divergence{};
    d.found = true;
    d.kind = s_mismatch.kind == LS_MISMATCH_READ         ? 5u
             : s_mismatch.kind == LS_MISMATCH_WRITE_ADDR ? 6u
             : s_mismatch.kind == LS_MISMATCH_WRITE_VAL  ? 4u
                                                         : 7u;
    d.frame = parity_host_frame();
    d.where = s_block.leader;
    d.pc = s_mismatch.kind ? s_mismatch.pc : pc;
    d.address = s_mismatch.address;
    d.expected = s_mismatch.expected;
    d.actual = s_mismatch.actual;
    d.trace_ops = s_ops;
    d.replay_ops = s_replay_idx;
    d.div_idx = s_replay_idx;
    fill_trace(d);
}

}  // namespace

extern "C" {

// ---- Bus hooks ----

uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        // A full trace keeps its first entries and drops the rest. The flag makes the users
        // discard it, because replaying a mere prefix would look like an exhausted trace.
        if (s_ops >= PSX_LS_TRACE_MAX) {
            s_overflow = true;
        } else {
            s_trace[s_ops++] = LsTraceEntry{0, uint8_t(width), address, value};
        }
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_replay_idx >= s_ops) {
        s_exhausted = true;
        return 0;
    }
    const LsTraceEntry& e = s_trace[s_replay_idx];
    // Kind and width must match too. A halfword read where a word read of the same address was
    // recorded is a mismatch whose expected and actual addresses are equal. The index stays on the
    // entry that did not match.
    if (e.kind == 0 && e.width == width && e.address == address) {
        ++s_replay_idx;
        return e.value;
    }
    latch_mismatch(LS_MISMATCH_READ, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint32_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        if (s_ops >= PSX_LS_TRACE_MAX) {
            s_overflow = true;
        } else {
            s_trace[s_ops++] = LsTraceEntry{1, uint8_t(width), address, value};
        }
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_replay_idx >= s_ops) {
        s_exhausted = true;
        return;
    }
    const LsTraceEntry& e = s_trace[s_replay_idx];
    if (e.kind == 1 && e.width == width && e.address == address) {
        // The operation itself lined up, so the index still moves on. The index reported for a
        // wrong value is therefore one past the store: a wrong store at entry 7 gives 8.
        if (e.value != value) latch_mismatch(LS_MISMATCH_WRITE_VAL, address, value, e.value);
        ++s_replay_idx;
        return;
    }
    latch_mismatch(LS_MISMATCH_WRITE_ADDR, address, address, e.address);
}

void ls_shadow_record_unreplayable(void) { s_unreplayable = true; }
int ls_shadow_recording_unreplayable(void) { return s_unreplayable ? 1 : 0; }
void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}
// Counts only while recording; an exception puts its handler's operations into the trace, and
// ls_func_exit skips such a segment.
void ls_note_exception_entry(void) {
    if (g_ls_mode == 1) s_exception_seen = true;
}

// ---- Shadow-run protocol ----

int ls_shadow_record_begin(void) {
    // An armed function counts as a user of the trace even before its first leader, since its
    // recording may start at the next one.
    if (s_run_state != 0 || g_ls_mode != 0 || g_ls_replay_active || s_func.armed || s_block.open) return 0;
    clear_trace();
    s_trace_complete = false;
    g_ls_mode = 1;
    s_run_state = 1;
    return 1;
}

// The outputs are written even when no recording was running. Returns 1 only for a trace that
// neither overflowed nor was marked unreplayable, which is what ls_shadow_replay_begin requires.
int ls_shadow_record_end(uint32_t* out_ops, uint32_t* out_exception_seen) {
    if (out_ops) *out_ops = s_ops;
    if (out_exception_seen) *out_exception_seen = s_exception_seen ? 1u : 0u;
    if (s_run_state != 1) return 0;
    g_ls_mode = 0;
    s_run_state = 0;
    s_trace_complete = !s_overflow && !s_unreplayable;
    return s_trace_complete ? 1 : 0;
}

int ls_shadow_replay_begin(void) {
    if (s_run_state != 0 || g_ls_mode != 0 || g_ls_replay_active || !s_trace_complete) return 0;
    // Rewinding here lets one complete recording be replayed more than once.
    s_replay_idx = 0;
    s_exhausted = false;
    s_mismatch = Mismatch{};
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    s_run_state = 2;
    return 1;
}

int ls_shadow_replay_end(uint32_t* out_ops, uint32_t* out_kind, uint32_t* out_pc, uint32_t* out_address,
                         uint32_t* out_expected, uint32_t* out_actual) {
    if (out_ops) *out_ops = s_replay_idx;
    if (out_kind) *out_kind = s_mismatch.kind;
    if (out_pc) *out_pc = s_mismatch.pc;
    if (out_address) *out_address = s_mismatch.address;
    if (out_expected) *out_expected = s_mismatch.expected;
    if (out_actual) *out_actual = s_mismatch.actual;
    if (s_run_state != 2) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_run_state = 0;
    // Success needs the whole trace used up: with 10 operations recorded and 8 replayed, the
    // result is 0 although nothing mismatched.
    return (s_replay_idx == s_ops && !s_mismatch.kind && !s_exhausted) ? 1 : 0;
}

// Gives the trace up and bars it from replay; the counts remain readable. When no run is active it
// does nothing, so a finished recording survives.
void ls_shadow_abort(void) {
    if (s_run_state == 0) return;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_run_state = 0;
    s_trace_complete = false;
}

int ls_shadow_run_state(void) { return s_run_state; }

uint32_t ls_trace_ops(void) { return s_ops; }
const LsTraceEntry* ls_trace_entry(uint32_t index) { return index < s_ops ? &s_trace[index] : nullptr; }
uint32_t ls_replay_ops(void) { return s_replay_idx; }
int ls_trace_overflowed(void) { return s_overflow ? 1 : 0; }

// ---- Block lockstep ----

void ls_set_window(uint32_t start_frame, uint32_t end_frame) {
    s_block.window_set = true;
    s_block.start = start_frame;
    s_block.end = end_frame;
}
void ls_set_record_only(int flag) { s_block.record_only = flag != 0; }
uint64_t ls_blocks_checked(void) { return s_block.checked; }

// Called with the CPU state at a block's start. A leader both closes the previous block's record
// and opens the next one, so the record covers exactly what ran between two leaders. An armed
// function comes first and keeps block checking off while it records. A null copy is ignored and
// leaves an open record running.
void ls_at_leader(uint32_t pc, const CPUState* copy) {
    if (!copy) return;
    // The armed function's first leader: its recording starts here.
    if (s_func.armed && !s_func.recording) {
        if (s_run_state != 0 || g_ls_mode != 0) return;
        s_func.copy = *copy;
        s_func.start_pc = pc;
        s_func.recording = true;
        clear_trace();
        g_ls_mode = 1;
        return;
    }
    if (s_func.recording || s_run_state != 0) return;
    // Leaving the window, or having a finding already, drops the open record without a replay.
    if (!in_window(s_block.window_set, s_block.start, s_block.end, parity_host_frame()) || s_block.div.found) {
        if (s_block.open) {
            s_block.open = false;
            g_ls_mode = 0;
        }
        return;
    }
    if (s_block.open) {
        s_block.open = false;
        // Recording has to stop before the replay, and the replay has to run before the saved
        // state and the trace are overwritten for the new block.
        g_ls_mode = 0;
        if (!s_block.record_only && !s_overflow) replay_block(pc);
        if (s_block.div.found) return;
    }
    if (followed_code(pc) && !g_ls_dirty_observe) {
        s_block.copy = *copy;
        s_block.leader = pc;
        clear_trace();
        s_block.open = true;
        g_ls_mode = 1;
    }
}

// ---- Function lockstep ----

void ls_func_set_window(uint32_t start_frame, uint32_t end_frame) {
    s_func.window_set = true;
    s_func.start = start_frame;
    s_func.end = end_frame;
}
void ls_func_set_record_only(int flag) { s_func.record_only = flag != 0; }

// Only arms the check. Recording waits for the first leader in ls_at_leader, so that the register
// copy and the first trace entry belong to the same point. One segment is followed at a time;
// entries met while it is armed count as conflicts.
void ls_func_enter(uint32_t entry, int armed) {
    (void)armed;
    if (!s_func.window_set || s_func.div.found) return;
    if (s_func.armed || s_run_state != 0 || s_block.open || g_ls_mode != 0) {
        ++s_func.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_func.skipped_irq;
        return;
    }
    const uint32_t frame = parity_host_frame();
    if (!in_window(true, s_func.start, s_func.end, frame)) {
        ++s_func.skipped_disabled;
        return;
    }
    if (!followed_code(entry)) return;
    s_func.armed = true;
    s_func.recording = false;
    s_func.entry = entry;
    s_func.frame = frame;
}

// Any exit ends the armed segment, also one that names another entry, which counts as a conflict.
// A segment is compared only if it had a leader, met no exception and fitted the trace; in
// record-only mode it is counted as checked without a replay.
void ls_func_exit(uint32_t entry, CPUState* state, int armed) {
    if (!s_func.armed) return;
    if (s_func.recording) g_ls_mode = 0;
    const bool have_copy = s_func.recording;
    s_func.armed = false;
    s_func.recording = false;
    if (entry != s_func.entry) {
        ++s_func.skipped_conflict;
    } else if (!have_copy || !state || !armed) {
        ++s_func.skipped_unhandled;
    } else if (s_exception_seen) {
        ++s_func.skipped_irq;
    } else if (s_overflow) {
        ++s_func.skipped_overflow;
    } else if (s_func.record_only) {
        ++s_func.checked;
    } else {
        lsf_replay_and_compare(state, s_func.frame, s_func.start_pc);
    }
}

// Replays the segment from its first leader and compares registers only when the replay reached
// the compiled run's final PC with every recorded operation used. Trace findings take precedence,
// as register differences after them would be consequences.
void lsf_replay_and_compare(CPUState* after, uint32_t frame, uint32_t start_pc) {
    if (!after || s_func.div.found) return;
    CPUState st = s_func.copy;
    const uint32_t final_pc = after->pc;
    uint32_t pc = start_pc;
    uint32_t steps = 0;
    bool aborted = false, done = false, reached_final = false;
    const ReplaySaved saved = replay_enter();
    {
        for (; steps < 250000; ++steps) {
            if (final_pc != 0 && same_pc(pc, final_pc)) {
                reached_final = true;
                // Passing the final PC is not enough, since a loop or recursion may cross it
                // earlier. With 12 operations recorded and 9 replayed, the run goes on until the
                // rest are used or another limit ends it.
                if (s_replay_idx == s_ops) {
                    done = true;
                    break;
                }
            }
            if (s_mismatch.kind || s_exhausted) break;
            g_ls_replay_pc = pc;
            uint32_t next = pc + 4;
            const int r = exec_one(&st, pc, &next);
            if (g_interp_abort) {
                aborted = true;
                break;
            }
            // On a control transfer the interpreter leaves the target in the private state's pc;
            // otherwise next holds the following instruction.
            pc = r ? st.pc : next;
        }
    }
    replay_leave(saved);
    ++s_func.checked;

    uint32_t kind = 0, reg = 0, expected = 0, actual = 0;
    if (s_mismatch.kind) {
        kind = s_mismatch.kind == LS_MISMATCH_READ ? 6u : s_mismatch.kind == LS_MISMATCH_WRITE_ADDR ? 7u : 5u;
        expected = s_mismatch.expected;
        actual = s_mismatch.actual;
    } else if (s_exhausted) {
        kind = 8;
    } else if (aborted) {
        kind = 11;
    } else if (!done && (final_pc == 0 || !reached_final)) {
        kind = 10;
    } else if (!done) {
        // The final PC was seen but the step limit came before a clean finish: operations still
        // unused make it a leftover trace, otherwise it is the path cap.
        kind = s_replay_idx < s_ops ? 9u : 10u;
    } else if (final_pc != 0 && !same_pc(pc, final_pc)) {
        kind = 4;
        expected = pc;
        actual = final_pc;
    } else {
        for (uint32_t r = 0; r < 32 && !kind; ++r) {
            if (st.gpr[r] != after->gpr[r]) {
                kind = 1;
                reg = r;
                expected = st.gpr[r];
                actual = after->gpr[r];
            }
        }
        if (!kind && st.hi != after->hi) {
            kind = 2;
            expected = st.hi;
            actual = after->hi;
        } else if (!kind && st.lo != after->lo) {
            kind = 3;
            expected = st.lo;
            actual = after->lo;
        }
    }
    if (!kind) return;
    Divergence& d = s_func.div;
    d = Divergence{};
    d.found = true;
    d.kind = kind;
    d.frame = frame;
    d.where = s_func.entry;
    d.pc = s_mismatch.kind ? s_mismatch.pc : pc;
    d.address = s_mismatch.address;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    d.trace_ops = s_ops;
    d.replay_ops = s_replay_idx;
    d.steps = steps;
    d.div_idx = s_replay_idx;
    fill_trace(d);
}

// ---- Reports ----

int ls_get_diverge_json(char* buffer, size_t size) {
    Json j{buffer, buffer ? size : 0};
    const Divergence& d = s_block.div;
    j.add("{\"found\":%s,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],\"div_idx\":%u,",
          d.found ? "true" : "false", kBlockKinds[d.kind < 10 ? d.kind : 0], d.frame, d.where, d.pc, d.address,
          d.expected, d.actual, static_cast<unsigned long long>(s_block.checked), s_block.start, s_block.end,
          d.div_idx);
    j.trace(d);
    j.add("}");
    return j.result();
}

int ls_get_func_json(char* buffer, size_t size) {
    Json j{buffer, buffer ? size : 0};
    const Divergence& d = s_func.div;
    j.add("{\"found\":%s,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
          "\"div_idx\":%u,",
          d.found ? "true" : "false", kFuncKinds[d.kind < 12 ? d.kind : 0], d.frame, d.where, d.pc, d.address,
          d.expected, d.actual, d.reg, static_cast<unsigned long long>(s_func.checked),
          static_cast<unsigned long long>(s_func.skipped_irq), static_cast<unsigned long long>(s_func.skipped_overflow),
          static_cast<unsigned long long>(s_func.skipped_unhandled),
          static_cast<unsigned long long>(s_func.skipped_conflict),
          static_cast<unsigned long long>(s_func.skipped_disabled), s_func.start, s_func.end, d.trace_ops,
          d.replay_ops, d.steps, d.div_idx);
    j.trace(d);
    j.add("}");
    return j.result();
}

// Also forgets both windows, findings and counters, so lockstep checking stays off until a window
// is set again.
void ls_shadow_reset(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
    g_ls_dirty_observe = 0;
    g_ls_replay_pc = 0;
    clear_trace();
    s_trace_complete = false;
    s_run_state = 0;
    s_block = BlockLockstep{};
    s_func = FuncLockstep{};
}

}  // extern "C"
