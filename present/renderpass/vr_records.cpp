// VR entry points without a runtime, and the pose math. A session never
// starts here: every query answers that nothing is there, and the records
// are checked as a runtime would check them.
#include "present/renderpass/vr_records.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Answers the VR calls from one static state in which no session is ever active, and turns headset
// poses into guest views. Enable, shutdown and polling reset parts of that state, with sequence
// numbers that keep rising through the resets. The pose functions do not touch it: they turn
// quaternions into matrices, express one pose relative to a reference in guest axes, and write
// their outputs only when every check has passed.
struct VrState {
    PsxOpenXrStats stats{};
    PsxOpenXrInput input{};
    PsxOpenXrHands hands{};
    PsxOpenXrSurface surfaces[2]{};
    uint8_t* pixels[2] = {nullptr, nullptr};
    uint32_t published = 0;
};

VrState v;

void clear_surfaces() {
    for (int i = 0; i < 2; ++i) {
        // Frees before the record is cleared; a slot that holds no pixels is fine, as free accepts
        // null.
        std::free(v.pixels[i]);
        v.pixels[i] = nullptr;
        v.surfaces[i] = PsxOpenXrSurface{};
    }
    v.published = 0;
}

void clear_hands() {
    // The sequence is carried over the wipe and raised by one, so a reader comparing numbers sees
    // that the data was replaced.
    const uint64_t sequence = v.hands.sequence + 1;
    v.hands = PsxOpenXrHands{};
    v.hands.struct_size = sizeof(PsxOpenXrHands);
    // The largest age stands for no tracking data at all, where 0 would read as brand new.
    v.hands.age_ms = 0xFFFFFFFFu;
    v.hands.sequence = sequence;
}

void clear_input() {
    const uint64_t sequence = v.input.sequence + 1;
    v.input = PsxOpenXrInput{};
    v.input.struct_size = sizeof(PsxOpenXrInput);
    v.input.sequence = sequence;
}

// Row-major rotation of a quaternion (x, y, z, w); false when it is not
// finite or too far from unit length to be a rotation.
bool quat_to_matrix(const double q[4], double m[9]) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i])) return false;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // The bounds are on the squared length. A quaternion (0, 0, 0, 1.1) has 1.21, passes, and is
    // normalized to the identity below; an all-zero one is rejected before the division.
    if (n2 < 0.5 || n2 > 1.5) return false;
    const double n = std::sqrt(n2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    // For column vectors: a quarter turn about z, (0, 0, 0.7071, 0.7071), gives m[1] = -1 and m[3]
    // = 1, so x turns into y.
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - z * w);
    m[2] = 2 * (x * z + y * w);
    m[3] = 2 * (x * y + z * w);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - x * w);
    m[6] = 2 * (x * z - y * w);
    m[7] = 2 * (y * z + x * w);
    m[8] = 1 - 2 * (x * x + y * y);
    return true;
}

// The guest's axes against VR's: y down and z forward against y up and -z forward.
constexpr double kS[3] = {1, -1, -1};

bool finite3(const double p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// t = k * S * R^T * (p - ref), M = S * (R^T * E) * S.
bool relative(const double ref_m[9], const double ref_p[3], const double m[9], const double p[3], double k,
              double rotation[9], double translation[3]) {
    const double d[3] = {p[0] - ref_p[0], p[1] - ref_p[1], p[2] - ref_p[2]};
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        // Reading ref_m by column applies its transpose, which for a rotation is the inverse, and
        // brings the offset into the reference's own frame.
        for (int j = 0; j < 3; ++j) s += ref_m[j * 3 + i] * d[j];
        // With no rotation and k = 1000, an offset of (0, 0.1, -0.2) becomes (0, -100, 200): up
        // turns negative and forward turns positive.
        translation[i] = k * kS[i] * s;
        // The bound also guarantees that the rounded value fits the 32-bit translation of a view.
        if (!std::isfinite(translation[i]) || std::fabs(translation[i]) > 65536) return false;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int c = 0; c < 3; ++c) s += ref_m[c * 3 + i] * m[c * 3 + j];
            // The sign change is applied on both sides because input and output are both in guest
            // axes. It flips the entries where exactly one of row and column is 0.
            rotation[i * 3 + j] = kS[i] * s * kS[j];
        }
    return true;
}

}  // namespace

extern "C" {

int psx_openxr_enable(int on) {
    clear_surfaces();
    clear_input();
    clear_hands();
    v.stats = PsxOpenXrStats{};
    v.stats.stage = "not_compiled";
    // Turning VR off succeeds and turning it on fails; the stage text set above tells the caller
    // why.
    return on ? 0 : 1;
}

void psx_openxr_shutdown(void) {
    clear_surfaces();
    clear_input();
    clear_hands();
}

// Drops the hands, whose sequence advances, but leaves the input record alone.
void psx_openxr_recenter(void) { clear_hands(); }
int psx_openxr_session_active(void) { return 0; }

void psx_openxr_stats(PsxOpenXrStats* dst) {
    if (dst) *dst = v.stats;
}

int psx_openxr_begin(double) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_view(void) { return 0; }

int psx_openxr_input(PsxOpenXrInput* input) {
    if (!input || input->struct_size != sizeof(PsxOpenXrInput)) return 0;
    // Each poll resets both records, so their sequences advance even though no device delivers
    // anything.
    clear_input();
    clear_hands();
    std::memset(input, 0, sizeof *input);
    std::memcpy(input, &v.input, 48);
    return 1;
}

void psx_openxr_input_snapshot(PsxOpenXrInput* dst) {
    // Copies the last record without advancing its sequence, unlike the polling call.
    if (dst) *dst = v.input;
}

int psx_openxr_hands(PsxOpenXrHands* hands) {
    // The size must match exactly, so a caller has to fill in struct_size before asking; on a
    // mismatch its record is left as it was.
    if (!hands || hands->struct_size != sizeof(PsxOpenXrHands)) return 0;
    *hands = v.hands;
    hands->struct_size = sizeof(PsxOpenXrHands);
    hands->age_ms = 0xFFFFFFFFu;
    return 1;
}

int psx_openxr_surface_valid(const PsxOpenXrSurface* s) {
    if (!s || s->struct_size != sizeof(PsxOpenXrSurface) || s->slot > 1 || !s->pixels) return 0;
    if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->placement > 1) return 0;
    // The explicit finite test is needed because NaN would pass the range comparison.
    for (float c : {s->x, s->y, s->z})
        if (!std::isfinite(c) || std::fabs(c) > 100) return 0;
    const float q[4] = {s->qx, s->qy, s->qz, s->qw};
    double n2 = 0;
    for (float c : q) {
        if (!std::isfinite(c)) return 0;
        n2 += double(c) * c;
    }
    // Stricter than the pose functions: the squared length must lie within 0.01 of 1, because the
    // quaternion is checked here and not normalized.
    if (std::fabs(n2 - 1) > 0.01) return 0;
    for (float c : {s->size_x, s->size_y})
        if (!std::isfinite(c) || c < 0.001f || c > 2) return 0;
    return 1;
}

// Surfaces need a runtime that takes them: none here.
int psx_openxr_surface(const PsxOpenXrSurface* surface) {
    if (!psx_openxr_surface_valid(surface)) return 0;
    return 0;
}

int psx_openxr_surface_get(uint32_t, PsxOpenXrSurface*) { return 0; }

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }

int vr_pose_to_view(const double reference_q[4], const double reference_p[3], const double eye_q[4],
                    const double eye_p[3], const double fov[4], int32_t w, int32_t h, PsxRenderView* out,
                    double k) {
    if (!reference_q || !reference_p || !eye_q || !eye_p || !fov || !out) return 0;
    double r[9], e[9];
    if (!quat_to_matrix(reference_q, r) || !quat_to_matrix(eye_q, e)) return 0;
    if (h < 1 || h > 512 || w < 1 || w > 1024 || !std::isfinite(k) || k < 1 || k > 65536) return 0;
    if (!finite3(reference_p) || !finite3(eye_p)) return 0;
    // The angles are in radians, and the limit stays just short of a quarter turn (about 1.5708),
    // where the tangent grows without bound.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
    // The order is left, right, up, down, with left and down normally negative.
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    // Rejects swapped or nearly closed edges, which would make the scales below negative or huge.
    if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;
    double m[9], t[3];
    if (!relative(r, reference_p, e, eye_p, k, m, t)) return 0;
    // Pixels per unit of tangent: 320 pixels across tangents -1 to 1 give 160.
    const double sx = w / (tr - tl), sy = h / (tu - td);
    // The offset of the optical axis from the image centre. A symmetric view gives 0; tangents
    // -1.2 and 0.8 over 320 pixels give 192 - 160 = 32.
    const double ox = -tl * sx - w / 2.0, oy = tu * sy - h / 2.0;
    for (double c : {sx, sy, ox, oy})
        if (!std::isfinite(c) || std::fabs(c) > 32767) return 0;
    // Built in a local, so a refused pose leaves the caller's view untouched.
    PsxRenderView view{};
    view.struct_size = sizeof(PsxRenderView);
    // Twelve fraction bits, so 1.0 becomes 4096. The unrounded matrix is stored as well, for users
    // of has_float.
    for (int i = 0; i < 9; ++i) view.rotation_q12[i] = int32_t(std::lround(4096 * m[i]));
    for (int i = 0; i < 3; ++i) view.translation[i] = int32_t(std::lround(t[i]));
    view.has_projection = 1;
    const double p[4] = {sx, sy, ox, oy};
    for (int i = 0; i < 4; ++i) view.projection_q16[i] = int32_t(std::lround(65536 * p[i]));
    view.has_float = 1;
    std::memcpy(view.rotation, m, sizeof m);
    std::memcpy(view.translation_f, t, sizeof t);
    *out = view;
    return 1;
}

int vr_pose_to_transform(const double pose_q[4], const double pose_p[3], const double reference_q[4],
                         const double reference_p[3], double rotation[9], double translation[3], double k) {
    if (!pose_q || !pose_p || !reference_q || !reference_p || !rotation || !translation) return 0;
    double pm[9], r[9];
    if (!quat_to_matrix(pose_q, pm) || !quat_to_matrix(reference_q, r)) return 0;
    if (!std::isfinite(k) || k < 1 || k > 65536 || !finite3(pose_p) || !finite3(reference_p)) return 0;
    // Results go to locals first, so a failure changes no output and the output arrays may be the
    // same as the inputs.
    double m[9], t[3];
    if (!relative(r, reference_p, pm, pose_p, k, m, t)) return 0;
    std::memcpy(rotation, m, sizeof m);
    std::memcpy(translation, t, sizeof t);
    return 1;
}

}  // extern "C"
