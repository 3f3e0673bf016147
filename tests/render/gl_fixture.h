// The OpenGL renderer's test fixture on a real GL (Mesa's llvmpipe under
// Xvfb): a hidden GL window with the OpenGL backend at a chosen internal
// scale, and the helpers that turn VRAM words into pictures kept as test
// artefacts. Without a display a test runs itself again under xvfb-run;
// without OpenGL 3.3 it is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "display_rerun.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_renderer.h"

namespace fennrel_test {

// The GL driver's worker threads leave the sanitizer's own thread records
// behind at exit, which the leak checker reports without a frame of ours:
// leak checking is off in the child under xvfb-run.
inline bool gl_on_a_display() {
    return fennrel_test::on_a_display(
        {{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, /*skip_passes=*/true});
}

inline void write_argb_png(const std::string& path, const std::vector<uint32_t>& argb, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        rgb[i * 3 + 0] = uint8_t(argb[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(argb[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(argb[i]);
    }
    stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3);
}

inline uint32_t argb_of(uint16_t p) {
    auto w = [](int k) { return uint32_t(k << 3 | k >> 2); };
    return 0xFF000000u | w(p & 31) << 16 | w((p >> 5) & 31) << 8 | w((p >> 10) & 31);
}

class GlRender : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;

    // A hidden GL window and the OpenGL backend at `scale`; false (and the
    // test skipped) without an OpenGL 3.3 core context.
    bool open(int scale) {
        if (psx_sdl_video_init() != 0) return false;
        configure_core_gl_context_attributes();
        window = psx_sdl_create_gl_window("gl test", 640, 480, 0, 1);
        if (!window) return false;
        gr_set_backend(1);
        gpu_init();
        gpu_set_draw_timing(0);
        gr_set_scale(scale);
        return gl_renderer_init_context(window) == 1;
    }

    void TearDown() override {
        gl_renderer_set_unshown_frame(0);
        gl_renderer_force_blended_mixed(0);
        gl_renderer_force_plain_full(0);
        gl_renderer_shutdown();
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_dithering(1);
        gl_renderer_set_texture_lod(0, 1);
        gr_set_texture_filter(0);
        psx_sdl_destroy_window(window);
        gr_set_backend(0);
        gpu_init();
        gr_set_scale(1);
        psx_sdl_video_quit();
    }
};

}  // namespace fennrel_test
