// Frame generation's history, present hook, tick and control surface,
// driven by plain ring records through a stand-in renderer (no GL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "present/framegen/fg_engine.h"

namespace {

struct FakeRenderer {
    uint64_t now = 1000000000ull;
    uint32_t ahead = 0;
    uint64_t bp = 0;
    uint64_t armed = 0;
    int captures = 0, shown = 0, generated = 0, normal = 0;
    std::vector<double> phases;
    double cost = 0.001;
};
FakeRenderer* g_fake = nullptr;

class FrameGen : public ::testing::Test {
public:
    FakeRenderer fake;
    FgRealloc saved_alloc = g_fg_realloc;
    void SetUp() override {
        fg_shutdown();
        g_fake = &fake;
        FgHost& h = fg_engine().host;
        h.now_ns = [] { return g_fake->now; };
        h.frames_ahead = [] { return g_fake->ahead; };
        h.bp_events = [] { return g_fake->bp; };
        h.thread_running = [] { return 1; };
        h.present_capture = [](uint16_t, const uint8_t*, uint32_t) { return ++g_fake->captures, 1; };
        h.show_held = [] { ++g_fake->shown; };
        h.generate = [](const FgGenRequest* rq) {
            ++g_fake->generated;
            g_fake->phases.push_back(rq->phase);
            fg_cost_sample(g_fake->cost, 0);
            return 1;
        };
        h.arm_tick = [](uint64_t due) { g_fake->armed = due; };
        h.scales = [](int32_t* s, int32_t* ww, int32_t* wm) { *s = 1, *ww = 0, *wm = 0; };
    }
    void TearDown() override {
        g_fg_realloc = saved_alloc;
        fg_shutdown();
        g_fake = nullptr;
    }

    static void rec(uint16_t id, std::vector<int32_t> words) {
        fg_record(id, 0, words.data(), uint32_t(words.size() * 4));
    }
    static int present(int32_t x, int32_t y, int32_t w = 320, int32_t h = 240) {
        std::vector<int32_t> p(22, 0);
        p[13] = x, p[14] = y, p[15] = w, p[16] = h, p[17] = 0, p[18] = 0;
        p[21] = 6;
        return fg_present_hook(FGC_PRESENT_VRAM, reinterpret_cast<const uint8_t*>(p.data()), 88);
    }
    static void source(uint32_t key, const int32_t xy[6], const int32_t view[9], int32_t H) {
        std::vector<int32_t> p = {int32_t(key), int32_t(key + 1), int32_t(key + 2)};
        for (int i = 0; i < 6; ++i) p.push_back(xy[i]);
        for (int i = 0; i < 9; ++i) p.push_back(view[i]);
        for (int i = 0; i < 3; ++i) p.push_back(H);
        fg_record(FGC_SOURCE, 0, p.data(), kFgSourceBytes);
    }
    static void tex_tri(const int32_t xy[6]) {
        rec(FGC_TEX_TRI, {xy[0], xy[1], 0, 0, xy[2], xy[3], 8, 0, xy[4], xy[5], 0, 8, 0, 480, 8});
    }
    std::string json() {
        char buf[4096];
        EXPECT_GT(fg_json(buf, sizeof buf), 0);
        return buf;
    }
};

TEST_F(FrameGen, FifthShownRectangleDropsTheOldest) {
    fg_set_enabled(1);
    FgEngine& e = fg_engine();
    present(0, 0);
    present(0, 256);
    rec(FGC_DRAW_AREA, {0, 0, 319, 239});
    rec(FGC_FLAT_RECT, {0, 0, 8, 8, 0});
    EXPECT_EQ(e.current, 0);
    present(320, 0);
    present(320, 256, 256, 240);
    EXPECT_EQ(e.nbuffers, 4);
    present(640, 0);
    EXPECT_EQ(e.nbuffers, 4);
    EXPECT_EQ(e.buffers[0].y, 256);
    EXPECT_EQ(e.buffers[3].x, 640);
    EXPECT_EQ(e.current, -1);
    // The same origin again changes its size only.
    present(640, 0, 256, 224);
    EXPECT_EQ(e.nbuffers, 4);
    EXPECT_EQ(e.buffers[3].w, 256);
}

TEST_F(FrameGen, SourcesAttachOnlyToTheirTriangle) {
    fg_set_enabled(1);
    FgEngine& e = fg_engine();
    present(0, 0);
    present(0, 256);
    rec(FGC_DRAW_AREA, {0, 0, 319, 239});
    const int32_t view[9] = {1, 2, 500, 3, 4, 500, 5, 6, 500};
    const int32_t at[6] = {10, 10, 40, 10, 10, 40};
    const int32_t near[6] = {11, 10, 40, 11, 10, 41};  // within 1.5 px
    const int32_t off[6] = {12, 10, 40, 10, 10, 40};   // 2 px away
    source(100, at, view, 300);
    tex_tri(near);
    rec(FGC_FLAT_RECT, {0, 0, 4, 4, 0});
    source(200, at, view, 300);
    tex_tri(off);
    tex_tri(at);  // no source pending any more
    EXPECT_EQ(e.src_triangles, 2u);
    present(0, 0);  // closes the record
    const FgFrameRecord& r = e.rec[e.newer];
    ASSERT_TRUE(r.valid);
    ASSERT_EQ(r.prims.count, 3u);
    EXPECT_EQ(r.prims.items[0].keys[0], 100u);
    EXPECT_EQ(r.prims.items[0].Z[1], 500.0f);
    EXPECT_EQ(r.prims.items[0].H[2], 300.0f);
    EXPECT_EQ(r.prims.items[1].keys[0], 0u);
    EXPECT_EQ(r.prims.items[2].keys[0], 0u);
    // Commands and the map from command to primitive.
    // (the draw-area command before the first draw went with the fresh start)
    EXPECT_EQ(r.count, 4u);
    EXPECT_EQ(r.prim_map[0], 0);
    EXPECT_EQ(r.prim_map[1], -1);
    EXPECT_EQ(r.prim_map[2], 1);
    EXPECT_EQ(fg_record_cmd(&r, 0).id, FGC_TEX_TRI);
    EXPECT_EQ(fg_record_cmd(&r, 0).len, 60u);
    EXPECT_EQ(fg_record_cmd(&r, 1).id, FGC_FLAT_RECT);
    // Same content, same place: same hashes; the view key is the draw area's.
    EXPECT_EQ(r.prims.items[0].hash, r.prims.items[2].hash);
    EXPECT_EQ(r.prims.items[0].view_key, r.prims.items[1].view_key);
}

// A projected triangle carries clip-space vertices (screen position times
// w): its primitive is at x / w, so a source at those screen points
// attaches to it; a vertex nearer than w = 1 is taken at w = 1.
TEST_F(FrameGen, ProjectedTrianglesAreAtTheirScreenPositions) {
    fg_set_enabled(1);
    FgEngine& e = fg_engine();
    present(0, 0);
    present(0, 256);
    rec(FGC_DRAW_AREA, {0, 0, 319, 239});
    auto projected = [](const double xyw[9]) {
        std::vector<int32_t> words(3 * 16 + 6, 0);
        for (int k = 0; k < 3; ++k) {
            const double v[8] = {xyw[3 * k], xyw[3 * k + 1], xyw[3 * k + 2], 0, 0, 0.5, 0.5, 0.5};
            std::memcpy(words.data() + 16 * k, v, sizeof v);
        }
        words[50] = 480, words[51] = 1, words[52] = -1, words[53] = 1;
        fg_record(FGC_PROJECTED, 0, words.data(), uint32_t(words.size() * 4));
    };
    const int32_t view[9] = {1, 2, 500, 3, 4, 500, 5, 6, 500};
    const int32_t at[6] = {10, 20, 40, 20, 10, 50};
    source(100, at, view, 300);
    const double far[9] = {10 * 4.0, 20 * 4.0, 4.0, 40 * 4.0, 20 * 4.0, 4.0, 10 * 4.0, 50 * 4.0, 4.0};
    projected(far);
    const double near[9] = {30, 40, 0.5, 60, 40, 2.0, 30, 90, 2.0};
    projected(near);
    present(0, 0);
    const FgFrameRecord& r = e.rec[e.newer];
    ASSERT_TRUE(r.valid);
    ASSERT_EQ(r.prims.count, 2u);
    const FgPrim& a = r.prims.items[0];
    const float ax[3] = {10, 40, 10}, ay[3] = {20, 20, 50};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.sx[k], ax[k]) << k;
        EXPECT_EQ(a.sy[k], ay[k]) << k;
    }
    EXPECT_EQ(a.keys[0], 100u);
    const FgPrim& b = r.prims.items[1];
    EXPECT_EQ(b.sx[0], 30.0f);  // w 0.5 taken at 1
    EXPECT_EQ(b.sy[0], 40.0f);
    EXPECT_EQ(b.sx[1], 30.0f);
    EXPECT_EQ(b.sy[2], 45.0f);
    EXPECT_EQ(b.keys[0], 0u);
}

TEST_F(FrameGen, NewFrameDetection) {
    fg_set_enabled(1);
    FgEngine& e = fg_engine();
    present(0, 0);
    present(0, 256);
    const int32_t tri[6] = {1, 1, 5, 1, 1, 5};
    // A draw outside every shown buffer changes nothing.
    rec(FGC_DRAW_AREA, {640, 0, 900, 200});
    tex_tri(tri);
    EXPECT_EQ(e.current, -1);
    const uint32_t before = e.rec[e.recording].count;
    // The first draw into a shown buffer with none current starts the record afresh.
    rec(FGC_DRAW_AREA, {0, 0, 319, 239});
    tex_tri(tri);
    EXPECT_EQ(e.current, 0);
    EXPECT_LT(e.rec[e.recording].count, before + 2);
    const int32_t recording = e.recording;
    // A draw into the other buffer closes it.
    rec(FGC_DRAW_AREA, {0, 256, 319, 495});
    tex_tri(tri);
    EXPECT_EQ(e.current, 1);
    EXPECT_EQ(e.newer, recording);
    EXPECT_TRUE(e.rec[recording].valid);
}

TEST_F(FrameGen, UnallocatablePrimMapLeavesTheNewerRecordInvalid) {
    fg_set_enabled(1);
    FgEngine& e = fg_engine();
    const int32_t tri[6] = {1, 1, 5, 1, 1, 5};
    present(0, 0);
    present(0, 256);
    rec(FGC_DRAW_AREA, {0, 0, 319, 239});
    tex_tri(tri);
    present(0, 0);
    rec(FGC_DRAW_AREA, {0, 256, 319, 495});
    tex_tri(tri);
    g_fg_realloc = [](void* p, size_t bytes) -> void* {
        if (bytes == 0) std::free(p);
        return nullptr;
    };
    present(0, 256);
    g_fg_realloc = saved_alloc;
    EXPECT_FALSE(e.rec[e.newer].valid);
    EXPECT_EQ(std::string(e.noplan_why), "newer list invalid");
}

TEST_F(FrameGen, RotationWithoutAFreeRecordShowsThePendingFrame) {
    fg_set_enabled(1);
    FgEngine& e = fg_engine();
    e.recording = 3, e.newer = 1, e.older = 2;
    e.pending = 1, e.held = 1, e.pend_older = 0, e.pend_newer = 2;
    e.next_index = 2, e.planned = 3;
    fg_rotate();
    EXPECT_EQ(fake.shown, 1);
    EXPECT_EQ(e.flushed, 1u);
    EXPECT_EQ(e.pending, 0);
    EXPECT_EQ(e.older, 1);
    EXPECT_EQ(e.newer, 3);
    EXPECT_EQ(e.recording, 0);
}

TEST_F(FrameGen, Holds) {
    const struct {
        int method, kind;
        double seconds;
        uint64_t lasts_ns;
        const char* reason;
    } cases[] = {
        {1, 2, 3.0, 50000000, "dynres stepped down"},   {0, 2, 3.0, 3000000000, "dynres stepped down"},
        {0, 1, 0.0, 100000000, "dynres over budget"},   {0, 2, -2.0, 100000000, "dynres stepped down"},
        {1, 1, 3.0, 0, nullptr},  // budget overruns do not hold reprojection
    };
    for (const auto& c : cases) {
        fg_shutdown();
        fg_engine().host.now_ns = [] { return g_fake->now; };
        fg_set_enabled(1);
        fg_set_method(unsigned(c.method));
        fg_hold(c.kind, c.seconds);
        FgEngine& e = fg_engine();
        EXPECT_EQ(e.hold_until_ns.load(), c.lasts_ns ? fake.now + c.lasts_ns : 0) << c.method << c.kind << c.seconds;
        const char* r = e.pending_hold.load();
        if (c.reason)
            EXPECT_STREQ(r, c.reason);
        else
            EXPECT_EQ(r, nullptr);
    }
    // A shorter second hold keeps the end but takes the new reason.
    fg_shutdown();
    fg_engine().host.now_ns = [] { return g_fake->now; };
    fg_set_enabled(1);
    fg_hold(1, 2.0);
    fg_hold(2, 0.5);
    EXPECT_EQ(fg_engine().hold_until_ns.load(), fake.now + 2000000000ull);
    EXPECT_STREQ(fg_engine().pending_hold.load(), "dynres stepped down");
    // Off: no hold at all.
    fg_shutdown();
    fg_hold(2, 1.0);
    EXPECT_EQ(fg_engine().hold_until_ns.load(), 0u);
}

TEST_F(FrameGen, RealShare) {
    FgEngine& e = fg_engine();
    EXPECT_EQ(fg_real_share(1), 1.0);  // off
    fg_set_enabled(1);
    fg_configure(120, 60);
    e.published_estimate = 0.002;
    e.published_swap = 0.001;
    e.flip_vblanks = 1;
    EXPECT_EQ(fg_real_share(1), 1.0);
    e.flip_vblanks = 2;
    EXPECT_NEAR(fg_real_share(1), 0.58, 0.005);
    EXPECT_EQ(fg_real_share(0), 1.0);  // not recording
    e.published_estimate = 0.02;
    EXPECT_EQ(fg_real_share(1), 0.35);
    fg_configure(0, 0.5);  // refresh unknown; a guest rate not above 1 is kept out
    EXPECT_EQ(e.guest_hz.load(), 60.0);
    EXPECT_EQ(fg_real_share(1), 1.0);
}

TEST_F(FrameGen, ForceSwitchAndMethodSelection) {
    const struct {
        const char* value;
        int forced;
    } cases[] = {{"1x", 1}, {"1", 1}, {"yes", 0}, {"0", 0}, {"", 0}};
    for (const auto& c : cases) {
        setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        fg_set_enabled(1);
        EXPECT_EQ(fg_engine().forced, c.forced) << c.value;
    }
    unsetenv("PSX_FRAME_GEN_FORCE");
    fg_set_enabled(1);
    EXPECT_EQ(fg_engine().forced, 0);
    // Selecting the current method again keeps the history.
    FgEngine& e = fg_engine();
    e.rec[e.newer].valid = 1;
    EXPECT_EQ(fg_set_method(0), 0);
    EXPECT_EQ(e.rec[e.newer].valid, 1);
    EXPECT_EQ(fg_set_method(1), 1);
    EXPECT_EQ(e.rec[e.newer].valid, 0);
    EXPECT_EQ(fg_set_method(7), 1);  // anything but 1 is redraw
    EXPECT_EQ(e.method, FG_METHOD_REPLAY);
    // Off twice: the history is reset each time.
    e.rec[0].valid = 1;
    fg_set_enabled(0);
    EXPECT_EQ(e.rec[0].valid, 0);
    e.rec[0].valid = 1;
    fg_set_enabled(0);
    EXPECT_EQ(e.rec[0].valid, 0);
    // Sources are not recorded while off.
    const int32_t xy[6] = {}, view[9] = {};
    source(1, xy, view, 1);
    EXPECT_EQ(e.src_triangles, 0u);
}

// A keyed mesh turning a little every real frame, drawn at 30 frames per
// second on a 59.94 Hz guest display (each frame shown for two vertical
// blanks), alternating between two buffers.
struct MeshGame {
    int frame = 0;
    void draw(FrameGen* t) {
        const int32_t by = (frame % 2) ? 256 : 0;
        FrameGen::rec(FGC_DRAW_AREA, {0, by, 319, by + 239});
        const double a = 0.01 * frame, c = std::cos(a), s = std::sin(a);
        uint32_t seed = 99;
        auto rnd = [&] {
            seed = seed * 1103515245u + 12345u;
            return double((seed >> 8) & 0xffff) / 65535.0;
        };
        for (int i = 0; i < 70; ++i) {
            int32_t view[9], xy[6];
            for (int k = 0; k < 3; ++k) {
                const double x = rnd() * 400 - 200, y = rnd() * 300 - 150, z = 400 + rnd() * 600;
                const double X = c * x + s * z, Z = -s * x + c * z;
                view[3 * k] = int32_t(std::lround(X)), view[3 * k + 1] = int32_t(std::lround(y)),
                         view[3 * k + 2] = int32_t(std::lround(Z));
                xy[2 * k] = int32_t(std::lround(300.0 * view[3 * k] / view[3 * k + 2])) + 160;
                xy[2 * k + 1] = int32_t(std::lround(300.0 * view[3 * k + 1] / view[3 * k + 2])) + 120 + by;
            }
            t->source(uint32_t(1000 + 3 * i), xy, view, 300);
            FrameGen::tex_tri(xy);
        }
        (void)t;
    }
};

// Runs `vblanks` guest vertical blanks of the mesh game, ticking frame
// generation when it is due; `each` runs before every vertical blank.
template <class F>
void fgt_run(FrameGen* t, FakeRenderer& fake, MeshGame& g, int vblanks, F each) {
    const uint64_t vb = uint64_t(1e9 / 59.94);
    for (int v = 0; v < vblanks; ++v) {
        each(v);
        if (v % 2 == 0) {
            g.draw(t);
            t->present(0, (g.frame % 2) ? 256 : 0);
            ++g.frame;
        } else {
            t->present(0, ((g.frame - 1) % 2) ? 256 : 0);
        }
        const uint64_t end = fake.now + vb;
        while (fake.now < end) {
            fake.now += 250000;
            if (fake.armed && fake.armed <= fake.now) {
                const uint64_t due = fg_tick(nullptr, fake.now);
                fake.armed = due;
            }
        }
    }
}

TEST_F(FrameGen, ThirtyFramesASecondOnA120HzDisplay) {
    fg_set_enabled(1);
    fg_configure(120.0, 59.94);
    MeshGame g;
    fgt_run(this, fake, g, 40, [](int) {});
    const std::string j = json();
    EXPECT_NE(j.find("\"slots\":4,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"flip_vblanks\":2,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"verdict_ok\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"last_n\":3,"), std::string::npos) << j;
    FgEngine& e = fg_engine();
    EXPECT_GT(e.generated.load(), 20u);
    EXPECT_GT(e.real.load(), 10u);
    EXPECT_GT(e.dups, 10u);
    EXPECT_EQ(e.end_bp, 0u);
    // Three in-between frames at about a quarter, a half and three quarters.
    ASSERT_GE(fake.phases.size(), 6u);
    const size_t k = fake.phases.size() - 3;
    std::vector<double> last(fake.phases.begin() + long(k), fake.phases.end());
    std::sort(last.begin(), last.end());
    EXPECT_NEAR(last[0], 0.25, 0.05);
    EXPECT_NEAR(last[1], 0.50, 0.05);
    EXPECT_NEAR(last[2], 0.75, 0.05);
}

TEST_F(FrameGen, BackPressureEndsThePlanAndShowsTheRealFrame) {
    fg_set_enabled(1);
    fg_configure(120.0, 59.94);
    MeshGame g;
    fgt_run(this, fake, g, 20, [](int) {});
    FgEngine& e = fg_engine();
    ASSERT_GT(e.generated.load(), 0u);
    const int shown = fake.shown;
    const uint64_t gen = e.generated.load();
    // A back-pressure event while a plan runs: the next real frame is
    // planned and its first in-between frame shown at once.
    g.draw(this);
    present(0, (g.frame % 2) ? 256 : 0);
    ++g.frame;
    ASSERT_TRUE(e.pending);
    EXPECT_EQ(e.generated.load(), gen + 1);
    fake.bp += 1;
    fake.now += 1000;
    EXPECT_EQ(fg_tick(nullptr, fake.now), 0u);
    EXPECT_EQ(e.end_bp, 1u);
    EXPECT_EQ(e.pending, 0);
    EXPECT_EQ(fake.shown, shown + 1);
    EXPECT_EQ(e.generated.load(), gen + 1);
    // Frames queued ahead end it too.
    fake.now += 16000000;
    present(0, ((g.frame - 1) % 2) ? 256 : 0);
    g.draw(this);
    present(0, (g.frame % 2) ? 256 : 0);
    ++g.frame;
    ASSERT_TRUE(e.pending);
    fake.ahead = 1;
    EXPECT_EQ(fg_tick(nullptr, fake.now + 1), 0u);
    EXPECT_EQ(e.end_ahead, 1u);
    EXPECT_EQ(e.pending, 0);
    fake.ahead = 0;
}

TEST_F(FrameGen, RepeatsAndFirstPresents) {
    fg_set_enabled(1);
    fg_configure(120.0, 59.94);
    FgEngine& e = fg_engine();
    EXPECT_EQ(present(0, 0), 0);
    EXPECT_EQ(e.flip_vblanks.load(), 1);
    EXPECT_EQ(std::string(e.noplan_why), "older list invalid");
    EXPECT_EQ(present(0, 0), 0);
    EXPECT_EQ(e.dups, 1u);
    // Display size change between two real frames.
    MeshGame g;
    fgt_run(this, fake, g, 8, [](int) {});
    g.draw(this);
    present(0, (g.frame % 2) ? 256 : 0, 256, 240);
    EXPECT_NE(std::string(e.noplan_why).find("display size changed 320x240@"), std::string::npos) << e.noplan_why;
}

TEST_F(FrameGen, ForcedGeneratesWithoutCostOrBreaker) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    fg_set_enabled(1);
    unsetenv("PSX_FRAME_GEN_FORCE");
    fg_configure(120.0, 59.94);
    FgEngine& e = fg_engine();
    fg_breaker_for_method(&e.breaker, 0);
    e.breaker_method = 0;
    fg_breaker_trip(&e.breaker, "guest late", 1e6);  // closed for ages
    MeshGame g;
    fgt_run(this, fake, g, 12, [](int) {});
    EXPECT_GT(e.generated.load(), 0u);
    EXPECT_EQ(e.not_planned, 0u);
}

// A render thread that comes to its ticks late (a loaded machine): each
// tick is run only when the next real frame is already due, past the last
// phase an in-between frame may have. Unforced, the plans end at the phase
// limit; forced, each plan still makes its frames.
TEST_F(FrameGen, ForcedGeneratesWhenEveryTickIsLate) {
    const uint64_t vb = uint64_t(1e9 / 59.94);
    auto run_late = [&](MeshGame& g, int vblanks) {
        for (int v = 0; v < vblanks; ++v) {
            if (v % 2 == 0) {
                g.draw(this);
                present(0, (g.frame % 2) ? 256 : 0);
                ++g.frame;
            } else {
                present(0, ((g.frame - 1) % 2) ? 256 : 0);
            }
            fake.now += vb;
            if (v % 2 == 1 && fake.armed && fake.armed <= fake.now) fake.armed = fg_tick(nullptr, fake.now);
        }
    };
    fg_set_enabled(1);
    fg_configure(120.0, 59.94);
    FgEngine& e = fg_engine();
    MeshGame g;
    run_late(g, 24);
    EXPECT_GT(e.end_phase, 0u);
    const size_t unforced = fake.phases.size();

    fg_set_enabled(0);
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    fg_set_enabled(1);
    unsetenv("PSX_FRAME_GEN_FORCE");
    fg_configure(120.0, 59.94);
    const uint64_t ended = e.end_phase;
    MeshGame forced;
    run_late(forced, 24);
    EXPECT_GE(fake.phases.size(), unforced + 10);  // one or more in each of the 12 plans
    EXPECT_EQ(e.end_phase, ended);
    // Its frame lies between the two real ones.
    ASSERT_FALSE(fake.phases.empty());
    EXPECT_GT(fake.phases.back(), 0.0);
    EXPECT_LT(fake.phases.back(), 1.0);
}

}  // namespace
