// The renderer front: backend selection and its software fall-back, the
// field-parity hand-over, interlaced fills, optional slots.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "tests/gpu/fake_backend.h"

// This executable answers the GPU device's question itself (one source file,
// so this strong definition replaces the library's); the OpenGL renderer is
// stood in through the front's hardware source.
static int32_t g_skip = -1;
// The table that the OpenGL source hands out; null makes that renderer unavailable.
static const RendererBackend* g_gl = nullptr;
// The front asks this for the row parity to leave out: 0 skips even rows, 1 skips odd rows and -1
// skips none.
extern "C" int32_t gpu_raster_skipped_row(void) { return g_skip; }

namespace {

// Reads g_gl on every call, so a test can swap or withdraw the table after the source has been
// registered.
const RendererBackend* stand_in_gl() { return g_gl; }
// Vulkan as a machine without it answers: no table.
const RendererBackend* no_vulkan() { return nullptr; }

// Extras that log their calls; `bank_ok` is what the bank calls answer.
int32_t bank_ok = 1;
// Logs before answering, so a refused bank still shows that the call arrived.
int32_t bank(int32_t id) {
    fake::note(fake::cat("bank ", fake::args({id})));
    return bank_ok;
}
int32_t bank_live(int32_t id) {
    fake::note(fake::cat("bank live ", fake::args({id})));
    return bank_ok;
}
void clear_cache() { fake::note("clear cache"); }
// Logs only the two keys. The 64 x 32 size it writes is how a test sees that both output pointers
// were passed through.
int32_t cached(uint64_t a, uint64_t b, uint32_t* w, uint32_t* h) {
    fake::note(fake::cat("cached ", fake::args({static_cast<long long>(a), static_cast<long long>(b)})));
    *w = 64, *h = 32;
    return 1;
}
void hd_mode(int32_t on) { fake::note(fake::cat("hd mode ", fake::args({on}))); }
void sync(const char* reason) { fake::note(fake::cat("sync ", reason)); }
int32_t projective() { return 1; }
// Logs w of the last vertex, which shows that the whole array arrived and not just its first
// element.
void projected(const GlProjectedVertex v[3], uint32_t page, uint16_t cx, uint16_t cy, int32_t raw, int32_t blend,
               int32_t persp) {
    fake::note(fake::cat("projected ", fake::args({static_cast<long long>(v[2].w), page, cx, cy, raw, blend, persp})));
}
int32_t banks_supported() { return 1; }
// Initialised by position, so the order here must follow the slots of RendererExtras.
const RendererExtras kExtras = {bank,       bank_live, clear_cache, cached, hd_mode, sync, projective,
                                projected, banks_supported};

// Adds the two optional slots these tests watch to the basic fake table; the tests below rely on
// the other optional slots being empty.
RendererBackend make_gl() {
    RendererBackend t = fake::table("opengl");
    t.set_skip_field = fake::set_skip_field;
    t.vram_upload_open = fake::upload_open;
    return t;
}

// The front keeps its state in globals, so each test begins by putting the backend, the sources,
// the skip value and the log into a known state.
class Front : public ::testing::Test {
protected:
    // The front is given a raw pointer to this storage, so the vector must keep its size while a
    // test runs.
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    RendererBackend gl = make_gl();
    void SetUp() override {
        g_skip = -1;
        g_gl = nullptr;
        bank_ok = 1;
        fake::log.clear();
        // Both sources are registered before a backend is chosen, because choosing one consults
        // them.
        gr_set_hardware_source(1, stand_in_gl, &kExtras);
        gr_set_hardware_source(2, no_vulkan, nullptr);
        gr_set_backend(0);
        gr_init(vram.data());
    }
    // Going back to software matters here: the active table may be the gl member, which is
    // destroyed together with the fixture.
    void TearDown() override {
        gr_set_hardware_source(1, nullptr, nullptr);
        gr_set_hardware_source(2, nullptr, nullptr);
        gr_set_backend(0);
    }
    // The table must be in place before the backend is chosen, or the front would fall back to
    // software. The log is emptied last so that a test sees only its own calls.
    void use_gl() {
        g_gl = &gl;
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "fennrel: renderer = opengl (opengl)\n");
        fake::log.clear();
    }
};

TEST_F(Front, UnavailableRenderersFallBackToSoftwareWithOneLine) {
    struct Case { int kind; const char* text; };
    // A known renderer that cannot run prints one line, while the unknown numbers 5 and -1 fall
    // back without a word, just as asking for software does.
    const Case cases[] = {
        {1, "fennrel: renderer = opengl requested but unavailable \u2014 falling back to software\n"},
        {2, "fennrel: renderer = vulkan requested but unavailable \u2014 falling back to software\n"},
        {5, ""},
        {-1, ""},
        {0, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        gr_set_backend(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.kind;
        EXPECT_EQ(gr_backend(), 0) << c.kind;
        EXPECT_EQ(gr_active_table(), &SW_BACKEND) << c.kind;
    }
    EXPECT_STREQ(SW_BACKEND.name, "software");
}

// Vulkan gives way to OpenGL before software: the one fallback rule.
TEST_F(Front, VulkanGivesWayToOpenGLWhenItRuns) {
    g_gl = &gl;
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fennrel: renderer = vulkan requested but unavailable \u2014 falling back to opengl\n"
              "fennrel: renderer = opengl (opengl)\n");
    EXPECT_EQ(gr_backend(), 1);
    EXPECT_EQ(gr_active_table(), &gl);
}

TEST_F(Front, SkipFieldIsSentOnlyWhenItChanges) {
    use_gl();
    EXPECT_EQ(gr_backend(), 1);
    g_skip = 1;
    // The first draw carries the new parity to the table; the second finds it unchanged and sends
    // nothing.
    gr_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0);
    gr_draw_gouraud_triangle(0, 0, 0, 1, 0, 0, 0, 1, 0);
    EXPECT_EQ(fake::log, (std::vector<std::string>{"skip 1", "tri", "tri"}));
    fake::log.clear();
    g_skip = 0;
    gr_draw_line(0, 0, 1, 1, 0);
    gr_draw_flat_rect(0, 0, 1, 1, 0);
    // A refresh forgets the remembered parity, since the table may have changed. That is why skip
    // 0 is sent again before the shaded line although g_skip has not moved.
    gr_refresh_backend();
    gr_draw_shaded_line(0, 0, 0, 1, 1, 0);
    EXPECT_EQ(fake::log, (std::vector<std::string>{"skip 0", "line", "rect", "skip 0", "line"}));
    // gr_init forgets the value too.
    fake::log.clear();
    gr_init(vram.data());
    gr_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(fake::log, (std::vector<std::string>{"init", "skip 0", "rect"}));
}

TEST_F(Front, RefreshSwitchesOpenGlTablesOnly) {
    use_gl();
    // A second table at another address; the test compares pointers to tell which one is active.
    RendererBackend rt = make_gl();
    g_gl = &rt;
    gr_refresh_backend();
    EXPECT_EQ(gr_active_table(), &rt);
    g_gl = nullptr;  // a null answer keeps the current table
    gr_refresh_backend();
    EXPECT_EQ(gr_active_table(), &rt);
    // Leaves rt before it goes out of scope, and sets up the last check: with software active, a
    // refresh ignores the table that the OpenGL source offers.
    gr_set_backend(0);
    g_gl = &gl;
    gr_refresh_backend();
    EXPECT_EQ(gr_active_table(), &SW_BACKEND);
}

// A fill with a field active becomes one call per drawn row. Rows 10 to 14 with even rows skipped
// leave 11 and 13. From row 511 the five rows are 511, 0, 1, 2 and 3, of which 511, 1 and 3
// remain.
TEST_F(Front, InterlacedFillsAreSplitIntoDrawnRows) {
    use_gl();
    struct Case { const char* what; int skip, y, h; std::vector<std::string> calls; };
    const Case cases[] = {
        {"no field", -1, 10, 5, {"fill 3,10,4,5"}},
        {"skip even rows", 0, 10, 5, {"fill 3,11,4,1", "fill 3,13,4,1"}},
        {"skip odd rows", 1, 10, 5, {"fill 3,10,4,1", "fill 3,12,4,1", "fill 3,14,4,1"}},
        {"wraps past row 511", 0, 511, 5, {"fill 3,511,4,1", "fill 3,1,4,1", "fill 3,3,4,1"}},
        {"empty", 1, 10, 0, {}},
    };
    for (const Case& c : cases) {
        fake::log.clear();
        g_skip = c.skip;
        gr_fill_rect(3, c.y, 4, c.h, 0x7FFF);
        // The comparison is exact, so it also shows that a fill sends no skip call of its own.
        EXPECT_EQ(fake::log, c.calls) << c.what;
    }
    // The software backend leaves the skipped rows alone in VRAM.
    gr_set_backend(0);
    g_skip = 0;
    gr_fill_rect(0, 10, 2, 5, 0x7FFF);
    // Rows 9 and 15 lie just outside the fill and catch a row too many at either end.
    for (int y = 9; y < 16; ++y) EXPECT_EQ(vram[y * 1024] != 0, y == 11 || y == 13) << y;
}

TEST_F(Front, OptionalSlotsAreSkippedAndQueriesAnswerZero) {
    use_gl();
    // None of the calls up to the display-mode change has a slot in this table. They must return
    // quietly and leave the log empty.
    gr_set_dither(1);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1, 1, 1);
    gr_set_depth_triangle(1, 1, 1, 1);
    gr_wide_configure(400, 40);
    gr_wide_set_view(1, 0, 0, 0);
    gr_wide_set_target(0);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    gr_wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 128, 128, 128, 0, -1);
    gr_display_mode_changed();
    uint32_t out[4];
    int32_t w = 0, h = 0;
    EXPECT_EQ(gr_render_wide_display(out, 16, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(out, 4, &w, &h, 0), 0);
    EXPECT_EQ(gr_wide_supported(), 0);
    // Any non-zero value reaches the slot as 1, so 7 is logged as open 1.
    gr_vram_upload_set_open(7);
    gr_vram_upload_set_open(0);
    EXPECT_EQ(fake::log, (std::vector<std::string>{"open 1", "open 0"}));
    gr_set_backend(0);
    EXPECT_EQ(gr_wide_supported(), 1);
    gr_vram_upload_set_open(1);  // software has no slot: nothing happens
}

TEST_F(Front, ForwardersReachTheSoftwareRasteriser) {
    gr_set_draw_area(0, 0, 100, 100);
    gr_set_semi_transparency(0, 0);
    gr_draw_flat_rect(1, 1, 2, 2, 0x001F);
    EXPECT_EQ(gr_vram_read(1, 1), 0x001F);
    gr_vram_write(5, 5, 0x1234);
    EXPECT_EQ(vram[5 * 1024 + 5], 0x1234);
    uint16_t block[4] = {1, 2, 3, 4};
    gr_vram_upload_begin(10, 10, 2, 2);
    gr_vram_upload_commit(10, 10, 2, 2, block);
    uint16_t back[4] = {};
    gr_vram_transfer_out(10, 10, 2, 2, back);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 4), std::vector<uint16_t>(block, block + 4));
    gr_copy_rect(10, 10, 20, 20, 2, 2);
    // The far corner of the copied 2 x 2 block, holding its fourth word, so both the offset and
    // the row stride have to be right.
    EXPECT_EQ(vram[21 * 1024 + 21], 4);
    uint32_t argb = 0;
    // One pixel with a pitch of 4 bytes, taken from the red rectangle. The result is the number of
    // pixels written, and red 31 widens to 255 under full alpha.
    EXPECT_EQ(gr_render_display(&argb, 4, 1, 1, 1, 1), 1);
    EXPECT_EQ(argb, 0xFFFF0000u);
    int32_t l, t, r, b;
    gr_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(r, 100);
    gr_set_scale(2);
    EXPECT_EQ(gr_scale(), 2);
    // The scale is global to the rasteriser, so it is put back for the tests that follow.
    gr_set_scale(1);
}

// Texture banks and projected triangles are the OpenGL renderer's alone; its
// HD texture calls reach it whichever renderer draws, and missing slots are
// skipped.
TEST_F(Front, ExtrasReachTheOpenGlRenderer) {
    const GlProjectedVertex v[3] = {{0, 0, 1, 0, 0, 0.5, 0.5, 0.5}, {1, 0, 1, 0, 0, 0.5, 0.5, 0.5},
                                    {0, 1, 3, 0, 0, 0.5, 0.5, 0.5}};
    // Software is active here although the OpenGL extras are registered, so the bank calls answer
    // 0 without reaching them.
    EXPECT_EQ(gr_select_texture_bank(3), 0);
    EXPECT_EQ(gr_select_texture_bank_live_clut(3), 0);
    EXPECT_EQ(gr_projective_supported(), 0);
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0) << "not the OpenGL renderer";
    gr_draw_projected_triangle(v, 10, 0, 480, 0, -1, 1);
    gr_clear_hd_texture_cache();
    gr_set_hd_texture_mode(1);
    gr_render_thread_sync("why");
    uint32_t w = 0, h = 0;
    EXPECT_EQ(gr_hd_texture_cached(7, 8, &w, &h), 1);
    // Folds both outputs into one check: 64 * 100 + 32.
    EXPECT_EQ(w * 100 + h, 6432u);
    EXPECT_EQ(fake::log, (std::vector<std::string>{"clear cache", "hd mode 1", "sync why", "cached 7,8"}));
    fake::log.clear();

    use_gl();
    EXPECT_EQ(gr_select_texture_bank_live_clut(3), 1);
    EXPECT_EQ(gr_select_texture_bank(0), 1);
    // The renderer's own refusal must come back to the caller unchanged.
    bank_ok = 0;
    EXPECT_EQ(gr_select_texture_bank(4), 0);
    EXPECT_EQ(gr_projective_supported(), 1);
    EXPECT_EQ(psx_mod_texture_banks_supported(), 1);
    gr_draw_projected_triangle(v, 10, 0, 480, 0, -1, 1);
    EXPECT_EQ(fake::log, (std::vector<std::string>{"bank live 3", "bank 0", "bank 4", "projected 3,10,0,480,0,-1,1"}));

    // Every slot is null. Registering it while OpenGL is active takes effect at once, without
    // choosing the backend again.
    const RendererExtras none{};
    gr_set_hardware_source(1, stand_in_gl, &none);
    EXPECT_EQ(gr_select_texture_bank(3), 0);
    EXPECT_EQ(gr_projective_supported(), 0);
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0) << "a renderer without the slot";
    gr_draw_projected_triangle(v, 10, 0, 480, 0, -1, 1);
    EXPECT_EQ(gr_hd_texture_cached(7, 8, &w, &h), 0);
    gr_clear_hd_texture_cache();
    gr_set_hd_texture_mode(0);
    gr_render_thread_sync("why");
}

}  // namespace
