// Frame generation's CPU work per real frame: the camera fit between the two
// newest frames and the placement of every vertex at an in-between instant,
// on a frame of 4,000 triangles whose 12,000 vertices all carry a GTE
// source, the camera turned 0.05 rad and moved, one triangle in ten on an
// object moving on its own. The render thread has to do
// both inside its share of a real frame: "share_of_60hz_frame" is the part of
// 16.7 ms one fit and placement take (the aim is at most 1/8, 0.125).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "present/framegen/fg_camera.h"

namespace {

struct Frames {
    FgPrimList first, base;
    std::vector<FgVertexPlacement> placement;
    std::vector<float> x, y;
    Frames() {
        uint32_t s = 4242;
        auto rnd = [&] {
            s = s * 1103515245u + 12345u;
            return double((s >> 8) & 0xffff) / 65535.0;
        };
        const double a = 0.05, c = std::cos(a), sn = std::sin(a);
        for (int i = 0; i < 4000; ++i) {
            FgPrim p{}, q{};
            p.view_key = q.view_key = 1;
            p.area[2] = q.area[2] = 319, p.area[3] = q.area[3] = 239;
            // One triangle in ten belongs to an object that moves on its own.
            const double own = i % 10 == 0 ? 40.0 : 0.0;
            for (int k = 0; k < 3; ++k) {
                const double x = rnd() * 800 - 400, y = rnd() * 600 - 300, z = 300 + rnd() * 3000;
                const double X = c * x + sn * z + 5 + own, Z = -sn * x + c * z + 20;
                p.keys[k] = q.keys[k] = uint32_t(i * 3 + k + 1);
                p.X[k] = float(x), p.Y[k] = float(y), p.Z[k] = float(z), p.H[k] = 300;
                q.X[k] = float(X), q.Y[k] = float(y), q.Z[k] = float(Z), q.H[k] = 300;
                p.sx[k] = float(300 * x / z + 160), p.sy[k] = float(300 * y / z + 120);
                q.sx[k] = float(300 * X / Z + 160), q.sy[k] = float(300 * y / Z + 120);
            }
            fg_prims_add(&first, &p);
            fg_prims_add(&base, &q);
        }
        placement.resize(size_t(base.count) * 3);
        x.resize(placement.size());
        y.resize(placement.size());
    }
    ~Frames() {
        fg_prims_free(&first);
        fg_prims_free(&base);
    }
};

void BM_FitAndPlace4000Triangles(benchmark::State& state) {
    Frames f;
    FgCamParams prm;
    fg_cam_defaults(&prm);
    FgCameraFit fit{};
    for (auto _ : state) {
        if (!fg_cam_fit(&f.first, &f.base, &prm, &fit, f.placement.data())) {
            state.SkipWithError("the fit failed");
            return;
        }
        fg_cam_place(&f.base, &fit, f.placement.data(), f.x.data(), f.y.data(), nullptr, 0.5);
        benchmark::DoNotOptimize(f.x.data());
    }
    state.counters["share_of_60hz_frame"] = benchmark::Counter(
        double(state.iterations()) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitAndPlace4000Triangles)->Unit(benchmark::kMillisecond);

}  // namespace
