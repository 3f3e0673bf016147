// Guest motion tracking and blending (see motion_track.h).
#include "present/motion/motion_track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "core/bus/memory.h"

// Samples guest values by address and kind, matches each against the frame before, and writes or
// returns a value blended between the two. A set holds two buffers that swap roles:
// psx_motion_begin flips them, psx_motion_track fills the current one, and psx_motion_prepare
// sorts both and builds the list of pairs. psx_motion_apply and psx_motion_blend_at then work from
// that list, so prepare has to come after the last track and before either of them. Blends start
// from the recorded values, not from guest memory, so one prepared frame can be blended at several
// t. All sets share one table of guest access functions.
struct PsxMotionSet {
    struct Buffer {
        std::vector<PsxMotionRecord> records;  // capacity reserved at creation
        // The caller's frame number; the difference between two stamps tells how many frames lie
        // between the buffers.
        uint32_t stamp = 0;
        bool open = false;
        // True once mt_sort has ordered and merged the records; a later track clears it again.
        bool sorted = false;
    };
    uint32_t capacity = 0;
    Buffer buffers[2];
    uint32_t current = 0;
    // Whether the other buffer was open when the current frame began. False on the first frame and
    // after an invalidate, which stops pairing with stale records.
    bool previous_open = false;
    // Indices into the previous and current buffers' sorted records. A re-sort would make them
    // stale, so prepare clears them before it fills them again.
    std::vector<uint32_t> pair_previous, pair_current;  // parallel, in current order
    uint32_t frame_gap = 0;
    // Tracking order within the frame; it decides which of several records for one address and
    // kind survives mt_sort.
    uint32_t next_sequence = 0;
};

namespace {

using Quat = std::array<double, 4>;  // w, x, y, z

// The default access to the emulated bus. s_access holds the table in use, and guest reads and
// writes below go through it.
const PsxMotionGuestAccess kBusAccess = {psx_read_word, psx_read_half, psx_host_write_word, psx_host_write_half};
PsxMotionGuestAccess s_access = kBusAccess;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Sign-extends the 16-bit value, so guest 0xFFFF becomes -1.
int32_t mt_half(uint32_t address) { return int16_t(uint16_t(s_access.read_half(address))); }
int32_t mt_word(uint32_t address) { return int32_t(s_access.read_word(address)); }

int32_t mt_round(double v) {
    const double r = std::round(v);  // halves away from zero
    // Converting an out-of-range double to int is undefined, so both ends are clamped before the
    // cast.
    if (r > 2147483647.0) return INT32_MAX;
    if (r < -2147483648.0) return INT32_MIN;
    return int32_t(r);
}
// Rounds to a matrix element and clamps to the 16-bit range the guest stores.
int16_t mt_element(double v) {
    const double r = std::round(v);
    return int16_t(std::clamp(r, -32768.0, 32767.0));
}
// The difference is taken in double because two int32 values can lie further apart than int32
// holds.
int32_t mt_lerp(int32_t a, int32_t b, double t) { return mt_round(double(a) + (double(b) - double(a)) * t); }

// The change of a 12-bit angle taken the shorter way round: -2047..2048.
int32_t mt_angle_delta(int32_t from, int32_t to) {
    // The mask wraps negative differences too: from 4090 to 10 is -4080, which masks to 16; from
    // 10 to 4090 gives 4080, returned as -16. An exact half turn stays +2048.
    int32_t d = (to - from) & 4095;
    return d > 2048 ? d - 4096 : d;
}

struct M3 {
    double e[3][3];
};

// Nine row-major values as doubles, still in fixed point where 4096 stands for 1.0.
M3 mt_m3(const int32_t* v) {
    M3 m;
    for (int i = 0; i < 9; ++i) m.e[i / 3][i % 3] = double(v[i]);
    return m;
}

double mt_row_dot(const M3& m, int a, int b) {
    return m.e[a][0] * m.e[b][0] + m.e[a][1] * m.e[b][1] + m.e[a][2] * m.e[b][2];
}

// Rows of length 4096 within 4 percent, pairwise dots within 0.04 x 4096^2.
bool mt_is_rotation(const M3& m) {
    // Row lengths from 3932.16 to 4259.84 pass. A matrix that also scales, say by one half, fails
    // here and is blended element by element instead.
    for (int r = 0; r < 3; ++r)
        if (std::fabs(std::sqrt(mt_row_dot(m, r, r)) - 4096.0) > 163.84) return false;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs)
        if (std::fabs(mt_row_dot(m, p[0], p[1])) > 671088.64) return false;
    // Mirrored matrices pass as well, since lengths and dots don't show handedness;
    // mt_is_reflection tells them apart.
    return true;
}

bool mt_is_reflection(const M3& m) {
    const auto& e = m.e;
    // Expansion along the first row; a negative determinant means the matrix mirrors.
    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    return det < 0;
}

// A reflection made proper: its third row negated.
M3 mt_proper(M3 m, bool reflection) {
    // Negating one row flips the determinant's sign but keeps row lengths and right angles, so a
    // quaternion can be taken from the result.
    if (reflection)
        for (double& v : m.e[2]) v = -v;
    return m;
}

// Turns a proper rotation into a unit quaternion. The branch is chosen by the largest of the trace
// and the three diagonal elements, which keeps the divisor s well away from zero. A half turn
// about x has the diagonal 1, -1, -1 and trace -1: the first branch would divide by almost
// nothing, while the second gets s = 4 and q = (0, 1, 0, 0).
Quat mt_quat(const M3& in) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = in.e[r][c] / 4096.0;
    const double tr = m[0][0] + m[1][1] + m[2][2];
    Quat q;
    if (tr >= m[0][0] && tr >= m[1][1] && tr >= m[2][2]) {
        const double s = std::sqrt(std::max(tr + 1.0, 1e-12)) * 2.0;
        q = {s / 4.0, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
        const double s = std::sqrt(std::max(1.0 + m[0][0] - m[1][1] - m[2][2], 1e-12)) * 2.0;
        q = {(m[2][1] - m[1][2]) / s, s / 4.0, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] >= m[2][2]) {
        const double s = std::sqrt(std::max(1.0 + m[1][1] - m[0][0] - m[2][2], 1e-12)) * 2.0;
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4.0, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = std::sqrt(std::max(1.0 + m[2][2] - m[0][0] - m[1][1], 1e-12)) * 2.0;
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4.0};
    }
    // Rows may be up to 4 percent off, so the raw quaternion needn't have unit length, which the
    // acos and sin steps of the callers rely on.
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= n > 0 ? n : 1.0;
    return q;
}

// For unit quaternions this is the cosine of half the angle between the rotations. Its sign
// carries no meaning, as q and -q are the same rotation, so callers take the absolute value.
double mt_qdot(const Quat& a, const Quat& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// The angle between two rotations: 2 acos(|q1 . q2|).
double mt_rotation_angle(const M3& a, const M3& b) {
    // The cap at 1.0 matters because rounding can push the dot slightly above it, where acos gives
    // NaN. The result lies in 0..pi.
    const Quat qa = mt_quat(mt_proper(a, mt_is_reflection(a))), qb = mt_quat(mt_proper(b, mt_is_reflection(b)));
    return 2.0 * std::acos(std::min(std::fabs(mt_qdot(qa, qb)), 1.0));
}

// The fallback test when either matrix isn't a rotation: no element may change by more than 4096,
// which is 1.0 in this fixed point.
bool mt_elements_close(const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 9; ++i)
        if (std::abs(int64_t(a[i]) - int64_t(b[i])) > 4096) return false;
    return true;
}

// The rotation test of a pair with angle limit `angle` (already resolved).
bool mt_rotation_passes(const int32_t* a, const int32_t* b, double angle) {
    const M3 ma = mt_m3(a), mb = mt_m3(b);
    if (mt_is_rotation(ma) && mt_is_rotation(mb)) {
        // No turn leads from a mirrored matrix to an unmirrored one, so such a pair passes only
        // under a limit of a full turn or more; mt_blend3 then copies the current matrix.
        if (mt_is_reflection(ma) != mt_is_reflection(mb)) return angle >= kTwoPi;
        return mt_rotation_angle(ma, mb) <= angle;
    }
    return mt_elements_close(a, b);
}

// Blends two 3 x 3 matrices (nine values each) into `out`; false when b was
// copied.
bool mt_blend3(const int32_t* a, const int32_t* b, int32_t* out, double t, double largest) {
    const M3 ma = mt_m3(a), mb = mt_m3(b);
    // One non-rotation is enough to leave the quaternion path. Close elements are mixed directly,
    // e.g. 2048 to 3072 at t = 0.25 gives 2304; distant ones make the blend jump to b.
    if (!(mt_is_rotation(ma) && mt_is_rotation(mb))) {
        if (!mt_elements_close(a, b)) {
            std::memcpy(out, b, 9 * sizeof(int32_t));
            return false;
        }
        for (int i = 0; i < 9; ++i) out[i] = mt_element(double(a[i]) + (double(b[i]) - double(a[i])) * t);
        return true;
    }
    const bool ra = mt_is_reflection(ma), rb = mt_is_reflection(mb);
    if (ra != rb) {
        std::memcpy(out, b, 9 * sizeof(int32_t));
        return false;
    }
    const Quat qa = mt_quat(mt_proper(ma, ra));
    Quat qb = mt_quat(mt_proper(mb, rb));
    double dot = mt_qdot(qa, qb);
    const double theta = std::acos(std::min(std::fabs(dot), 1.0));
    // theta is half the turn and at most pi/2, so a limit of pi or more refuses nothing. Zero or a
    // negative limit stands for pi.
    if (2.0 * theta > (largest > 0 ? largest : std::numbers::pi)) {
        std::memcpy(out, b, 9 * sizeof(int32_t));
        return false;
    }
    // theta came from the absolute dot, so qb must be on the same side as qa; otherwise the
    // weights would not follow the shorter way round.
    if (dot < 0)
        for (double& v : qb) v = -v;
    double wa = 1.0 - t, wb = t;
    // Spherical weights give a steady turning speed. For a 120 degree turn at t = 0.5, theta is 60
    // degrees and both weights are sin 30 / sin 60, about 0.577. Near zero the division by
    // sin(theta) breaks down, so the straight weights stay.
    if (theta > 0.000001) {
        const double s = std::sin(theta);
        wa = std::sin((1.0 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    Quat q;
    for (int i = 0; i < 4; ++i) q[i] = wa * qa[i] + wb * qb[i];
    // The straight mix of nearly equal rotations is a hair short of unit
    // length: normalised, so the matrix built back stays a rotation.
    const double n = std::sqrt(mt_qdot(q, q));
    if (n > 0)
        for (double& v : q) v /= n;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) out[i] = mt_element(r[i] * 4096.0);
    // Both inputs were mirrored and had their third row negated by mt_proper; negating it again
    // gives the result their handedness back.
    if (ra)
        for (int i = 6; i < 9; ++i) out[i] = std::min(-out[i], 32767);
    return true;
}

// Euclidean distance over n components, with differences in double so that extreme guest words
// can't overflow.
double mt_distance(const int32_t* a, const int32_t* b, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) {
        const double d = double(b[i]) - double(a[i]);
        s += d * d;
    }
    return std::sqrt(s);
}

// Loads a value into the common 12-slot layout: matrix elements in 0..8, translation in 9..11,
// vectors, angles and words from slot 0. Unused slots are zero.
void mt_read_value(uint8_t kind, uint32_t address, int32_t* v) {
    std::memset(v, 0, 12 * sizeof(int32_t));
    switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE:
        for (int i = 0; i < 9; ++i) v[i] = mt_half(address + 2 * i);
        // The nine halfwords fill 18 bytes; the translation words start at the next word boundary,
        // offset 20.
        for (int i = 0; i < 3; ++i) v[9 + i] = mt_word(address + 20 + 4 * i);
        break;
    case PSX_MOTION_VECTOR32:
        for (int i = 0; i < 3; ++i) v[i] = mt_word(address + 4 * i);
        break;
    case PSX_MOTION_VECTOR16:
    case PSX_MOTION_ANGLES:
        for (int i = 0; i < 3; ++i) v[i] = mt_half(address + 2 * i);
        break;
    case PSX_MOTION_WORD: v[0] = mt_word(address); break;
    case PSX_MOTION_ROTATION:
        for (int i = 0; i < 9; ++i) v[i] = mt_half(address + 2 * i);
        break;
    default: break;
    }
}

// The blended value of one pair, previous p and current c.
void mt_blend_pair(uint8_t kind, const int32_t* p, const int32_t* c, int32_t* out, double t) {
    std::memset(out, 0, 12 * sizeof(int32_t));
    switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
        // The full-turn limit never refuses, since prepare has already applied the caller's angle.
        // The return value is ignored: even when the rotation is copied from c, the translation
        // below is still blended.
        mt_blend3(p, c, out, t, kTwoPi);
        for (int i = 9; i < 12; ++i) out[i] = mt_lerp(p[i], c[i], t);
        break;
    case PSX_MOTION_MATRIX_TRANSLATE:
        // The rotation is the current one, unblended; mt_write_value leaves it out, but mt_result
        // hands it back.
        std::memcpy(out, c, 9 * sizeof(int32_t));
        for (int i = 9; i < 12; ++i) out[i] = mt_lerp(p[i], c[i], t);
        break;
    case PSX_MOTION_ANGLES:
        // Blends along the shorter way and may leave 0..4095: from 4090 to 10 at t = 0.5 gives
        // 4098, which mt_write_value wraps to 2.
        for (int i = 0; i < 3; ++i) out[i] = mt_round(double(p[i]) + double(mt_angle_delta(p[i], c[i])) * t);
        break;
    case PSX_MOTION_VECTOR32:
    case PSX_MOTION_VECTOR16:
        for (int i = 0; i < 3; ++i) out[i] = mt_lerp(p[i], c[i], t);
        break;
    case PSX_MOTION_WORD: out[0] = mt_lerp(p[0], c[0], t); break;
    default: break;
    }
}

// Stores just the parts a kind covers: a rotation leaves the guest's translation alone, and a
// translation leaves its matrix elements alone. Masking to 16 bits keeps the two's complement
// pattern, so -1 is written as 0xFFFF.
void mt_write_value(uint8_t kind, uint32_t address, const int32_t* v) {
    switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
        for (int i = 0; i < 9; ++i) s_access.write_half(address + 2 * i, uint32_t(v[i]) & 0xFFFFu);
        if (kind == PSX_MOTION_MATRIX)
            for (int i = 0; i < 3; ++i) s_access.write_word(address + 20 + 4 * i, uint32_t(v[9 + i]));
        break;
    case PSX_MOTION_MATRIX_TRANSLATE:
        for (int i = 0; i < 3; ++i) s_access.write_word(address + 20 + 4 * i, uint32_t(v[9 + i]));
        break;
    case PSX_MOTION_VECTOR32:
        for (int i = 0; i < 3; ++i) s_access.write_word(address + 4 * i, uint32_t(v[i]));
        break;
    case PSX_MOTION_VECTOR16:
        for (int i = 0; i < 3; ++i) s_access.write_half(address + 2 * i, uint32_t(v[i]) & 0xFFFFu);
        break;
    case PSX_MOTION_ANGLES:
        for (int i = 0; i < 3; ++i) s_access.write_half(address + 2 * i, uint32_t(v[i]) & 0xFFFu);
        break;
    case PSX_MOTION_WORD: s_access.write_word(address, uint32_t(v[0])); break;
    default: break;
    }
}

// Sorted by address, kind and sequence; records of one address and kind
// merged into the last one tracked.
void mt_sort(PsxMotionSet::Buffer& b) {
    if (b.sorted) return;
    auto& r = b.records;
    std::sort(r.begin(), r.end(), [](const PsxMotionRecord& x, const PsxMotionRecord& y) {
        if (x.address != y.address) return x.address < y.address;
        if (x.kind != y.kind) return x.kind < y.kind;
        return x.sequence < y.sequence;
    });
    // Compacts in place: out never passes i, and a repeat overwrites the kept record. As the
    // sequence ascends within an address and kind, the value tracked last remains.
    size_t out = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (out > 0 && r[out - 1].address == r[i].address && r[out - 1].kind == r[i].kind)
            r[out - 1] = r[i];
        else
            r[out++] = r[i];
    }
    r.resize(out);
    b.sorted = true;
}

// The sort order without the sequence, for the merge walk in prepare and the binary search in
// blend_at.
bool mt_less(const PsxMotionRecord& r, uint32_t address, uint8_t kind) {
    return r.address != address ? r.address < address : r.kind < kind;
}

// Whether the change from p to c is small enough to be motion and not a jump. Distances use limit,
// turns use angle in radians; a full matrix has to pass both.
bool mt_pair_passes(const PsxMotionRecord& p, const PsxMotionRecord& c, double limit, double angle) {
    switch (c.kind) {
    case PSX_MOTION_MATRIX:
        return mt_distance(p.value + 9, c.value + 9, 3) <= limit && mt_rotation_passes(p.value, c.value, angle);
    case PSX_MOTION_ROTATION: return mt_rotation_passes(p.value, c.value, angle);
    case PSX_MOTION_MATRIX_TRANSLATE: return mt_distance(p.value + 9, c.value + 9, 3) <= limit;
    case PSX_MOTION_VECTOR32:
    case PSX_MOTION_VECTOR16: return mt_distance(p.value, c.value, 3) <= limit;
    case PSX_MOTION_ANGLES: {
        // Radians to 4096 units per turn: pi gives 2048, which lets every shortest delta through,
        // and pi/2 gives 1024. Each axis is tested separately.
        const double units = angle * 4096.0 / kTwoPi;
        for (int i = 0; i < 3; ++i)
            if (std::abs(mt_angle_delta(p.value[i], c.value[i])) > units) return false;
        return true;
    }
    case PSX_MOTION_WORD: return std::fabs(double(c.value[0]) - double(p.value[0])) <= limit;
    default: return false;
    }
}

// The caller's buffer must fit the kind: a PSXMotionMatrix for the three matrix kinds, one int32
// for a word, three for the rest. With a null result nothing is copied, so blend_at can be called
// for its return code alone.
void mt_result(uint8_t kind, const int32_t* v, void* result) {
    if (!result) return;
    if (kind == PSX_MOTION_MATRIX || kind == PSX_MOTION_MATRIX_TRANSLATE || kind == PSX_MOTION_ROTATION) {
        PSXMotionMatrix m{};
        for (int i = 0; i < 9; ++i) m.m[i / 3][i % 3] = int16_t(std::clamp(v[i], -32768, 32767));
        for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
        std::memcpy(result, &m, sizeof m);
    } else {
        std::memcpy(result, v, (kind == PSX_MOTION_WORD ? 1 : 3) * sizeof(int32_t));
    }
}

}  // namespace

extern "C" {

// Copies the table and affects every set. A null pointer or a table lacking any of the four
// functions restores the bus defaults.
void psx_motion_set_guest_access(const PsxMotionGuestAccess* access) {
    s_access = access && access->read_word && access->read_half && access->write_word && access->write_half
                   ? *access
                   : kBusAccess;
}

void psx_motion_get_guest_access(PsxMotionGuestAccess* out) {
    if (out) *out = s_access;
}

// 32-bit FNV-1a over the twelve bytes of a, b and c, low byte first, so the result doesn't depend
// on the host's byte order.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t v : {a, b, c})
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x01000193u;
        }
    return h;
}

PsxMotionSet* psx_motion_set_create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    try {
        auto* set = new PsxMotionSet;
        set->capacity = capacity;
        try {
            // Reserving everything here keeps track and prepare from growing the vectors: neither
            // records nor pairs can exceed capacity. If a reservation fails, the half-built set is
            // deleted and null returned.
            for (auto& b : set->buffers) b.records.reserve(capacity);
            set->pair_previous.reserve(capacity);
            set->pair_current.reserve(capacity);
        } catch (const std::bad_alloc&) {
            delete set;
            return nullptr;
        }
        return set;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void psx_motion_set_destroy(PsxMotionSet* set) { delete set; }

// Forgets both frames, for when the old values no longer lead to the new ones. Tracking is refused
// until the next begin, and pairs need a second frame after that.
void psx_motion_invalidate(PsxMotionSet* set) {
    if (!set) return;
    for (auto& b : set->buffers) {
        b.open = false;
        b.records.clear();
        b.sorted = false;
    }
    set->previous_open = false;
    set->pair_previous.clear();
    set->pair_current.clear();
    set->frame_gap = 0;
}

void psx_motion_begin(PsxMotionSet* set, uint32_t stamp) {
    if (!set) return;
    // Must be read before the flip, while current still names the frame just finished.
    set->previous_open = set->buffers[set->current].open;
    set->current ^= 1u;
    PsxMotionSet::Buffer& b = set->buffers[set->current];
    b.records.clear();
    b.stamp = stamp;
    b.open = true;
    b.sorted = false;
    set->next_sequence = 0;
    set->pair_previous.clear();
    set->pair_current.clear();
    set->frame_gap = 0;
}

int psx_motion_track(PsxMotionSet* set, uint32_t kind, uint32_t address, uint32_t key) {
    if (!set || kind < 1 || kind > 7) return 0;
    PsxMotionSet::Buffer& b = set->buffers[set->current];
    // Repeats of one address count against capacity too, as they are merged only in mt_sort.
    if (!b.open || b.records.size() >= set->capacity) return 0;
    PsxMotionRecord r{};
    r.address = address;
    r.key = key;
    r.sequence = set->next_sequence++;
    r.kind = uint8_t(kind);
    // The value is read now, so later guest writes don't change the record.
    mt_read_value(r.kind, address, r.value);
    b.records.push_back(r);
    b.sorted = false;
    return 1;
}

void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* matrix) {
    if (!matrix) return;
    int32_t v[12];
    mt_read_value(PSX_MOTION_MATRIX, address, v);
    mt_result(PSX_MOTION_MATRIX, v, matrix);
}

// With with_rotation zero only the three translation words are written, and the guest's matrix
// elements stay as they are.
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int with_rotation) {
    if (!matrix) return;
    int32_t v[12];
    for (int i = 0; i < 9; ++i) v[i] = matrix->m[i / 3][i % 3];
    for (int i = 0; i < 3; ++i) v[9 + i] = matrix->t[i];
    mt_write_value(with_rotation ? PSX_MOTION_MATRIX : PSX_MOTION_MATRIX_TRANSLATE, address, v);
}

// Builds the pairs for the current frame and returns their number. Each merged record is counted
// once, as paired, unpaired or rejected, so the three add up to st.records.
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats) {
    PsxMotionStats st{};
    if (!set || !set->buffers[set->current].open) {
        if (stats) *stats = st;
        return 0;
    }
    PsxMotionSet::Buffer& cur = set->buffers[set->current];
    PsxMotionSet::Buffer& prev = set->buffers[set->current ^ 1u];
    mt_sort(cur);
    set->pair_previous.clear();
    set->pair_current.clear();
    set->frame_gap = 0;
    st.records = uint32_t(cur.records.size());
    // Unsigned, so a stamp that wraps past zero still gives a small gap, while one that runs
    // backwards gives a huge gap and fails the range test below.
    const uint32_t gap = cur.stamp - prev.stamp;
    if (set->previous_open && prev.open && gap >= 1 && gap <= 8) {
        set->frame_gap = gap;
        mt_sort(prev);
        const double per_frame = limits ? limits->distance_per_frame : 0.0;
        // The distance limit grows with the gap: 100 per frame over 3 frames allows 300. A missing
        // or zero limit allows any distance. The angle limit isn't scaled and defaults to pi.
        const double limit = per_frame > 0 ? per_frame * double(gap) : INFINITY;
        const double angle = limits && limits->angle > 0 ? limits->angle : std::numbers::pi;
        // Both lists share one sort order, so j only moves forward and a single pass finds every
        // match.
        size_t j = 0;
        for (size_t i = 0; i < cur.records.size(); ++i) {
            const PsxMotionRecord& c = cur.records[i];
            while (j < prev.records.size() && mt_less(prev.records[j], c.address, c.kind)) ++j;
            if (j >= prev.records.size() || prev.records[j].address != c.address || prev.records[j].kind != c.kind) {
                ++st.unpaired;
                continue;
            }
            const PsxMotionRecord& p = prev.records[j];
            // A different key at the same address and kind means the place now holds something
            // else, so it counts as rejected, not unpaired.
            if (p.key == c.key && mt_pair_passes(p, c, limit, angle)) {
                set->pair_previous.push_back(uint32_t(j));
                set->pair_current.push_back(uint32_t(i));
            } else {
                ++st.rejected;
            }
        }
    } else {
        st.unpaired = st.records;
    }
    st.pairs = uint32_t(set->pair_current.size());
    st.frame_gap = set->frame_gap;
    if (stats) *stats = st;
    return st.pairs;
}

// Writes the blend of each pair over the guest's value; unpaired and rejected addresses aren't
// touched. Between begin and prepare the pair list is empty and nothing is written.
void psx_motion_apply(PsxMotionSet* set, double t) {
    if (!set) return;
    const PsxMotionSet::Buffer& cur = set->buffers[set->current];
    const PsxMotionSet::Buffer& prev = set->buffers[set->current ^ 1u];
    for (size_t k = 0; k < set->pair_current.size(); ++k) {
        const PsxMotionRecord& c = cur.records[set->pair_current[k]];
        const PsxMotionRecord& p = prev.records[set->pair_previous[k]];
        int32_t v[12];
        mt_blend_pair(c.kind, p.value, c.value, v, t);
        mt_write_value(c.kind, c.address, v);
    }
}

// Returns 1 with a blended value, 0 with the current value when the record has no pair, and -1
// when it isn't tracked or the arguments or frame don't allow a lookup.
int psx_motion_blend_at(PsxMotionSet* set, uint32_t kind, uint32_t address, void* result, double t) {
    if (!set || kind < 1 || kind > 7) return -1;
    const PsxMotionSet::Buffer& cur = set->buffers[set->current];
    if (!cur.open) return -1;
    const uint8_t k = uint8_t(kind);
    if (!cur.sorted) {
        // Before prepare, or after a track that followed it, the order isn't searchable. Going
        // backwards finds the value tracked last, the same one mt_sort would keep.
        for (size_t i = cur.records.size(); i-- > 0;)
            if (cur.records[i].address == address && cur.records[i].kind == k) {
                mt_result(k, cur.records[i].value, result);
                return 0;
            }
        return -1;
    }
    const auto it = std::lower_bound(cur.records.begin(), cur.records.end(), 0,
                                     [&](const PsxMotionRecord& r, int) { return mt_less(r, address, k); });
    if (it == cur.records.end() || it->address != address || it->kind != k) return -1;
    const uint32_t index = uint32_t(it - cur.records.begin());
    // pair_current ascends because prepare walks the records in order, which makes this binary
    // search valid.
    const auto pit = std::lower_bound(set->pair_current.begin(), set->pair_current.end(), index);
    if (pit == set->pair_current.end() || *pit != index) {
        mt_result(k, it->value, result);
        return 0;
    }
    const PsxMotionRecord& p = set->buffers[set->current ^ 1u].records[set->pair_previous[size_t(pit - set->pair_current.begin())]];
    int32_t v[12];
    mt_blend_pair(k, p.value, it->value, v, t);
    mt_result(k, v, result);
    return 1;
}

// Blends two host-side matrices without a set. Returns 0 and leaves result alone if a pointer is
// null; returns 0 with a copy of b if the rotations can't be blended within largest_angle.
int psx_motion_blend_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b, PSXMotionMatrix* result, double t,
                            double largest_angle) {
    if (!a || !b || !result) return 0;
    int32_t va[9], vb[9], out[9];
    for (int i = 0; i < 9; ++i) {
        va[i] = a->m[i / 3][i % 3];
        vb[i] = b->m[i / 3][i % 3];
    }
    const PSXMotionMatrix bb = *b;  // result may alias a or b
    const PSXMotionMatrix aa = *a;
    const bool blended = mt_blend3(va, vb, out, t, largest_angle);
    PSXMotionMatrix r{};
    for (int i = 0; i < 9; ++i) r.m[i / 3][i % 3] = int16_t(out[i]);
    // When the rotation jumps to b the translation jumps with it, so the result is never b's
    // rotation at a halfway position.
    for (int i = 0; i < 3; ++i) r.t[i] = blended ? mt_lerp(aa.t[i], bb.t[i], t) : bb.t[i];
    *result = r;
    return blended ? 1 : 0;
}

}  // extern "C"
