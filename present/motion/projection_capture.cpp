// GTE projection capture and replay (see projection_capture.h).
#include "present/motion/projection_capture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"

// Records the guest's perspective projections during a real frame and replays them with blended
// matrices inside a render pass. While capturing, the hook appends to `current`; the end of the
// capture matches those entries with `previous` through the sorted key map, marks the ones that
// may blend, then rebuilds the map over `current` so that replay can look up live commands.
// Captures share one global hook, which serves a single capture at a time. The calls must run in
// the order capture begin, capture end, replay begin, since each relies on the frame or map the
// one before left.
struct PsxProjectionCapture {
    PsxProjectionCapture* next = nullptr;
    uint32_t capacity = 0;
    std::vector<PsxProjectionEntry> current, previous;  // both reserved at creation
    // Key to entry index, sorted by key and then index: the entries of one
    // key in the order they were captured.
    std::vector<std::pair<uint64_t, uint32_t>> map;
    std::vector<uint8_t> used;  // one per entry of the array being matched
    PsxProjectionStats stats{};
    // `ready` means that the last ended capture was non-empty and complete, so the next capture
    // end may pair against it.
    bool capturing = false, replaying = false, ready = false;
    double t = 1.0;
};

namespace {

constexpr uint32_t kMaxEntries = 262144;
// Pairing tries its blend with the same limit that replay uses; keep the two in step.
constexpr double kLargestAngle = 1.2;  // radians between two frames

PsxProjectionCapture* s_captures = nullptr;  // every live capture
// Set and cleared together with the GTE's hook pointer, so it is null whenever no hook is
// installed here.
PsxProjectionCapture* s_active = nullptr;

int pc_hook(CPUState* cpu, uint32_t command);

// Takes the hook from whichever capture held it. That one's flags stay as they are, and its own
// end call leaves the hook alone because s_active no longer matches.
void pc_install(PsxProjectionCapture* c) {
    s_active = c;
    g_psx_projection_command = pc_hook;
}
void pc_unhook() {
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

// Mixes a whole word per step and wraps modulo 2^64. The result depends on the order of the words.
uint64_t pc_mix(uint64_t h, uint32_t v) { return (h ^ v) * 0x100000001B3ull; }

// The projection's inputs, call site, command and matrix as the GTE holds
// them now.
PsxProjectionEntry pc_present(const CPUState* cpu, uint32_t command) {
    PsxProjectionEntry e{};
    // RTPT projects three vertices and so reads six registers, RTPS two. The unread inputs stay
    // zero, which pc_same_call needs because it compares all six.
    const bool triple = (command & 0x3Fu) == 0x30u;
    for (int i = 0; i < (triple ? 6 : 2); ++i) e.input[i] = cpu->gte_data[i];
    // Mirrored addresses give one site: 0x80012340 and 0xA0012340 both become 0x00012340.
    e.site = cpu->gpr[31] & 0x1FFFFFFFu;
    e.command = command;
    uint64_t h = pc_mix(0x14650FB0739D0383ull, e.site);
    h = pc_mix(h, command);
    for (int i = 0; i < (triple ? 6 : 2); ++i) h = pc_mix(h, e.input[i]);
    // The matrix stays out of the key, so a call whose object moved still finds its partner in the
    // frame before.
    e.key = h;
    const uint32_t* c = cpu->gte_ctrl;
    e.current.m[0][0] = int16_t(c[0]);
    e.current.m[0][1] = int16_t(c[0] >> 16);
    e.current.m[0][2] = int16_t(c[1]);
    e.current.m[1][0] = int16_t(c[1] >> 16);
    e.current.m[1][1] = int16_t(c[2]);
    e.current.m[1][2] = int16_t(c[2] >> 16);
    e.current.m[2][0] = int16_t(c[3]);
    e.current.m[2][1] = int16_t(c[3] >> 16);
    e.current.m[2][2] = int16_t(c[4]);
    for (int i = 0; i < 3; ++i) e.current.t[i] = int32_t(c[5 + i]);
    return e;
}

void pc_write_matrix(CPUState* cpu, const PSXMotionMatrix& m) {
    // The uint16_t casts stop sign extension from spilling into the other half: pack(-1, 2) is
    // 0x0002FFFF.
    auto pack = [](int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
    gte_write_ctrl(cpu, 0, pack(m.m[0][0], m.m[0][1]));
    gte_write_ctrl(cpu, 1, pack(m.m[0][2], m.m[1][0]));
    gte_write_ctrl(cpu, 2, pack(m.m[1][1], m.m[1][2]));
    gte_write_ctrl(cpu, 3, pack(m.m[2][0], m.m[2][1]));
    gte_write_ctrl(cpu, 4, uint32_t(uint16_t(m.m[2][2])));
    for (int i = 0; i < 3; ++i) gte_write_ctrl(cpu, 5 + uint32_t(i), uint32_t(m.t[i]));
}

// Leaves `pad` out, so a caller's unset gap cannot make equal matrices differ.
bool pc_same(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

// Settles what the key can't, since two different calls may hash alike.
bool pc_same_call(const PsxProjectionEntry& a, const PsxProjectionEntry& b) {
    return a.site == b.site && a.command == b.command && std::memcmp(a.input, b.input, sizeof a.input) == 0;
}

// Also clears `used`, so each build starts a fresh matching. The stored indices hold only for the
// array passed here.
void pc_build_map(PsxProjectionCapture* c, const std::vector<PsxProjectionEntry>& entries) {
    c->map.clear();
    for (uint32_t i = 0; i < entries.size(); ++i) c->map.emplace_back(entries[i].key, i);
    std::sort(c->map.begin(), c->map.end());
    c->used.assign(entries.size(), 0);
}

// Half-open range of map positions. With keys 5, 5, 9, looking up 5 gives {0, 2} and looking up 7
// the empty {2, 2}.
std::pair<size_t, size_t> pc_find(const PsxProjectionCapture* c, uint64_t key) {
    const auto lo = std::lower_bound(c->map.begin(), c->map.end(), std::make_pair(key, uint32_t(0)));
    auto hi = lo;
    while (hi != c->map.end() && hi->first == key) ++hi;
    return {size_t(lo - c->map.begin()), size_t(hi - c->map.begin())};
}

// Squared translation difference plus the squared element differences in
// sixteenths.
double pc_distance(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    // An element difference of 160 weighs as much as a translation difference of 10: both add 100.
    // Doubles keep the subtraction of two int32 values from overflowing.
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        const double v = double(a.t[i]) - double(b.t[i]);
        d += v * v;
    }
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const double v = (double(a.m[r][k]) - double(b.m[r][k])) / 16.0;
            d += v * v;
        }
    return d;
}

int pc_hook(CPUState* cpu, uint32_t command) {
    const uint32_t code = command & 0x3Fu;
    PsxProjectionCapture* c = s_active;
    if ((code != 0x01u && code != 0x30u) || !c) return 0;
    const bool in_pass = g_psx_render_pass_active != 0;
    if (c->replaying && !in_pass) {
        // The replay outlived its render pass: it is over.
        c->replaying = false;
        pc_unhook();
        return 0;
    }
    if (c->capturing && !in_pass) {
        if (c->current.size() >= c->capacity) {
            // One dropped entry makes the frame incomplete: the end of the capture then skips
            // pairing and clears `ready`, so the next frame goes unpaired too.
            ++c->stats.overflows;
            return 0;
        }
        c->current.push_back(pc_present(cpu, command));
        return 0;
    }
    // Commands seen in a render pass while capturing end here, so re-run guest code never enters
    // the captured frame.
    if (!c->replaying || !in_pass) return 0;
    const PsxProjectionEntry now = pc_present(cpu, command);
    const auto [lo, hi] = pc_find(c, now.key);
    for (size_t k = lo; k < hi; ++k) {
        const uint32_t i = c->map[k].second;
        PsxProjectionEntry& e = c->current[i];
        // Identical calls take successive entries: if entries 3 and 7 match, the first live call
        // uses 3 and the second 7.
        if (c->used[i] || !pc_same_call(e, now) || !pc_same(e.current, now.current)) continue;
        c->used[i] = 1;
        if (!e.blend || pc_same(e.previous, e.current)) return 0;
        PSXMotionMatrix m;
        // `m` is filled even when the blend is refused, because it then receives the current
        // matrix.
        psx_motion_blend_matrix(&e.previous, &e.current, &m, c->t, kLargestAngle);
        pc_write_matrix(cpu, m);
        ++c->stats.replaced;
        return 1;
    }
    return 0;
}

// Greedy matching in capture order: each entry takes the nearest partner still free, so an earlier
// entry can claim one that lies closer to a later entry.
void pc_pair(PsxProjectionCapture* c, int32_t gap, int32_t largest_move) {
    pc_build_map(c, c->previous);
    // With gap 2 and largest_move 500 a component may move 1000. A largest_move of 0 or less
    // allows no movement at all.
    const int64_t limit = int64_t(gap) * int64_t(largest_move > 0 ? largest_move : 0);
    for (PsxProjectionEntry& e : c->current) {
        e.blend = 0;
        const auto [lo, hi] = pc_find(c, e.key);
        size_t best = SIZE_MAX;
        double best_distance = 0;
        for (size_t k = lo; k < hi; ++k) {
            const uint32_t i = c->map[k].second;
            const PsxProjectionEntry& p = c->previous[i];
            if (c->used[i] || !pc_same_call(p, e)) continue;
            const double d = pc_distance(p.current, e.current);
            // The strict comparison keeps the partner captured first when distances tie.
            if (best == SIZE_MAX || d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
        if (best == SIZE_MAX) {
            ++c->stats.unmatched;
            continue;
        }
        // The partner is spent even if the pair is rejected below, so no later entry can take it.
        c->used[best] = 1;
        e.previous = c->previous[best].current;
        bool too_far = false;
        for (int i = 0; i < 3; ++i) {
            const int64_t moved = int64_t(e.current.t[i]) - int64_t(e.previous.t[i]);
            if (moved > limit || -moved > limit) too_far = true;
        }
        PSXMotionMatrix half;
        // A trial blend at the midpoint shows whether the rotations can be blended; `half` itself
        // is dropped.
        if (too_far || !psx_motion_blend_matrix(&e.previous, &e.current, &half, 0.5, kLargestAngle)) {
            ++c->stats.rejected;
            continue;
        }
        e.blend = 1;
        ++c->stats.paired;
        if (!pc_same(e.previous, e.current)) ++c->stats.moving;
    }
}

}  // namespace

extern "C" {

PsxProjectionCapture* psx_projection_create(uint32_t capacity) {
    if (capacity < 1 || capacity > kMaxEntries) return nullptr;
    PsxProjectionCapture* c = new (std::nothrow) PsxProjectionCapture;
    if (!c) return nullptr;
    try {
        c->capacity = capacity;
        // Reserving everything now lets the hook append without allocating, and swapping the two
        // frames keeps both reservations.
        c->current.reserve(capacity);
        c->previous.reserve(capacity);
        c->map.reserve(capacity);
        c->used.reserve(capacity);
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    c->next = s_captures;
    s_captures = c;
    return c;
}

void psx_projection_destroy(PsxProjectionCapture* capture) {
    if (!capture) return;
    // The hook must come off before the memory goes, or the next projection would reach a deleted
    // capture.
    psx_projection_invalidate(capture);
    for (PsxProjectionCapture** p = &s_captures; *p; p = &(*p)->next)
        if (*p == capture) {
            *p = capture->next;
            break;
        }
    delete capture;
}

void psx_projection_invalidate(PsxProjectionCapture* capture) {
    if (!capture) return;
    if (s_active == capture) pc_unhook();
    capture->current.clear();
    capture->previous.clear();
    capture->map.clear();
    capture->used.clear();
    capture->stats = PsxProjectionStats{};
    capture->capturing = capture->replaying = capture->ready = false;
}

void psx_projection_reset_session(void) {
    for (PsxProjectionCapture* c = s_captures; c; c = c->next) psx_projection_invalidate(c);
    pc_unhook();
}

void psx_projection_capture_begin(PsxProjectionCapture* capture) {
    if (!capture || g_psx_render_pass_active) return;
    // The last frame becomes `previous`, and the older one's storage is emptied for reuse.
    std::swap(capture->current, capture->previous);
    capture->current.clear();
    capture->stats = PsxProjectionStats{};
    capture->replaying = false;
    capture->capturing = true;
    pc_install(capture);
}

void psx_projection_capture_end(PsxProjectionCapture* capture, int32_t gap, int32_t largest_move) {
    if (!capture) return;
    capture->capturing = false;
    if (s_active == capture) pc_unhook();
    capture->stats.captured = uint32_t(capture->current.size());
    // `ready` still describes the frame now in `previous`, so it has to be read before it is
    // overwritten below.
    if (gap >= 1 && gap <= 8 && capture->ready && capture->stats.overflows == 0) {
        pc_pair(capture, gap, largest_move);
    } else {
        for (PsxProjectionEntry& e : capture->current) e.blend = 0;
        capture->stats.unmatched = capture->stats.captured;
    }
    capture->ready = capture->stats.overflows == 0 && !capture->current.empty();
    pc_build_map(capture, capture->current);
}

void psx_projection_replay_begin(PsxProjectionCapture* capture, uint32_t t16) {
    if (!capture || !g_psx_render_pass_active) return;
    // Clearing the marks lets one captured frame be replayed several times, each at its own t.
    capture->used.assign(capture->current.size(), 0);
    capture->capturing = false;
    capture->replaying = true;
    // 32768 gives 0.5; anything above 65536 is held at 1.0.
    capture->t = double(std::min<uint32_t>(t16, 65536u)) / 65536.0;
    capture->stats.replaced = 0;
    pc_install(capture);
}

void psx_projection_replay_end(PsxProjectionCapture* capture) {
    if (!capture) return;
    capture->replaying = false;
    if (s_active == capture) pc_unhook();
}

void psx_projection_stats(const PsxProjectionCapture* capture, PsxProjectionStats* stats) {
    if (!stats) return;
    *stats = capture ? capture->stats : PsxProjectionStats{};
}

int psx_projection_same_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b) {
    return a && b && pc_same(*a, *b) ? 1 : 0;
}

}  // extern "C"
