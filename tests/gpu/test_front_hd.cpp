// The renderer front's HD texture hooks: invalidation of drawn, filled,
// copied and written areas, the upload bracket and the texture dumper's view.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/renderer_front.h"
#include "tests/gpu/fake_backend.h"

// This executable stands in for the HD texture front end (active, dumping)
// and the GPU device's field answer; the hardware renderers' tables are
// stood in through the front's hardware source.
static const RendererBackend* g_gl = nullptr;
// The table behind the Vulkan source. It has neither the note slot nor the upload slot, and that
// difference from g_gl decides which path the front takes.
static const RendererBackend* g_vk = nullptr;
// Whether the dumper is on, which decides if textured draws are observed.
static int32_t g_dump = 1;
extern "C" {
// No field is skipped, so fills reach the tables whole instead of row by row.
int32_t gpu_raster_skipped_row(void) { return -1; }
int32_t gpu_hd_textures_active(void) { return 1; }
int32_t gpu_hd_textures_dump_enabled(void) { return g_dump; }
void gpu_hd_textures_set_vram(uint16_t*) { fake::note("hd set_vram"); }
void gpu_hd_textures_invalidate(int32_t x, int32_t y, int32_t w, int32_t h) {
    fake::note(fake::cat("hd invalidate ", fake::args({x, y, w, h})));
}
void gpu_hd_textures_begin_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
    fake::note(fake::cat("hd begin_upload ", fake::args({x, y, w, h})));
}
void gpu_hd_textures_track_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t*) {
    fake::note(fake::cat("hd track_upload ", fake::args({x, y, w, h})));
}
void gpu_hd_textures_begin_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                                int32_t h) {
    fake::note(fake::cat("hd begin_copy ", fake::args({sx, sy, dx, dy, w, h})));
}
void gpu_hd_textures_end_copy(void) { fake::note("hd end_copy"); }
// The four uv values are logged as lowest u, lowest v, highest u and highest v, both ends
// included.
void gpu_hd_textures_observe_draw(uint16_t page, uint16_t cx, uint16_t cy, const int32_t* uv,
                                  uint32_t tw, int32_t semi) {
    fake::note(fake::cat("hd observe ", fake::args({page, cx, cy, uv[0], uv[1], uv[2], uv[3], tw, semi})));
}
}

namespace {

using Log = std::vector<std::string>;

const RendererBackend* stand_in_gl() { return g_gl; }
const RendererBackend* stand_in_vk() { return g_vk; }

// Starts each test on Vulkan, whose table makes the front call the HD functions itself. Tests that
// need OpenGL or software switch with select.
class FrontHd : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    RendererBackend vk = fake::table("vulkan");
    RendererBackend gl = fake::table("opengl");
    void SetUp() override {
        g_dump = 1;
        // The slots are filled before the source is registered and a backend is chosen, so the
        // front never sees the table half built.
        gl.hd_texture_note = fake::hd_note;
        gl.vram_upload_open = fake::upload_open;
        g_gl = &gl;
        g_vk = &vk;
        gr_set_hardware_source(1, stand_in_gl, nullptr);
        gr_set_hardware_source(2, stand_in_vk, nullptr);
        select(2);
    }
    void TearDown() override {
        gr_set_hardware_source(1, nullptr, nullptr);
        gr_set_hardware_source(2, nullptr, nullptr);
        gr_set_backend(0);
    }
    // Swallows the renderer line, opens the draw area to all of VRAM, and clears the log and read
    // counter last, because the set-up calls themselves leave entries.
    void select(int kind) {
        testing::internal::CaptureStdout();
        gr_set_backend(kind);
        (void)testing::internal::GetCapturedStdout();
        gr_init(vram.data());
        gr_set_draw_area(0, 0, 1023, 511);
        fake::log.clear();
        fake::vram_reads = 0;
    }
};

TEST_F(FrontHd, InitBindsTheFrontEndBeforeTheBackend) {
    fake::log.clear();
    gr_init(vram.data());
    EXPECT_EQ(fake::log, (Log{"hd set_vram", "init"}));
}

TEST_F(FrontHd, DrawsInvalidateTheirBoxClippedToTheDrawArea) {
    // Both limits are inclusive. The triangle spans x 5..30 and y 15..40; clipped to x 10..30 that
    // is 21 wide and 26 high. The rectangle from x 90 keeps 90..100, which is 11 columns.
    gr_set_draw_area(10, 10, 100, 100);
    struct Case { const char* what; void (*draw)(); Log log; };
    const Case cases[] = {
        {"triangle box", [] { gr_draw_flat_triangle(5, 20, 30, 15, 12, 40, 0); },
         {"tri", "hd invalidate 10,15,21,26"}},
        {"rectangle", [] { gr_draw_flat_rect(90, 90, 20, 5, 0); }, {"rect", "hd invalidate 90,90,11,5"}},
        {"rectangle w 0", [] { gr_draw_flat_rect(20, 20, 0, 5, 0); }, {"rect"}},
        {"wholly outside", [] { gr_draw_line(200, 200, 300, 210, 0); }, {"line"}},
        {"line box", [] { gr_draw_shaded_line(50, 60, 0, 40, 20, 0); }, {"line", "hd invalidate 40,20,11,41"}},
        {"fill notes the whole rectangle", [] { gr_fill_rect(0, 0, 1000, 3, 0); },
         {"fill 0,0,1000,3", "hd invalidate 0,0,1000,3"}},
        {"single pixel", [] { gr_vram_write(7, 8, 1); }, {"write 7,8", "hd invalidate 7,8,1,1"}},
    };
    // With dumping off, the log holds only the draws and their invalidations.
    g_dump = 0;
    for (const Case& c : cases) {
        fake::log.clear();
        c.draw();
        EXPECT_EQ(fake::log, c.log) << c.what;
    }
}

TEST_F(FrontHd, VulkanCopiesRefreshTheCpuCopyAroundTheCopy) {
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // The first read brings the CPU copy up to date before the front end looks at the source, and
    // the second brings in the copied result before the copy is closed.
    EXPECT_EQ(fake::log, (Log{"read", "hd begin_copy 1,2,3,4,5,6", "copy 1,2,3,4,5,6", "read", "hd end_copy"}));
    EXPECT_EQ(fake::vram_reads, 2);
}

// A table with a note slot hears of each step through it, and no hd function is called. The first
// number is the kind of note: 3 and 4 bracket a copy, 0 follows a fill, 2 comes before an upload
// and 1 after the data. The copy note gives destination, size, then source.
TEST_F(FrontHd, TablesWithNotesGetTheNotesInstead) {
    select(1);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_fill_rect(0, 0, 4, 4, 0);
    gr_vram_upload_begin(8, 9, 2, 2);
    const uint16_t px[4] = {};
    gr_vram_upload_commit(8, 9, 2, 2, px);
    // A transfer without a begin gets only the closing note, with no open or close around it.
    gr_vram_transfer_in(0, 0, 1, 1, px);
    EXPECT_EQ(fake::log, (Log{"note 3,3,4,5,6,1,2", "copy 1,2,3,4,5,6", "note 4,0,0,0,0,0,0",
                              "fill 0,0,4,4", "note 0,0,0,4,4,0,0", "open 1", "note 2,8,9,2,2,0,0",
                              "transfer_in 8,9,2,2", "note 1,8,9,2,2,0,0", "open 0",
                              "transfer_in 0,0,1,1", "note 1,0,0,1,1,0,0"}));
}

TEST_F(FrontHd, UploadsWithoutNotesCallTheFrontEnd) {
    const uint16_t px[4] = {};
    gr_vram_upload_begin(8, 9, 2, 2);
    gr_vram_upload_commit(8, 9, 2, 2, px);
    // The begin call must come before the transfer and the tracking after it. No open is logged,
    // as this table has no such slot.
    EXPECT_EQ(fake::log, (Log{"hd begin_upload 8,9,2,2", "transfer_in 8,9,2,2", "hd track_upload 8,9,2,2"}));
}

TEST_F(FrontHd, TexturedDrawsAreObservedWithTheirUvRange) {
    select(0);  // software: no refresh read
    // Logged in decimal as 74565, the value before the final semi-transparency flag.
    gr_set_texture_window(0x12345);
    gr_set_semi_transparency(1, 2);
    struct Case { const char* what; void (*draw)(); std::string seen; };
    // The ranges cover the texels sampled, not the corner values. Ten texels from u 250 run past
    // 255, so the whole 0..255 is reported. A mirrored u from 20 down to 10 samples 20..11. The
    // triangle's far corner at 16 is not drawn, which leaves 0..15.
    const Case cases[] = {
        {"rect crossing u 255", [] { gr_draw_textured_rect(0, 0, 10, 4, 250, 0, 16, 480, 7); },
         "hd observe 7,16,480,0,0,255,3,74565,1"},
        {"scaled rect, mirrored", [] { gr_draw_textured_rect_scaled(0, 0, 8, 8, 20, 10, 10, 30, 0, 0, 3); },
         "hd observe 3,0,0,11,10,20,29,74565,1"},
        {"triangle, u along x only", [] { gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 1); },
         "hd observe 1,0,0,0,0,15,15,74565,1"},
        {"shaded triangle in one tile", [] {
             gr_draw_shaded_textured_triangle(0, 0, 100, 5, 0, 10, 0, 110, 5, 0, 0, 10, 100, 15, 0, 0, 0, 2, 0);
         }, "hd observe 2,0,0,100,5,109,14,74565,1"},
        {"perspective keeps the full range", [] {
             // Must come straight before the draw, because it applies to the next triangle only.
             // With perspective the upper corner value 16 is kept instead of being reduced to 15.
             gr_set_perspective_triangle(1, 1, 2, 3);
             gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 1);
         }, "hd observe 1,0,0,0,0,16,16,74565,1"},
    };
    for (const Case& c : cases) {
        fake::log.clear();
        c.draw();
        ASSERT_FALSE(fake::log.empty()) << c.what;
        // Only the first entry is compared, since an invalidation may follow the observation.
        EXPECT_EQ(fake::log.front(), c.seen) << c.what;
    }
    // The perspective flag lasted one triangle.
    fake::log.clear();
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 1);
    EXPECT_EQ(fake::log.front(), "hd observe 1,0,0,0,0,15,15,74565,1");
}

TEST_F(FrontHd, ObservationIsSkippedForOpenGlAndWithoutDumping) {
    select(1);
    gr_draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, 0);
    // OpenGL draws are not observed even while dumping is on, so the draw itself is the first
    // entry.
    EXPECT_EQ(fake::log.front(), "rect");
    select(2);
    g_dump = 0;
    gr_draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(fake::log.front(), "rect");
    g_dump = 1;
    fake::log.clear();
    gr_draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(fake::log[0], "read");  // Vulkan's CPU copy refreshed first
}

}  // namespace
