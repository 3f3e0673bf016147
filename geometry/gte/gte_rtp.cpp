// Perspective transformation (RTPS, RTPT) with the console's division, and
// the projection settings that act on it: field-of-view scale, horizontal
// squash for wide displays, far exemption and dome widening, the render pose
// and view of the presentation layer, publication for post effects, and the
// depth statistics and probe used for tuning.
#include <atomic>
#include <cmath>
#include <numeric>

#include "geometry/gte/gte_links.h"
#include "geometry/gte/gte_math.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace Fennrel::GTE {

namespace {

// Transforms and projects one vertex per call of gte_rtps_internal, which RTPS runs once and RTPT
// three times, pushing a depth and a screen position into the FIFOs of GTEState. The C functions
// at the end write settings into g_proj; the projection reads them at the next vertex and fills
// the depth statistics and probe kept beside them. FLAG is cleared by the command, gathered by OR
// through the steps and summarised last. The projection registers reach post effects through the
// g_pub atomics, written in the vertex path and read by a function that gives up after three
// tries.
constexpr uint32_t kDomeAllSites = 0x1FFFFFF8u;  // reserved entry: no site squashes
constexpr int kDomeProbeRecords = 48;

// A count of 0 marks the slot as free, so the key means something only when count is nonzero.
struct DomeProbeRecord {
    uint32_t key;
    uint32_t count;
    int32_t maximum;
};

struct Projection {
    uint32_t fov_num = 1, fov_den = 1;
    // Display aspect relative to 4:3, in lowest terms: 16:9 is stored as 4/3. Equal terms mean
    // that no squash is needed.
    uint64_t aspect_num = 1, aspect_den = 1;
    int32_t far_threshold = 900;
    bool far_exempt = false;
    bool dome = false;
    // X is multiplied by dome_den / dome_num, so the widening is the inverse of the stored
    // fraction.
    uint64_t dome_num = 1, dome_den = 1;
    uint32_t dome_sites[32] = {};
    int dome_count = 0;
    bool dome_all = false;  // the list holds the reserved entry
    GTERenderPose pose{};
    // Derived in gte_render_pose_set: the pose is enabled and its matrix is not the identity. It
    // decides whether the view offset is added before or after the rotation.
    bool pose_rotation = false;
    GTERenderView view{};
    // depth statistics
    int32_t sz_min = 0x7FFFFFFF;
    int32_t sz_max = 0;
    uint32_t sz_count = 0;
    uint32_t sz_far = 0;
    // dome probe
    bool probe_armed = false;
    int32_t probe_depth = 4000;
    DomeProbeRecord probe[kDomeProbeRecords] = {};
    bool warned = false;
};

Projection g_proj;

// Publication for post effects: a sequence lock of atomics.
std::atomic<uint32_t> g_pub_flag{0};  // bit 0 on, bits 1-31 change counter
// Odd while the writer is between its two increments; a reader accepts values only if it saw the
// same even number before and after.
std::atomic<uint32_t> g_pub_seq{0};
std::atomic<uint32_t> g_pub_h{0};
std::atomic<int32_t> g_pub_ofx{0};
std::atomic<int32_t> g_pub_ofy{0};
// The g_pub_flag word under which the values were published. It lets the reader reject values left
// from an earlier enabling.
std::atomic<uint32_t> g_pub_word{0};
// The writer's plain copy of what it last published, which spares the atomics a rewrite for each
// vertex with unchanged registers.
struct {
    bool valid = false;
    uint32_t flag = 0, h = 0;
    int32_t ofx = 0, ofy = 0;
} g_pub_last;

// 257 entries because the rounded index in unr_divide reaches 256: a normalised divisor of FFFFh
// gives (7FC0h + 40h) >> 7 = 100h.
uint8_t g_div_table[257];
bool g_div_built = false;

void build_div_table() {
    for (int i = 0; i <= 256; ++i) {
        // At i = 256 the formula gives 513 / 2 - 257 = -1, which the next line stores as 0; at i =
        // 0 it gives 255.
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        g_div_table[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
    g_div_built = true;
}

// The console's unsigned Newton-Raphson division of h by d; bit 17 and
// 1FFFFh when h is not below 2 x d.
uint32_t unr_divide(GTEState* s, uint32_t h, uint32_t d) {
    // This also catches d = 0, since no unsigned h is below 0, so __builtin_clz never sees a zero,
    // for which it is undefined.
    if (!(h < 2 * d)) {
        s->FLAG |= FLAG_DIV_OVERFLOW;
        return 0x1FFFF;
    }
    if (!g_div_built) build_div_table();
    // Shifts d so that bit 15 is its top bit; d must fit 16 bits or the shift count would be
    // negative. With h = 100h and d = 200h, n is 6, dd 8000h and u 200h; the two refinement steps
    // give e = 10000h and then 20000h, and q = 8000h, which is 0.5 in 16.16.
    const int n = __builtin_clz(d) - 16;
    const int64_t dd = static_cast<int64_t>(d) << n;
    const int64_t u = g_div_table[((dd & 0x7FC0) + 0x40) >> 7] + 0x101;
    int64_t e = (0x2000080 - dd * u) >> 8;
    e = (0x80 + e * u) >> 8;
    const int64_t q = ((static_cast<int64_t>(h) << n) * e + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(q);
}

inline int64_t clamp64(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Rounds half away from zero; far out of range values stop at +-2^60 so
// that the sums they join cannot overflow.
inline int64_t round_away(double v) {
    constexpr double kLimit = 1152921504606846976.0;  // 2^60
    // Only a NaN differs from itself; it becomes 0 because llround has no defined result for it.
    if (!(v == v)) return 0;
    if (v >= kLimit) return int64_t{1} << 60;
    if (v <= -kLimit) return -(int64_t{1} << 60);
    return static_cast<int64_t>(std::llround(v));
}

// The product is formed in 128 bits, so it cannot wrap before the division, which truncates toward
// zero: -7 scaled by 3/4 gives -5. The divisor must not be 0; the setters keep both terms
// positive.
inline int64_t scale(int64_t x, uint64_t mult, uint64_t divisor) {
    return clamp64(static_cast<__int128>(x) * static_cast<__int128>(mult) / static_cast<__int128>(divisor));
}

void check44_xyz(GTEState* s, const int64_t v[3]) {
    for (int i = 0; i < 3; ++i) check44(s, i + 1, v[i]);
}

void publish_projection(const GTEState* s) {
    // The flag word is part of the comparison below, so switching publication off and on forces a
    // fresh publication even when H, OFX and OFY are unchanged.
    const uint32_t w = g_pub_flag.load();
    if (!(w & 1u)) return;
    if (g_pub_last.valid && g_pub_last.flag == w && g_pub_last.h == s->H && g_pub_last.ofx == s->OFX &&
        g_pub_last.ofy == s->OFY)
        return;
    // The count turns odd before the first value is stored and even after the last. Moving a store
    // outside this pair would let a reader accept a mixture of old and new values.
    g_pub_seq.fetch_add(1);
    g_pub_h.store(s->H);
    g_pub_ofx.store(s->OFX);
    g_pub_ofy.store(s->OFY);
    g_pub_word.store(w);
    g_pub_seq.fetch_add(1);
    g_pub_last = {true, w, s->H, s->OFX, s->OFY};
}

void dome_probe_note(int32_t sz3) {
    if (!g_proj.probe_armed || sz3 < g_proj.probe_depth) return;
    DomeProbeRecord* slot = nullptr;
    // Looks for a record in use before taking a free one, so repeated notes add to the same count
    // and maximum.
    for (auto& r : g_proj.probe)
        if (r.count != 0 && r.key == 0) {
            slot = &r;
            break;
        }
    if (!slot)
        for (auto& r : g_proj.probe)
            if (r.count == 0) {
                slot = &r;
                break;
            }
    if (!slot) return;
    slot->key = 0;
    slot->count += 1;
    if (sz3 > slot->maximum) slot->maximum = sz3;
}

}  // namespace

// Returns H times the scale, kept within 1 to FFFFh for a nonzero H, so that a small scale cannot
// turn it into 0. H = 320 with 3/2 gives 480; H = 1 with 1/2 gives 1. While netplay is active the
// setting has no effect, and the message is printed once.
uint32_t gte_effective_h(uint32_t h) {
    if (g_proj.fov_num == g_proj.fov_den || h == 0) return h;
    if (link_netplay_active()) {
        if (!g_proj.warned) {
            g_proj.warned = true;
            std::fputs("fennrel: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    const uint64_t p = static_cast<uint64_t>(h) * g_proj.fov_num;
    if (p < g_proj.fov_den) return 1;
    const uint64_t q = p / g_proj.fov_den;
    return q > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(q);
}

// Reports the pose's own flag; the projection also asks link_projective_rendering before it takes
// the floating-point paths.
bool gte_render_pose_projective() { return g_proj.pose.projective != 0; }

// Runs the whole pipeline for one vector and shifts both FIFOs once. It only adds bits to FLAG, so
// the caller must clear FLAG before the first vector and set the summary after the last. The last
// argument enables the depth cue.
void gte_rtps_internal(GTEState* s, const int16_t vec[3], bool last, uint32_t command) {
    const uint32_t sh = gte_sf_shift(command);
    const bool lm = gte_lm(command);
    const bool suppressed = gte_side_effects_suppressed();
    const GTERenderPose& pose = g_proj.pose;
    const bool projective = pose.projective != 0 && link_projective_rendering();
    const bool float_xf = projective && pose.float_transform != 0;
    const uint32_t eff_h = gte_effective_h(s->H);

    // 1-2. Camera space, with the render view added to the translation.
    int64_t tr[3] = {s->TRX, s->TRY, s->TRZ};
    // With a pose rotation the view offset must be added after the rotation, in the branch below.
    // The floating-point transform brings its own translation and does not use the view.
    if (!g_proj.pose_rotation && !float_xf) {
        tr[0] += g_proj.view.x;
        tr[1] += g_proj.view.y;
        tr[2] += g_proj.view.z;
    }
    const int16_t R[3][3] = {{s->RT11, s->RT12, s->RT13}, {s->RT21, s->RT22, s->RT23}, {s->RT31, s->RT32, s->RT33}};
    int64_t xyz[3];
    for (int r = 0; r < 3; ++r) {
        // Translation and products share 12 fraction bits: a translation of 100 plus 1000h x 50
        // gives 614400, or 150 after the shift. The sum is checked before each wrap to 44 bits,
        // and the order of the columns decides which partial sums raise flags. The last sum stays
        // unwrapped here and is checked after the pose.
        int64_t v = tr[r] * 0x1000 + static_cast<int64_t>(R[r][0]) * vec[0];
        check44(s, r + 1, v);
        v = trunc44(v) + static_cast<int64_t>(R[r][1]) * vec[1];
        check44(s, r + 1, v);
        v = trunc44(v) + static_cast<int64_t>(R[r][2]) * vec[2];
        xyz[r] = v;
    }

    // 3-4. Render pose: integer rotation, or the floating-point transform.
    if (float_xf) {
        // Results are collected apart because each row needs all three old coordinates; writing X
        // in place would corrupt the rows for Y and Z.
        int64_t out[3];
        for (int r = 0; r < 3; ++r) {
            // The coordinates already carry the factor 4096, so the translation alone has to be
            // multiplied by it.
            const double v = pose.float_translation[r] * 4096.0 +
                             pose.float_rotation[3 * r] * static_cast<double>(xyz[0]) +
                             pose.float_rotation[3 * r + 1] * static_cast<double>(xyz[1]) +
                             pose.float_rotation[3 * r + 2] * static_cast<double>(xyz[2]);
            out[r] = round_away(v);
        }
        for (int r = 0; r < 3; ++r) xyz[r] = out[r];
    } else if (g_proj.pose_rotation) {
        const int32_t view[3] = {g_proj.view.x, g_proj.view.y, g_proj.view.z};
        int64_t out[3];
        for (int r = 0; r < 3; ++r) {
            // Pose matrix entries hold 1.0 as 4096, so the dot product gains 12 more fraction
            // bits, which the shift removes before the view, aligned the same way, is added.
            const __int128 dot = static_cast<__int128>(xyz[0]) * pose.rotation[3 * r] +
                                 static_cast<__int128>(xyz[1]) * pose.rotation[3 * r + 1] +
                                 static_cast<__int128>(xyz[2]) * pose.rotation[3 * r + 2];
            out[r] = clamp64(static_cast<__int128>(view[r]) * 0x1000 + (dot >> 12));
        }
        for (int r = 0; r < 3; ++r) xyz[r] = out[r];
    }
    const int64_t X = xyz[0], Y = xyz[1], Z = xyz[2];

    // 5-7. MAC and IR.
    check44_xyz(s, xyz);
    s->MAC1 = low32(X >> sh);
    s->MAC2 = low32(Y >> sh);
    s->MAC3 = low32(Z >> sh);
    s->IR1 = sat_ir(s, 1, s->MAC1, lm);
    s->IR2 = sat_ir(s, 2, s->MAC2, lm);
    {
        // The flag is judged on Z >> 12 whatever sf says, while the stored value is clamped from
        // MAC3. With sf = 0 and Z = 10000h, z12 is 16, so IR3 becomes 7FFFh and no flag is raised.
        const int64_t z12 = Z >> 12;
        if (z12 < -0x8000 || z12 > 0x7FFF) s->FLAG |= FLAG_IR3_SAT;
        const int64_t lower = lm ? 0 : -0x8000;
        const int64_t m3 = s->MAC3;
        s->IR3 = static_cast<int16_t>(m3 < lower ? lower : (m3 > 0x7FFF ? 0x7FFF : m3));
    }

    // 8. Screen Z FIFO.
    s->SZ0 = s->SZ1;
    s->SZ1 = s->SZ2;
    s->SZ2 = s->SZ3;
    {
        // The depth is the 44-bit accumulator: bit 43 is its sign.
        const int64_t z12 = trunc44(Z) >> 12;
        if (z12 < 0) {
            s->SZ3 = 0;
            s->FLAG |= FLAG_SZ3_OTZ_SAT;
        } else if (z12 > 0xFFFF) {
            s->SZ3 = 0xFFFF;
            s->FLAG |= FLAG_SZ3_OTZ_SAT;
        } else {
            s->SZ3 = static_cast<uint16_t>(z12);
        }
    }

    // 9. Division.
    const uint32_t q = unr_divide(s, eff_h, s->SZ3);

    // 10. Horizontal scale: squash for wide displays, dome widening far away.
    int64_t x = static_cast<int64_t>(s->IR1) * q;
    // These outlive the block because pgxp_project_precise must apply the same ratio as the
    // integer path.
    uint64_t mult = 1, divisor = 1;
    bool squashed = false;
    {
        const int32_t sz3 = s->SZ3;
        bool counted = false, counted_far = false;
        // The far exemption and the dome test can both ask for a count for the same vertex; the
        // two guards keep it at one.
        auto count_depth = [&] {
            if (counted || suppressed) return;
            counted = true;
            if (sz3 < g_proj.sz_min) g_proj.sz_min = sz3;
            if (sz3 > g_proj.sz_max) g_proj.sz_max = sz3;
            g_proj.sz_count += 1;
        };
        auto count_far = [&] {
            if (counted_far || suppressed) return;
            counted_far = true;
            g_proj.sz_far += 1;
        };
        const bool native43 = gpu_ws_present_native_43() != 0;
        const bool squash_applies = g_proj.aspect_num != g_proj.aspect_den && !native43;
        bool dome_test = false;
        bool squash = false;
        // The reserved entry rules out the squash at any depth. Otherwise, with the far exemption
        // on and a threshold of 900, depth 899 is squashed while 900 keeps its width and may be
        // widened by the dome. Without the exemption all depths are squashed.
        if (g_proj.dome_all) {
            dome_test = true;
        } else if (g_proj.far_exempt && squash_applies) {
            count_depth();
            if (sz3 < g_proj.far_threshold) {
                squash = true;
            } else {
                count_far();
                dome_test = true;
            }
        } else if (squash_applies) {
            squash = true;
        } else {
            dome_test = true;
        }
        if (squash) {
            // For a 16:9 display this multiplies x by 3/4. OFX is added later, so the squash is
            // centred on the projection centre and does not move it.
            mult = g_proj.aspect_den;
            divisor = g_proj.aspect_num;
            squashed = true;
            x = scale(x, mult, divisor);
        } else if (dome_test && g_proj.dome && g_proj.dome_num != g_proj.dome_den && !native43) {
            count_depth();
            if (sz3 >= g_proj.far_threshold) {
                count_far();
                mult = g_proj.dome_den;
                divisor = g_proj.dome_num;
                x = scale(x, mult, divisor);
            }
        }
    }

    // 11. Probe and publication.
    if (!suppressed) {
        dome_probe_note(s->SZ3);
        publish_projection(s);
    }

    // 12-14. Screen position, with the pose's overrides.
    int64_t SX = x + s->OFX;
    int64_t SY = static_cast<int64_t>(s->IR2) * q + s->OFY;
    bool direct = false;
    // The pose replaces both coordinates, so the squash or widening above does not reach them. SZ3
    // = 0 keeps the ordinary position and avoids a division by zero. An x_scale of 320.0 in 16.16
    // with IR1 = 100 and SZ3 = 200 gives 160.0; with reference_h = 320 and eff_h = 480 it becomes
    // 240.0.
    if (pose.projective != 0 && s->SZ3 != 0) {
        const int64_t px = static_cast<int64_t>(pose.x_scale) * s->IR1 / s->SZ3;
        const int64_t py = static_cast<int64_t>(pose.y_scale) * s->IR2 / s->SZ3;
        if (pose.reference_h == 0) {
            SX = static_cast<int64_t>(pose.x_offset) + s->OFX + px;
            SY = static_cast<int64_t>(pose.y_offset) + s->OFY + py;
        } else {
            SX = static_cast<int64_t>(pose.x_offset) + s->OFX + px * eff_h / pose.reference_h;
            SY = static_cast<int64_t>(pose.y_offset) + s->OFY + py * eff_h / pose.reference_h;
        }
        direct = true;
    }
    const double hs = pose.reference_h ? static_cast<double>(eff_h) / pose.reference_h : 1.0;
    // Repeats the pose projection from X and Z with their fractions; the common factor 4096
    // cancels in the quotient. Z must be at least 1.0 (1000h), which keeps the divisor away from
    // zero.
    if (!lm && sh && projective && Z > 0xFFF) {
        const double zd = static_cast<double>(Z);
        SX = pose.x_offset + static_cast<int64_t>(s->OFX) +
             round_away(hs * (static_cast<double>(X) * pose.x_scale / zd));
        SY = pose.y_offset + static_cast<int64_t>(s->OFY) +
             round_away(hs * (static_cast<double>(Y) * pose.y_scale / zd));
    }

    // 15-16. Screen XY FIFO.
    if (SX > 0x7FFFFFFFLL || SY > 0x7FFFFFFFLL) s->FLAG |= FLAG_MAC0_POS;
    if (SX < -0x80000000LL || SY < -0x80000000LL) s->FLAG |= FLAG_MAC0_NEG;
    int32_t sx2, sy2;
    {
        const int64_t sx = SX >> 16, sy = SY >> 16;
        if (sx < -0x400) { sx2 = -0x400; s->FLAG |= FLAG_SX2_SAT; }
        else if (sx > 0x3FF) { sx2 = 0x3FF; s->FLAG |= FLAG_SX2_SAT; }
        else sx2 = static_cast<int32_t>(sx);
        if (sy < -0x400) { sy2 = -0x400; s->FLAG |= FLAG_SY2_SAT; }
        else if (sy > 0x3FF) { sy2 = 0x3FF; s->FLAG |= FLAG_SY2_SAT; }
        else sy2 = static_cast<int32_t>(sy);
    }
    s->SXY0 = s->SXY1;
    s->SXY1 = s->SXY2;
    // The mask stops the sign bits of a negative x from spilling into the y half: x = -1, y = 2
    // packs to 0002FFFFh.
    s->SXY2 = s->SXYP = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFFu);

    // 17. The widescreen layer sees every projected point.
    gpu_ws_note_gte_sxy(sx2, sy2);

    // 18. Precise positions.
    if (!suppressed) {
        // Limits a 16.16 position to -4096 up to just under 4096 pixels, four times the range of
        // SXY2, so off-screen points keep a usable position and the cast to 32 bits cannot wrap.
        auto clamp_p = [](int64_t v) {
            return static_cast<int32_t>(v < -0x10000000LL ? -0x10000000LL : (v > 0x0FFFFFFFLL ? 0x0FFFFFFFLL : v));
        };
        const int32_t px = clamp_p(SX), py = clamp_p(SY);
        if (direct) {
            pgxp_gte_push_sxy(px, py, s->SZ3, s->SXY2);
        } else if (pgxp_preserve_projection() && pgxp_active()) {
            int32_t out_xy[2] = {px, py};
            int32_t out_z = 0;
            const int r = pgxp_project_precise(X, Y, Z, static_cast<int32_t>(sh), s->IR1, s->IR2, s->SZ3, eff_h,
                                               s->OFX, s->OFY, static_cast<int64_t>(mult),
                                               static_cast<int64_t>(divisor), out_xy, &out_z);
            // Result 2 is taken as it is and marked with its depth, result 1 must also pass
            // pgxp_ppp_accept against the packed SXY2, and anything else falls back to the integer
            // position.
            if (r == 2) {
                pgxp_gte_push_sxy(out_xy[0], out_xy[1], s->SZ3, s->SXY2);
                pgxp_gte_mark_unclamped(Z >> 12);
            } else if (r == 1 && pgxp_ppp_accept(out_xy[0], out_xy[1], s->SXY2)) {
                pgxp_gte_push_sxy(out_xy[0], out_xy[1], s->SZ3, s->SXY2);
            } else {
                pgxp_gte_push_sxy(px, py, s->SZ3, s->SXY2);
            }
        } else {
            pgxp_gte_push_sxy(px, py, s->SZ3, s->SXY2);
        }
        if (!direct && pgxp_projection_tracking() && !lm && sh) {
            const double zz = static_cast<double>(Z >> 12);
            // Builds homogeneous coordinates, so fx / zz is the screen x in pixels: eff_h = 320,
            // MAC1 = 100, depth 200 and an offset of 160 give 64000 / 200 = 320. The squash and
            // dome conditions must match those of step 10, or this position would part from SX.
            double fx = static_cast<double>(eff_h) * s->MAC1;
            if (squashed) {
                fx = fx * g_proj.aspect_den / g_proj.aspect_num;
            } else if (g_proj.dome && g_proj.dome_num != g_proj.dome_den && !gpu_ws_present_native_43() &&
                       s->SZ3 >= g_proj.far_threshold) {
                fx = fx * g_proj.dome_den / g_proj.dome_num;
            }
            fx += s->OFX / 65536.0 * zz;
            const double fy = static_cast<double>(eff_h) * s->MAC2 + s->OFY / 65536.0 * zz;
            pgxp_gte_set_projection(static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(zz),
                                    static_cast<float>(eff_h / 2.0));
        }
    }

    // 19. Geometry-correction record.
    gte_correction_record(SX, SY, sx2, sy2);

    // 20. Projective tracking.
    if (projective && !suppressed && pgxp_projection_tracking() && !lm && sh) {
        // Same homogeneous form with the pose's scales and offsets, keeping the fraction of Z. It
        // comes after the other call, so its values are passed last when both run, as can happen
        // with SZ3 = 0.
        const double z = static_cast<double>(Z) / 4096.0;
        const double fx = static_cast<double>(X) / 4096.0 * hs * (pose.x_scale / 65536.0) +
                          z * (static_cast<double>(s->OFX) + pose.x_offset) / 65536.0;
        const double fy = static_cast<double>(Y) / 4096.0 * hs * (pose.y_scale / 65536.0) +
                          z * (static_cast<double>(s->OFY) + pose.y_offset) / 65536.0;
        pgxp_gte_set_projection(static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(z), 1.0f);
    }

    // 21. Depth cue, for the last vector only.
    if (last) {
        // IR0 is taken from the 64-bit sum and not from the narrowed MAC0. DQB = 1000000h, DQA =
        // -256 and q = 8000h give 800000h, so IR0 is 800h, halfway through its range of 0 to
        // 1000h.
        const int64_t mac0 = static_cast<int64_t>(s->DQB) + static_cast<int64_t>(s->DQA) * q;
        if (mac0 > 0x7FFFFFFFLL) s->FLAG |= FLAG_MAC0_POS;
        else if (mac0 < -0x80000000LL) s->FLAG |= FLAG_MAC0_NEG;
        s->MAC0 = low32(mac0);
        const int64_t ir0 = mac0 >> 12;
        if (ir0 < 0) { s->IR0 = 0; s->FLAG |= FLAG_IR0_SAT; }
        else if (ir0 > 0x1000) { s->IR0 = 0x1000; s->FLAG |= FLAG_IR0_SAT; }
        else s->IR0 = static_cast<int16_t>(ir0);
    }
}

void gte_rtps(GTEState* s, uint32_t command) {
    s->FLAG = 0;
    const int16_t v[3] = {s->VX0, s->VY0, s->VZ0};
    gte_rtps_internal(s, v, true, command);
    gte_set_summary(s);
}

// FLAG is cleared once, so it gathers the errors of all three vectors. Afterwards SXY0-SXY2 and
// SZ1-SZ3 hold the vertices in order, and MAC0 and IR0 come from the third.
void gte_rtpt(GTEState* s, uint32_t command) {
    s->FLAG = 0;
    const int16_t v0[3] = {s->VX0, s->VY0, s->VZ0};
    const int16_t v1[3] = {s->VX1, s->VY1, s->VZ1};
    const int16_t v2[3] = {s->VX2, s->VY2, s->VZ2};
    gte_rtps_internal(s, v0, false, command);
    gte_rtps_internal(s, v1, false, command);
    gte_rtps_internal(s, v2, true, command);
    gte_set_summary(s);
}

}  // namespace Fennrel::GTE

using namespace Fennrel::GTE;

extern "C" {

PsxProjectionCommandHook g_psx_projection_command = nullptr;

// A zero or negative term resets the scale to 1/1, which gte_effective_h passes through; the
// denominator can therefore never be 0 there.
void gte_set_fov_scale(int32_t numerator, int32_t denominator) {
    if (numerator <= 0 || denominator <= 0) numerator = denominator = 1;
    g_proj.fov_num = static_cast<uint32_t>(numerator);
    g_proj.fov_den = static_cast<uint32_t>(denominator);
}

void gte_set_display_aspect(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        g_proj.aspect_num = g_proj.aspect_den = 1;
        return;
    }
    // Divides width/height by 4/3: 16:9 gives 48/36, reduced to 4/3, and 640x480 gives 1/1, which
    // turns the squash off.
    const uint64_t n = 3ull * static_cast<uint64_t>(width);
    const uint64_t d = 4ull * static_cast<uint64_t>(height);
    const uint64_t g = std::gcd(n, d);
    g_proj.aspect_num = n / g;
    g_proj.aspect_den = d / g;
}

void gte_ws_set_far_threshold(int32_t threshold) { g_proj.far_threshold = threshold; }
int32_t gte_ws_get_far_threshold(void) { return g_proj.far_threshold; }
void gte_ws_set_suppress(int on) { g_proj.far_exempt = on != 0; }

void gte_ws_set_dome_expand(int on, int32_t numerator, int32_t denominator) {
    g_proj.dome = on != 0;
    // The dome only ever widens: 16/9 passes since 36 < 48 and scales x by 48/36, while 4/3 or
    // narrower falls back to 1/1.
    if (numerator > 0 && denominator > 0 &&
        4ll * denominator < 3ll * numerator) {
        g_proj.dome_num = 4ull * static_cast<uint64_t>(denominator);
        g_proj.dome_den = 3ull * static_cast<uint64_t>(numerator);
    } else {
        g_proj.dome_num = g_proj.dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const uint32_t* list, int32_t count) {
    int n = count < 0 ? 0 : (count > 32 ? 32 : count);
    if (!list) n = 0;
    // Cleared first, so that a new list without the reserved entry ends its effect. Entries are
    // masked to 29 bits before the comparison, so 9FFFFFF8h matches too.
    g_proj.dome_all = false;
    for (int i = 0; i < n; ++i) {
        g_proj.dome_sites[i] = list[i] & 0x1FFFFFFFu;
        if (g_proj.dome_sites[i] == kDomeAllSites) g_proj.dome_all = true;
    }
    g_proj.dome_count = n;
}

// Reading also restarts the statistics, so a second call with no vertex between returns zeros. The
// minimum is reported as 0 when nothing was counted, to hide its start value 7FFFFFFFh.
void gte_ws_get_sz_stats(int32_t* minimum, int32_t* maximum, uint32_t* count, uint32_t* far_count) {
    if (minimum) *minimum = g_proj.sz_count ? g_proj.sz_min : 0;
    if (maximum) *maximum = g_proj.sz_max;
    if (count) *count = g_proj.sz_count;
    if (far_count) *far_count = g_proj.sz_far;
    g_proj.sz_min = 0x7FFFFFFF;
    g_proj.sz_max = 0;
    g_proj.sz_count = 0;
    g_proj.sz_far = 0;
}

// Arming empties the records; disarming keeps them, so they can still be dumped. A depth of 0 or
// less leaves the previous limit in force.
void gte_dome_probe(int on, int32_t depth) {
    g_proj.probe_armed = on != 0;
    if (depth > 0) g_proj.probe_depth = depth;
    if (g_proj.probe_armed)
        for (auto& r : g_proj.probe) r = {};
}

// Packs the used records to the front of the caller's arrays, which must hold n entries or be
// null, and returns how many were written. The records are not cleared.
int gte_dome_probe_dump(uint32_t* keys, uint32_t* counts, int32_t* maxima, int n) {
    if (n < 1) return 0;
    int out = 0;
    for (int i = 0; i < kDomeProbeRecords && out < n; ++i) {
        const auto& r = g_proj.probe[i];
        if (r.count == 0) continue;
        if (keys) keys[out] = r.key;
        if (counts) counts[out] = r.count;
        if (maxima) maxima[out] = r.maximum;
        ++out;
    }
    return out;
}

void gte_render_pose_set(const GTERenderPose* pose) {
    if (!pose) return;
    g_proj.pose = *pose;
    // An identity matrix (4096 at indexes 0, 4 and 8) takes the plain path, where the view is
    // simply added to the translation. The enabled field governs only this integer rotation; the
    // projective fields act without it.
    bool identity = true;
    for (int i = 0; i < 9; ++i)
        if (pose->rotation[i] != ((i % 4 == 0) ? 4096 : 0)) identity = false;
    g_proj.pose_rotation = pose->enabled != 0 && !identity;
    g_proj.view = {pose->view_x, pose->view_y, pose->view_z};
}

void gte_render_pose_get(GTERenderPose* pose) {
    if (pose) *pose = g_proj.pose;
}

void gte_render_view_set(const GTERenderView* view) {
    if (!view) return;
    g_proj.view = *view;
    // The pose holds its own copy of the view, so both are updated to keep gte_render_pose_get in
    // step.
    g_proj.pose.view_x = view->x;
    g_proj.pose.view_y = view->y;
    g_proj.pose.view_z = view->z;
}

void gte_render_view_get(GTERenderView* view) {
    if (view) *view = g_proj.view;
}

void gte_postfx_projection_enable(int on) {
    const uint32_t w = g_pub_flag.load();
    const bool want = on != 0;
    if (want == ((w & 1u) != 0)) return;
    // Each real change adds 1 to the counter above bit 0: off, on, off, on runs 0, 3, 4, 7. Two
    // enabled periods thus have different words, and values from the first are not taken for the
    // second.
    g_pub_flag.store(((w & ~1u) + 2u) | (want ? 1u : 0u));
}

int gte_postfx_projection_read(GTEPostfxProjection* out) {
    if (!out) return 0;
    const uint32_t w = g_pub_flag.load();
    if (!(w & 1u)) return 0;
    // An attempt fails while a write is in progress, when the values belong to another flag word,
    // or when the flag changes meanwhile. After enabling, the result stays 0 until a vertex has
    // published; the output is untouched on failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t s1 = g_pub_seq.load();
        if (s1 & 1u) continue;
        const uint32_t word = g_pub_word.load();
        const uint32_t h = g_pub_h.load();
        const int32_t ofx = g_pub_ofx.load();
        const int32_t ofy = g_pub_ofy.load();
        const uint32_t s2 = g_pub_seq.load();
        if (s1 == s2 && w == word && w == g_pub_flag.load()) {
            out->h = h;
            out->ofx = ofx;
            out->ofy = ofy;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
