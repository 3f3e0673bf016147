/*
 * Estimates how the camera moved between two frames and redraws the second (base) frame's vertices
 * at a moment in between. fg_cam_fit sorts the base primitives into views, has fit_view match
 * points by key and search for one rigid pose per view, and labels each vertex as following the
 * camera, its own path, its neighbours or nothing. fg_cam_place then turns those labels into
 * screen positions, so it needs the same base list, fit and placement array that a fit has filled.
 * A pose maps first-frame points to base-frame points; phase 0 is the first frame and phase 1 the
 * base frame. Scratch vectors are thread-local and reused by later calls on that thread.
 */
#include "present/framegen/fg_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// The limits have different units: tolerance is in pixels, max_rotation in radians, and
// max_translation and object_tolerance are fractions of a depth. A view must pass both
// min_fraction and min_count.
void fg_cam_defaults(FgCamParams* p) {
    p->iterations = 64;
    p->tolerance = 1.0f;
    p->min_fraction = 0.5f;
    p->min_count = 24;
    p->max_rotation = 0.35f;
    p->max_translation = 0.5f;
    p->object_tolerance = 0.25f;
    p->accept_partial = 0;
    p->method = 0;
}

void fg_quat_matrix(const double q[4], double m[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

// q and -q are the same rotation, so the absolute value gives both the same angle, between 0 and
// pi. The cap at 1 keeps a component rounded just above 1 from turning acos into NaN.
double fg_quat_angle(const double q[4]) { return 2 * std::acos(std::min(std::fabs(q[0]), 1.0)); }

// Keeps the rotation axis of q and scales its angle by phase: 0 gives the identity, 1 the full
// rotation, and 0.5 of a 0.2 rad turn gives 0.1 rad.
void fg_quat_partial(const double q[4], double phase, double m[9]) {
    const double theta = fg_quat_angle(q);
    const double s = std::sin(theta / 2);
    // For a unit quaternion s is the length of the vector part, which is divided by below. With
    // almost no rotation the axis is undefined, so the identity is returned; the negated test
    // sends NaN here too.
    if (!(s > 1e-9)) {
        const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(m, id, sizeof id);
        return;
    }
    double ax = q[1] / s, ay = q[2] / s, az = q[3] / s;
    // theta was taken from the absolute value of q[0], so it belongs to whichever of q and -q has
    // a positive first component. When that is -q, the axis has to flip with it or the turn would
    // go the wrong way.
    if (q[0] < 0) ax = -ax, ay = -ay, az = -az;
    const double a = phase * theta / 2;
    const double p[4] = {std::cos(a), ax * std::sin(a), ay * std::sin(a), az * std::sin(a)};
    fg_quat_matrix(p, m);
}

namespace {

// Key comes first because fit_view walks two lists in step by key. Position breaks ties so that
// identical points end up adjacent, which the removal of duplicates relies on.
bool point_less(const FgGathered& a, const FgGathered& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.X != b.X) return a.X < b.X;
    if (a.Y != b.Y) return a.Y < b.Y;
    return a.Z < b.Z;
}
// H is left out of the comparison, so points differing only in H merge. The sorts are stable,
// hence the H that survives is that of the earliest vertex in the list.
bool point_same(const FgGathered& a, const FgGathered& b) {
    return a.key == b.key && a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

void rot(const double m[9], const double v[3], double o[3]) {
    o[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    o[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    o[2] = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
}
// Multiplies by the transpose, which for a rotation matrix is its inverse.
void rot_t(const double m[9], const double v[3], double o[3]) {
    o[0] = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
    o[1] = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
    o[2] = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
}

// Cyclic Jacobi on a symmetric 4x4 matrix: eigenvalues on a's diagonal,
// eigenvectors in v's columns.
void jacobi4(double a[4][4], double v[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v[i][j] = i == j ? 1 : 0;
    // The stop is relative to the matrix's size (the sum of squares of all its
    // elements, which the rotations keep): an absolute limit is never reached
    // with view-space coordinates in the hundreds or thousands, and every fit
    // then ran all 50 sweeps. A sweep that no longer shrinks the off-diagonal
    // part has reached rounding and stops too.
    double scale = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) scale += a[i][j] * a[i][j];
    // Negative means that no sweep has been measured yet, so the no-progress test cannot end the
    // first one.
    double prev_off = -1;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (i != j) off += a[i][j] * a[i][j];
        if (off < 1e-30 * scale || off < 1e-30 || (prev_off >= 0 && off >= prev_off)) break;
        prev_off = off;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // A zero element needs no rotation, and dividing by it below would fail.
                if (std::fabs(a[p][q]) < 1e-300) continue;
                // Picks the rotation that makes a[p][q] zero. t is the smaller of the two possible
                // tangents, so no step turns by more than 45 degrees. With diagonal elements 2 and
                // 2 and a[p][q] = 1, theta is 0, t is 1, and the diagonal becomes 1 and 3.
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                // The columns are rotated first and the rows after, working on the already rotated
                // columns; both are needed to keep the matrix symmetric and its eigenvalues
                // unchanged.
                for (int k = 0; k < 4; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                // Applying the same rotation to v's columns keeps column i paired with the
                // eigenvalue at a[i][i].
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
}

struct Pair {
    uint32_t a, b;
    float weight;
};

// Inliers among 16 pairs for the pose f (row-major rotation, then translation).
uint32_t score_block16(const float* __restrict f, const float* __restrict X, const float* __restrict Y,
                       const float* __restrict Z, const float* __restrict BX, const float* __restrict BY,
                       const float* __restrict BZ, const float* __restrict L) {
    const float r0 = f[0], r1 = f[1], r2 = f[2], r3 = f[3], r4 = f[4], r5 = f[5], r6 = f[6], r7 = f[7], r8 = f[8];
    const float tx = f[9], ty = f[10], tz = f[11];
    int32_t m[16];
    for (int k = 0; k < 16; ++k) {
        const float dx = r0 * X[k] + r1 * Y[k] + r2 * Z[k] + tx - BX[k];
        const float dy = r3 * X[k] + r4 * Y[k] + r5 * Z[k] + ty - BY[k];
        const float dz = r6 * X[k] + r7 * Y[k] + r8 * Z[k] + tz - BZ[k];
        // L holds squared limits, so no square root is needed. The comparison is strict, and a NaN
        // distance counts as an outlier.
        m[k] = (dx * dx + dy * dy + dz * dz < L[k]) ? 1 : 0;
    }
    int32_t c = 0;
    for (int k = 0; k < 16; ++k) c += m[k];
    return uint32_t(c);
}

}  // namespace

// Finds the least-squares rotation and translation that take src points to dst points, using
// Horn's quaternion method. idx selects the same position in both arrays. pose receives a unit
// quaternion (w, x, y, z) and then the translation; it is written only when 1 is returned.
int fit_rigid(const FgGathered* src, const FgGathered* dst, const uint32_t* idx, uint32_t count, double pose[7]) {
    if (count == 0) return 0;
    double cs[3] = {0, 0, 0}, cd[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        const FgGathered &a = src[idx[i]], &b = dst[idx[i]];
        cs[0] += a.X, cs[1] += a.Y, cs[2] += a.Z;
        cd[0] += b.X, cd[1] += b.Y, cd[2] += b.Z;
    }
    for (int k = 0; k < 3; ++k) cs[k] /= count, cd[k] /= count;
    // Sums of products of the centred coordinates, source axis by row and destination axis by
    // column. Swapping the two would yield the inverse rotation.
    double S[3][3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const FgGathered &a = src[idx[i]], &b = dst[idx[i]];
        const double pa[3] = {a.X - cs[0], a.Y - cs[1], a.Z - cs[2]};
        const double pb[3] = {b.X - cd[0], b.Y - cd[1], b.Z - cd[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S[r][c] += pa[r] * pb[c];
    }
    const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
                 zy = S[2][1], zz = S[2][2];
    // The best rotation is the eigenvector of this symmetric matrix with the largest eigenvalue. A
    // single point gives an all-zero matrix, for which jacobi4 leaves V as the identity and column
    // 0 wins: no rotation, only the translation between the two points.
    double N[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                      {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                      {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                      {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    double V[4][4];
    jacobi4(N, V);
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (N[i][i] > N[best][best]) best = i;
    double q[4] = {V[0][best], V[1][best], V[2][best], V[3][best]};
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(norm > 0)) return 0;
    for (double& c : q) c /= norm;
    // Both signs mean the same rotation; a non-negative first component makes the stored form
    // unique except at a half turn.
    if (q[0] < 0)
        for (double& c : q) c = -c;
    double m[9], rc[3];
    fg_quat_matrix(q, m);
    rot(m, cs, rc);
    pose[0] = q[0], pose[1] = q[1], pose[2] = q[2], pose[3] = q[3];
    // The translation carries the rotated source centroid onto the destination centroid.
    pose[4] = cd[0] - rc[0], pose[5] = cd[1] - rc[1], pose[6] = cd[2] - rc[2];
    return 1;
}

// Collects the keyed vertices of one view, sorted and without duplicates, and returns how many
// remain. out needs room for three points per primitive, since duplicates are dropped only after
// everything has been written.
uint32_t gather(const FgPrimList* list, uint32_t key, FgGathered* out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const FgPrim& p = list->items[i];
        if (p.view_key != key) continue;
        // A key of 0 marks a vertex that cannot be matched between frames.
        for (int k = 0; k < 3; ++k)
            if (p.keys[k]) out[n++] = FgGathered{p.keys[k], p.X[k], p.Y[k], p.Z[k], p.H[k]};
    }
    std::stable_sort(out, out + n, point_less);
    uint32_t m = 0;
    // Compacting in place works because m never gets ahead of i.
    for (uint32_t i = 0; i < n; ++i)
        if (m == 0 || !point_same(out[m - 1], out[i])) out[m++] = out[i];
    return m;
}

namespace {

// Pairs the points of one view, searches for a pose with random samples of three pairs, refines it
// and checks that it is plausible. On failure it sets v.reason and leaves v.ok at 0. On success
// pair_of, inl, pa_out and b_of describe this view only, and the next call overwrites them, so the
// caller has to use them first.
bool fit_view(const FgPrimList* first, const FgPrimList* base, const FgCamParams* prm, FgView& v,
              std::vector<FgGathered>& A, std::vector<FgGathered>& B, std::vector<Pair>& pairs,
              std::vector<int32_t>& pair_of, std::vector<uint8_t>& inl, std::vector<FgGathered>& pa_out,
              std::vector<uint32_t>& b_of) {
    // Sized for the worst case that gather can write, then cut down to the distinct points.
    A.resize(size_t(first->count) * 3 + 1);
    A.resize(gather(first, v.key, A.data()));
    // The base points are gathered like the first frame's, remembering for
    // every vertex which of the sorted, distinct points is its own, so that
    // placing the vertices later needs no search.
    struct Tagged {
        FgGathered g;
        // The vertex's index in the base list: primitive * 3 + corner, as in the placement array.
        uint32_t j;
    };
    thread_local std::vector<Tagged> tb;  // kept between frames
    tb.clear();
    b_of.resize(size_t(base->count) * 3);
    for (uint32_t i = 0; i < base->count; ++i) {
        const FgPrim& p = base->items[i];
        if (p.view_key != v.key) continue;
        for (int k = 0; k < 3; ++k)
            if (p.keys[k]) tb.push_back(Tagged{FgGathered{p.keys[k], p.X[k], p.Y[k], p.Z[k], p.H[k]}, i * 3 + uint32_t(k)});
    }
    std::stable_sort(tb.begin(), tb.end(), [](const Tagged& a, const Tagged& b) { return point_less(a.g, b.g); });
    B.clear();
    for (const Tagged& t : tb) {
        if (B.empty() || !point_same(B.back(), t.g)) B.push_back(t.g);
        // Duplicates get the index of the point they merged into, so vertices with one key and one
        // position all refer to the same entry of B.
        b_of[t.j] = uint32_t(B.size() - 1);
    }
    v.points = uint32_t(B.size());
    pairs.clear();
    // Both point lists are sorted by key, so the first A point of each B
    // point's key is found by walking A once alongside B.
    auto lo = A.begin();
    for (uint32_t bi = 0; bi < B.size(); ++bi) {
        const FgGathered& b = B[bi];
        while (lo != A.end() && lo->key < b.key) ++lo;
        // Negative means that no such distance has been found yet.
        double best = -1, second = -1;
        uint32_t best_i = 0;
        for (auto it = lo; it != A.end() && it->key == b.key; ++it) {
            const double dx = it->X - b.X, dy = it->Y - b.Y, dz = it->Z - b.Z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (best < 0 || d < best) {
                // The old best becomes the runner-up; for the first candidate that just copies the
                // -1 and leaves second unset.
                second = best;
                best = d;
                best_i = uint32_t(it - A.begin());
            } else if (second < 0 || d < second) {
                second = d;
            }
        }
        // A key may occur several times in the first frame, so the nearest point counts only if it
        // is at most half as far away as the next one. Distances 2 and 5 are accepted, 3 and 5 are
        // refused because 3 exceeds 2.5. A lone candidate is accepted at any distance.
        if (best < 0 || (second >= 0 && best > 0.5 * second)) continue;
        // lo stays at the start of the key's run, so base points sharing a key search the same
        // candidates and one first-frame point can serve several pairs. Each base point is in at
        // most one pair.
        pairs.push_back(Pair{best_i, bi, b.H});
    }
    v.pairs = uint32_t(pairs.size());
    if (int64_t(v.pairs) < prm->min_count) {
        v.reason = "few pairs";
        return false;
    }
    if (prm->iterations < 1) {
        v.reason = "no consistent camera";
        return false;
    }
    // Pairs as two parallel point arrays for fit_rigid.
    thread_local std::vector<FgGathered> pa, pb;  // kept between frames
    pa.resize(pairs.size());
    pb.resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) pa[i] = A[pairs[i].a], pb[i] = B[pairs[i].b];
    const uint32_t np = v.pairs;
    // The pairs as plain arrays, with each pair's squared tolerance, so that
    // scoring a hypothesis is one tight loop.
    thread_local std::vector<float> ax, ay, az, bx, by, bz, lim2;  // kept between frames
    for (auto* v : {&ax, &ay, &az, &bx, &by, &bz, &lim2}) v->resize(np);
    for (uint32_t i = 0; i < np; ++i) {
        ax[i] = pa[i].X, ay[i] = pa[i].Y, az[i] = pa[i].Z;
        bx[i] = pb[i].X, by[i] = pb[i].Y, bz[i] = pb[i].Z;
        // Converts the pixel tolerance to a distance in view space: a shift d at depth Z moves a
        // point by H * d / Z pixels. With Z = 1000, H = 500 and a tolerance of 1 the limit is 2
        // units. The lower bounds of 1 prevent a division by zero and a limit that shrinks to
        // nothing near the camera.
        const double lim = std::max(std::fabs(double(pb[i].Z)), 1.0) * prm->tolerance / std::max(double(pb[i].H), 1.0);
        lim2[i] = float(lim * lim);
    }
    // `beat`: the count a hypothesis has to exceed to matter; scoring stops
    // once the pairs left cannot lift it past that (the count returned is
    // then at most `beat`, which the caller treats the same as the full one).
    auto count_inliers = [&](const double pose[7], std::vector<uint32_t>* mark, uint32_t beat = 0) {
        double m[9];
        fg_quat_matrix(pose, m);
        const double tx = pose[4], ty = pose[5], tz = pose[6];
        uint32_t c = 0;
        // With a list to fill, every pair is tested and beat is ignored, because the refit needs
        // the complete set of inliers.
        if (mark) {
            mark->clear();
            float f[12];
            for (int k = 0; k < 9; ++k) f[k] = float(m[k]);
            f[9] = float(tx), f[10] = float(ty), f[11] = float(tz);
            for (uint32_t i = 0; i < np; ++i) {
                const float dx = f[0] * ax[i] + f[1] * ay[i] + f[2] * az[i] + f[9] - bx[i];
                const float dy = f[3] * ax[i] + f[4] * ay[i] + f[5] * az[i] + f[10] - by[i];
                const float dz = f[6] * ax[i] + f[7] * ay[i] + f[8] * az[i] + f[11] - bz[i];
                if (dx * dx + dy * dy + dz * dz < lim2[i]) ++c, mark->push_back(i);
            }
            return c;
        }
        // Scoring in floats, which hold screen-sized errors at any game's
        // depths, in one branch-free loop the compiler vectorises.
        float f[12];
        for (int k = 0; k < 9; ++k) f[k] = float(m[k]);
        f[9] = float(tx), f[10] = float(ty), f[11] = float(tz);
        const float* X = ax.data();
        const float* Y = ay.data();
        const float* Z = az.data();
        const float* BX = bx.data();
        const float* BY = by.data();
        const float* BZ = bz.data();
        const float* L = lim2.data();
        auto one = [&](uint32_t i) {
            const float dx = f[0] * X[i] + f[1] * Y[i] + f[2] * Z[i] + f[9] - BX[i];
            const float dy = f[3] * X[i] + f[4] * Y[i] + f[5] * Z[i] + f[10] - BY[i];
            const float dz = f[6] * X[i] + f[7] * Y[i] + f[8] * Z[i] + f[11] - BZ[i];
            return (dx * dx + dy * dy + dz * dz < L[i]) ? 1u : 0u;
        };
        // Blocks of a fixed 16 pairs, which the compiler vectorises at any
        // optimisation level; the rest one by one.
        uint32_t i = 0;
        for (; i + 16 <= np; i += 16) {
            c += score_block16(f, X + i, Y + i, Z + i, BX + i, BY + i, BZ + i, L + i);
            // Tests for giving up once every 256 pairs, after the last block of each group. With
            // np = 1000, beat = 900 and 100 inliers among the first 256, the 744 left can reach
            // only 844, so scoring stops.
            if ((i & 255) == 240 && c + (np - i - 16) <= beat) return c;
        }
        for (; i < np; ++i) c += one(i);
        return c;
    };
    // The seed depends only on the number of pairs, so the same input yields the same samples and
    // the same pose on each run.
    uint32_t s = np ^ 0x9e3779b9u;
    double best_pose[7] = {1, 0, 0, 0, 0, 0, 0};
    uint32_t best_in = 0;
    bool have = false;
    for (int it = 0; it < prm->iterations; ++it) {
        uint32_t idx[3];
        for (uint32_t& i : idx) {
            s = s * 1664525u + 1013904223u;
            // The low bits of a linear congruential generator modulo 2^32 repeat after short
            // periods, so they are shifted out before the remainder is taken.
            i = (s >> 8) % np;
        }
        // Three different pairs are needed to fix a rotation; a repeated index uses up the
        // iteration without a hypothesis.
        if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2]) continue;
        double pose[7];
        if (!fit_rigid(pa.data(), pb.data(), idx, 3, pose)) continue;
        const uint32_t c = count_inliers(pose, nullptr, have ? best_in : 0);
        // The first hypothesis is taken even with no inliers. Later ones must be strictly better,
        // so on a tie the earlier pose stays, which is also why a count cut short at beat does no
        // harm.
        if (!have || c > best_in) {
            have = true;
            best_in = c;
            std::memcpy(best_pose, pose, sizeof pose);
        }
        // Every pair agrees: no later hypothesis can do better.
        if (best_in == np) break;
    }
    if (!have || best_in < 3) {
        v.reason = "no consistent camera";
        return false;
    }
    thread_local std::vector<uint32_t> in;
    // A pose from three pairs carries their noise, so it is fitted again to all its inliers. The
    // second round does so with the inliers of the improved pose.
    for (int r = 0; r < 2; ++r) {
        if (count_inliers(best_pose, &in) >= 3) {
            double pose[7];
            if (fit_rigid(pa.data(), pb.data(), in.data(), uint32_t(in.size()), pose))
                std::memcpy(best_pose, pose, sizeof pose);
        }
    }
    // Counted again because the last refit may have changed the set; in now matches the final pose
    // and is used for inl below.
    v.inliers = count_inliers(best_pose, &in);
    // The pose is stored before the checks, so a refused view still carries one; v.ok tells
    // whether it was accepted.
    for (int k = 0; k < 4; ++k) v.q[k] = best_pose[k];
    for (int k = 0; k < 3; ++k) v.t[k] = best_pose[4 + k];
    // Median depth of the view's base points, from a 64-bin histogram.
    double median = 0;
    if (!B.empty()) {
        float zmin = B[0].Z, zmax = B[0].Z;
        for (const auto& b : B) zmin = std::min(zmin, b.Z), zmax = std::max(zmax, b.Z);
        // Equal depths would make the bin formula divide by zero.
        if (zmin == zmax) {
            median = zmin;
        } else {
            uint32_t hist[64] = {};
            // The factor just below 64 puts the deepest point in bin 63 instead of one past the
            // end.
            for (const auto& b : B) ++hist[int((b.Z - zmin) / (zmax - zmin) * 63.999)];
            uint32_t run = 0;
            int bin = 63;
            for (int i = 0; i < 64; ++i) {
                run += hist[i];
                // The first bin at which at least half the points are covered holds the median,
                // and its middle is used. For depths from 100 to 740 a bin is 10 wide, so bin 12
                // gives 225.
                if (2 * run >= B.size()) {
                    bin = i;
                    break;
                }
            }
            median = zmin + (double(zmax) - zmin) * (bin + 0.5) / 64;
        }
    }
    // The fraction rules for large views and the count for small ones: with the defaults, 100
    // pairs need 50 inliers, while 40 pairs need 24, not 20.
    if (double(v.inliers) < double(prm->min_fraction) * v.pairs || int64_t(v.inliers) < prm->min_count) {
        v.reason = "few inliers";
        return false;
    }
    if (fg_quat_angle(v.q) > prm->max_rotation) {
        v.reason = "camera turned too far";
        return false;
    }
    const double tl = std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]);
    // Translation is judged against the typical depth, since the same movement shifts a near scene
    // far more than a distant one. A median that is not positive gives no scale, and the test is
    // skipped.
    if (median > 0 && tl > median * prm->max_translation) {
        v.reason = "camera moved too far";
        return false;
    }
    // Per base point: its pair (or -1), whether that pair is an inlier, and
    // the paired first-frame point.
    pair_of.assign(B.size(), -1);
    for (uint32_t i = 0; i < np; ++i) pair_of[pairs[i].b] = int32_t(i);
    inl.assign(np, 0);
    for (uint32_t i : in) inl[i] = 1;
    pa_out.assign(pa.begin(), pa.end());
    v.ok = 1;
    return true;
}

}  // namespace

// pl must have three entries per base primitive. Returns 1 and sets fit->verdict when the
// placements may be used; otherwise returns 0 with fit->reason set.
int fg_cam_fit(const FgPrimList* first, const FgPrimList* base, const FgCamParams* prm, FgCameraFit* fit,
               FgVertexPlacement* pl) {
    *fit = FgCameraFit{};
    fit->method = prm->method;
    fit->prims = base ? base->count : 0;
    const uint32_t nprims = base ? base->count : 0;
    for (uint32_t i = 0; i < nprims * 3; ++i) pl[i] = FgVertexPlacement{0, -1, 0, 0, 0, 0, 0};
    // Clears every kind, since views handled before the failure may already have placed vertices.
    auto fail = [&](const char* why) {
        fit->reason = why;
        fit->verdict = 0;
        for (uint32_t i = 0; i < nprims * 3; ++i) pl[i].kind = 0;
        return 0;
    };
    if (!base || !first || nprims == 0) return fail("no projections");
    for (uint32_t i = 0; i < nprims; ++i) {
        const FgPrim& p = base->items[i];
        // A primitive without keys cannot help a fit, so it neither opens a view nor counts
        // towards one.
        if (!p.keys[0] && !p.keys[1] && !p.keys[2]) continue;
        uint32_t v = 0;
        while (v < fit->views && fit->view[v].key != p.view_key) ++v;
        if (v == fit->views) {
            // FgCameraFit is filled with at most four views, in order of first appearance; a fifth
            // key rejects the whole frame pair.
            if (v == 4) return fail("too many views");
            FgView& nv = fit->view[fit->views++];
            nv = FgView{};
            nv.key = p.view_key;
            // Starts as the identity rotation, so that a view whose fit fails early still holds a
            // valid quaternion.
            nv.q[0] = 1;
            // The box comes from the first keyed primitive of the view; fg_cam_place measures
            // margins and view sizes against it.
            std::memcpy(nv.box, p.area, sizeof nv.box);
        }
        ++fit->view[v].sourced;
    }
    if (fit->views == 0) return fail("no projections");
    const char* first_fail = nullptr;
    bool any_ok = false;
    try {
        thread_local std::vector<FgGathered> A, B, pa;  // kept between frames
        thread_local std::vector<Pair> pairs;
        thread_local std::vector<int32_t> pair_of;
        thread_local std::vector<uint8_t> inl;
        thread_local std::vector<uint32_t> b_of;
        for (uint32_t vi = 0; vi < fit->views; ++vi) {
            FgView& v = fit->view[vi];
            bool ok;
            try {
                ok = fit_view(first, base, prm, v, A, B, pairs, pair_of, inl, pa, b_of);
            } catch (const std::bad_alloc&) {
                // Running out of memory here costs this view only; the loop goes on with the
                // others.
                v.reason = "out of memory";
                ok = false;
            }
            if (!ok) {
                // Only a view with at least min_count keyed primitives can fail the whole fit.
                // With a limit of 24, a failed view of 10 primitives just stays still, while one
                // of 30 is remembered as the reason.
                if (int64_t(v.sourced) >= prm->min_count && !first_fail) first_fail = v.reason;
                continue;
            }
            any_ok = true;
            for (uint32_t i = 0; i < nprims; ++i) {
                const FgPrim& p = base->items[i];
                if (p.view_key != v.key) continue;
                for (int k = 0; k < 3; ++k) {
                    if (!p.keys[k]) continue;
                    FgVertexPlacement& q = pl[i * 3 + k];
                    q.kind = 1;
                    q.view = int8_t(vi);
                    // Every keyed vertex of the view is one of its base points.
                    q.matched = 1;
                    const int32_t pi = pair_of[b_of[i * 3 + k]];
                    // Unpaired vertices and those that agree with the pose move with the camera.
                    if (pi < 0 || inl[size_t(pi)]) continue;
                    const FgGathered& a = pa[size_t(pi)];
                    const double dx = a.X - p.X[k], dy = a.Y - p.Y[k], dz = a.Z - p.Z[k];
                    // A pair that disagrees with the camera is taken as a moving object if its
                    // points are close enough: at depth 400 with a tolerance of 0.25 the limit is
                    // 101 units. Beyond that the match is not used and the vertex stays with the
                    // camera.
                    if (std::sqrt(dx * dx + dy * dy + dz * dz) <=
                        std::fabs(double(p.Z[k])) * prm->object_tolerance + 1) {
                        q.kind = 2;
                        q.X = a.X, q.Y = a.Y, q.Z = a.Z;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    if (first_fail || !any_ok) {
        if (!first_fail) {
            // Every view failed and none was large enough to fail the fit:
            // the fit stands, with every vertex left where it is.
        } else if (!(prm->accept_partial && any_ok)) {
            return fail(first_fail);
        }
        // With accept_partial the fit can succeed and still carry the reason of the view that
        // failed; it is null when no large view did.
        fit->reason = first_fail;
        for (uint32_t i = 0; i < nprims * 3; ++i)
            if (pl[i].view >= 0 && !fit->view[pl[i].view].ok) pl[i] = FgVertexPlacement{0, -1, 0, 0, 0, 0, 0};
    }
    // Completion.
    for (uint32_t i = 0; i < nprims; ++i) {
        FgVertexPlacement* q = pl + i * 3;
        if (q[0].kind == 2 || q[1].kind == 2 || q[2].kind == 2)
            for (int k = 0; k < 3; ++k)
                if (q[k].kind == 1 && !q[k].matched) q[k].kind = 3;
        int placed = 0;
        for (int k = 0; k < 3; ++k) placed += q[k].kind != 0;
        // With no placed corner there is nothing to follow, and with three there is nothing to
        // fill in.
        if (placed == 1 || placed == 2) {
            int8_t view = -1;
            for (int k = 2; k >= 0; --k)
                if (q[k].kind != 0 && q[k].view >= 0) {
                    view = q[k].view;
                    break;
                }
            // Corners without a key take the view of a placed corner of the same primitive,
            // because welding, the small-view rule and the margins in fg_cam_place all look at the
            // view.
            for (int k = 0; k < 3; ++k)
                if (q[k].kind == 0 && !base->items[i].keys[k]) q[k].kind = 3, q[k].view = view;
        }
    }
    for (uint32_t i = 0; i < nprims * 3; ++i) {
        switch (pl[i].kind) {
            case 1: ++fit->place_camera; break;
            case 2: ++fit->place_object; break;
            case 3: ++fit->place_neighbour; break;
            default: ++fit->place_unchanged; break;
        }
    }
    fit->verdict = 1;
    return 1;
}

namespace {

// A sum and count per 1/16-pixel position, open addressing with linear
// probing. Its storage persists between frames; an entry belongs to the
// current use when its stamp is the table's, so a new use costs no clearing.
struct Acc {
    int32_t kx, ky;
    float sx, sy;
    uint32_t n;
    uint32_t stamp;
};

// A view onto a vector owned elsewhere. Starting another table on the same store makes this one's
// entries stale, so only the latest may be used.
struct AccTable {
    std::vector<Acc>* e = nullptr;
    uint32_t mask = 0, stamp = 0;
    bool init(std::vector<Acc>& store, uint32_t& stamp_counter, uint32_t need) {
        // The size is a power of two so that mask can replace a remainder: a need of 100 gives 128
        // slots. A larger store is kept, but only its first n slots are used.
        uint32_t n = 64;
        while (n < need) n <<= 1;
        try {
            if (store.size() < n) store.assign(n, Acc{0, 0, 0, 0, 0, 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
        // When the counter wraps to 0, all stamps are cleared and counting restarts at 1;
        // otherwise entries from long ago could match a new stamp and pass for current ones.
        if (++stamp_counter == 0) {
            for (Acc& a : store) a.stamp = 0;
            stamp_counter = 1;
        }
        e = &store;
        stamp = stamp_counter;
        mask = n - 1;
        return true;
    }
    // Returns the entry for the position, creating an empty one if there is none, or null when
    // every slot holds another key. Callers ask for twice as many slots as they have vertices, so
    // the table stays at most half full.
    Acc* at(int32_t kx, int32_t ky) {
        const uint32_t h = (uint32_t(ky) * 0x127409fu) ^ (uint32_t(kx) * 0x466f45du);
        for (uint32_t i = 0; i <= mask; ++i) {
            Acc& a = (*e)[(h + i) & mask];
            // Entries are not removed during a use, so the first stale slot proves that the key is
            // absent, and the new entry goes there.
            if (a.stamp != stamp) {
                a = Acc{kx, ky, 0, 0, 0, stamp};
                return &a;
            }
            if (a.kx == kx && a.ky == ky) return &a;
        }
        return nullptr;
    }
};

// Placement work storage, kept between frames (the render thread's).
struct PlaceWork {
    std::vector<float> dx, dy, best;
    std::vector<uint8_t> snapped;
    std::vector<std::vector<uint32_t>> grid;
    std::vector<Acc> table;
    uint32_t stamp = 0;
};
thread_local PlaceWork t_work;

// Rounds toward zero: 10.30 becomes 164.
int32_t sixteenth(float v) { return int32_t(v * 16.0f); }

}  // namespace

// Writes three screen positions per base primitive. margins may be null; otherwise it holds four
// floats for each of four views: left, top, right, bottom. The clamped and guessed counters are
// added to, not reset, so they build up when one fit is placed at several phases.
void fg_cam_place(const FgPrimList* base, FgCameraFit* fit, const FgVertexPlacement* pl, float* out_x,
                  float* out_y, float* margins, double phase) {
    if (margins) std::memset(margins, 0, sizeof(float) * 16);
    const uint32_t n = base ? base->count : 0;
    // The base positions go out first, so each early return below leaves the unmoved base frame as
    // the result.
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) out_x[i * 3 + k] = base->items[i].sx[k], out_y[i * 3 + k] = base->items[i].sy[k];
    if (!fit || phase >= 1 || !fit->verdict || n == 0) return;
    if (phase < 0) phase = 0;
    double R[4][9], Rp[4][9];
    for (uint32_t v = 0; v < fit->views && v < 4; ++v) {
        fg_quat_matrix(fit->view[v].q, R[v]);
        fg_quat_partial(fit->view[v].q, phase, Rp[v]);
    }
    PlaceWork& W = t_work;
    std::vector<float>& dx = W.dx;
    std::vector<float>& dy = W.dy;
    try {
        dx.assign(size_t(n) * 3, 0.0f);
        dy.assign(size_t(n) * 3, 0.0f);
    } catch (const std::bad_alloc&) {
        return;
    }
    auto placed_cam_obj = [&](uint32_t j) { return pl[j].kind == 1 || pl[j].kind == 2; };
    for (uint32_t i = 0; i < n; ++i) {
        const FgPrim& p = base->items[i];
        for (int k = 0; k < 3; ++k) {
            const uint32_t j = i * 3 + k;
            const FgVertexPlacement& q = pl[j];
            // A depth below 1, or NaN, cannot be divided by sensibly; such a vertex keeps zero
            // motion.
            if (!placed_cam_obj(j) || q.view < 0 || uint32_t(q.view) >= fit->views || !(p.Z[k] >= 1)) continue;
            const double P[3] = {p.X[k], p.Y[k], p.Z[k]};
            double Pp[3];
            if (q.kind == 1) {
                const double* t = fit->view[q.view].t;
                // Undoes the full pose to find where the point was in the first frame, then
                // applies the partial rotation and the same share of the translation. Phase 1
                // leads back to P, phase 0 to the first-frame position.
                const double rel[3] = {P[0] - t[0], P[1] - t[1], P[2] - t[2]};
                double a[3];
                rot_t(R[q.view], rel, a);
                rot(Rp[q.view], a, Pp);
                for (int c = 0; c < 3; ++c) Pp[c] += phase * t[c];
            } else {
                const double A[3] = {q.X, q.Y, q.Z};
                // An object vertex moves in a straight line from its matched first-frame point to
                // its base point.
                for (int c = 0; c < 3; ++c) Pp[c] = A[c] + phase * (P[c] - A[c]);
            }
            // A point that comes too near the camera would fly across the screen, so its depth is
            // held at a quarter of its base depth and at least 16: 100 gives 25, while 40 gives
            // 16.
            const double floor_z = std::max(0.25 * P[2], 16.0);
            double depth = Pp[2];
            if (depth < floor_z) {
                ++fit->clamped;
                depth = floor_z;
            }
            const double H = p.H[k];
            // Stores the difference of two projections rather than a position, so a constant
            // screen offset cancels out. With H = 500 and Z = 100, moving X from 10 to 12 gives 60
            // - 50 = 10 pixels.
            dx[j] = float(H * Pp[0] / depth - H * P[0] / P[2]);
            dy[j] = float(H * Pp[1] / depth - H * P[1] / P[2]);
        }
    }
    // Neighbour vertices lying on an edge between two placed vertices move
    // with the edge.
    std::vector<uint8_t>& snapped = W.snapped;
    try {
        snapped.assign(size_t(n) * 3, 0);
        // Cells are 16 pixels wide and start at -1024. Vertices outside the grid are clamped into
        // its border cells, and edges are clamped alike, so they can still meet.
        constexpr int kCell = 16, kLo = -64, kHi = 128, kSpan = kHi - kLo + 1;
        std::vector<std::vector<uint32_t>>& grid = W.grid;
        uint32_t neighbours = 0;
        for (uint32_t j = 0; j < n * 3; ++j) neighbours += pl[j].kind == 3;
        if (neighbours) {
            grid.resize(size_t(kSpan) * kSpan);
            for (auto& cell : grid) cell.clear();
            auto cell = [&](float v) { return std::clamp(int(std::floor(v / kCell)), kLo, kHi) - kLo; };
            for (uint32_t j = 0; j < n * 3; ++j)
                if (pl[j].kind == 3) grid[size_t(cell(out_y[j])) * kSpan + size_t(cell(out_x[j]))].push_back(j);
            std::vector<float>& best = W.best;
            // The starting value doubles as the limit: a vertex has to lie within 0.75 pixels of
            // an edge to snap to it.
            best.assign(size_t(n) * 3, 0.75f);
            for (uint32_t i = 0; i < n; ++i)
                for (int e = 0; e < 3; ++e) {
                    const uint32_t a = i * 3 + e, b = i * 3 + (e + 1) % 3;
                    if (!placed_cam_obj(a) || !placed_cam_obj(b)) continue;
                    const float ex = out_x[b] - out_x[a], ey = out_y[b] - out_y[a];
                    const float len2 = ex * ex + ey * ey;
                    if (len2 < 1) continue;
                    const int cx0 = cell(std::min(out_x[a], out_x[b])), cx1 = cell(std::max(out_x[a], out_x[b]));
                    const int cy0 = cell(std::min(out_y[a], out_y[b])), cy1 = cell(std::max(out_y[a], out_y[b]));
                    // Skips edges whose bounding box covers too many cells to search, for example
                    // 65 by 65. Vertices near them can still snap to another edge or take the mean
                    // motion below.
                    if (int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) continue;
                    for (int cy = cy0; cy <= cy1; ++cy)
                        for (int cx = cx0; cx <= cx1; ++cx)
                            for (uint32_t v : grid[size_t(cy) * kSpan + size_t(cx)]) {
                                const float vx = out_x[v] - out_x[a], vy = out_y[v] - out_y[a];
                                const float s = (vx * ex + vy * ey) / len2;
                                // Only points strictly between the two ends count, so a vertex at
                                // an end is not snapped by this edge.
                                if (!(s > 0 && s < 1)) continue;
                                const float px = vx - s * ex, py = vy - s * ey;
                                const float d = std::sqrt(px * px + py * py);
                                if (!(d < best[v])) continue;
                                // Among several edges the closest wins. Motion is interpolated
                                // along it: a quarter of the way between motions of 4 and 8 pixels
                                // gives 5.
                                best[v] = d;
                                dx[v] = dx[a] + (dx[b] - dx[a]) * s;
                                dy[v] = dy[a] + (dy[b] - dy[a]) * s;
                                snapped[v] = 1;
                            }
                }
            // The other neighbours take the mean motion of the placed
            // vertices of every primitive they belong to.
            AccTable t;
            if (t.init(W.table, W.stamp, neighbours * 2)) {
                for (uint32_t i = 0; i < n; ++i) {
                    float mx = 0, my = 0;
                    int c = 0;
                    for (int k = 0; k < 3; ++k)
                        if (placed_cam_obj(i * 3 + k)) mx += dx[i * 3 + k], my += dy[i * 3 + k], ++c;
                    if (!c) continue;
                    mx /= c, my /= c;
                    // If the placed corners differ from their mean by more than a pixel, that mean
                    // is a rough estimate, and each vertex it is given to adds to the guessed
                    // count.
                    bool spread = false;
                    for (int k = 0; k < 3; ++k)
                        if (placed_cam_obj(i * 3 + k) &&
                            (std::fabs(dx[i * 3 + k] - mx) > 1 || std::fabs(dy[i * 3 + k] - my) > 1))
                            spread = true;
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t j = i * 3 + k;
                        if (pl[j].kind != 3 || snapped[j]) continue;
                        // Sums are kept by screen position, so neighbours that coincide in
                        // different primitives receive one common mean and stay together.
                        if (Acc* e = t.at(sixteenth(out_x[j]), sixteenth(out_y[j]))) {
                            e->sx += mx, e->sy += my, ++e->n;
                            if (spread) ++fit->guessed;
                        }
                    }
                }
                // Needs its own pass, since a mean is complete only after every primitive has
                // added its share.
                for (uint32_t j = 0; j < n * 3; ++j) {
                    if (pl[j].kind != 3 || snapped[j]) continue;
                    Acc* e = t.at(sixteenth(out_x[j]), sixteenth(out_y[j]));
                    if (e && e->n) dx[j] = e->sx / float(e->n), dy[j] = e->sy / float(e->n);
                }
            }
        }
    } catch (const std::bad_alloc&) {
    }
    // Welding: coincident placed vertices of one view move together.
    {
        // Vertices sharing a corner may have got slightly different motions from different
        // primitives, which would open gaps between them; each group takes its mean. If the table
        // cannot be allocated, the motions stay as they are.
        AccTable t;
        if (t.init(W.table, W.stamp, n * 6)) {
            auto key_x = [&](uint32_t j) {
                // The view index takes the top 8 bits of the x key, so vertices of different views
                // at one spot do not pull on each other. The remaining 24 bits hold x in
                // sixteenths of a pixel.
                return int32_t((uint32_t(sixteenth(out_x[j])) & 0x00ffffffu) | (uint32_t(uint8_t(pl[j].view)) << 24));
            };
            for (uint32_t j = 0; j < n * 3; ++j)
                if (pl[j].kind)
                    if (Acc* e = t.at(key_x(j), sixteenth(out_y[j]))) e->sx += dx[j], e->sy += dy[j], ++e->n;
            for (uint32_t j = 0; j < n * 3; ++j)
                if (pl[j].kind) {
                    Acc* e = t.at(key_x(j), sixteenth(out_y[j]));
                    if (e && e->n) dx[j] = e->sx / float(e->n), dy[j] = e->sy / float(e->n);
                }
        }
    }
    // Method 1 holds small views still: if the largest box is 640 by 480, a view under 46080
    // square pixels, such as 200 by 200, does not move.
    if (fit->method == 1) {
        float largest = 0;
        for (uint32_t v = 0; v < fit->views; ++v) {
            const float* b = fit->view[v].box;
            largest = std::max(largest, (b[2] - b[0]) * (b[3] - b[1]));
        }
        for (uint32_t j = 0; j < n * 3; ++j) {
            const int v = pl[j].view;
            if (v < 0 || uint32_t(v) >= fit->views) continue;
            const float* b = fit->view[v].box;
            if ((b[2] - b[0]) * (b[3] - b[1]) < 0.15f * largest) dx[j] = dy[j] = 0;
        }
    }
    // Positions change only here, after all the passes that look vertices up by their base
    // position.
    for (uint32_t j = 0; j < n * 3; ++j) {
        const float x = out_x[j], y = out_y[j];
        out_x[j] = x + dx[j];
        out_y[j] = y + dy[j];
        const int v = pl[j].view;
        if (!margins || !pl[j].kind || v < 0 || v >= 4 || uint32_t(v) >= fit->views) continue;
        if (std::isnan(dx[j]) || std::isnan(dy[j])) continue;
        const float* b = fit->view[v].box;
        float* m = margins + v * 4;
        // Vertices that touched the view's edge in the base frame and moved inward uncover a strip
        // there; the margin is the widest one. With the right edge at 320, a vertex at 320 moved
        // by -4 gives 4. Outward motion is negative and leaves the margin alone.
        if (x <= b[0] + 1) m[0] = std::max(m[0], x + dx[j] - b[0]);
        if (y <= b[1] + 1) m[1] = std::max(m[1], y + dy[j] - b[1]);
        if (x >= b[2] - 1) m[2] = std::max(m[2], b[2] - (x + dx[j]));
        if (y >= b[3] - 1) m[3] = std::max(m[3], b[3] - (y + dy[j]));
    }
}
