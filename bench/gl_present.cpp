// The OpenGL renderer's present into a 1280 x 960 window, against the
// cheapest present there is: one plain textured quad of the same size with
// a program that only samples its texture. On Mesa's llvmpipe (a CPU
// rasteriser) the present's fragment program is its whole cost, so the
// ratio of the two ("vs_plain_quad" of BM_GlPresentVram) says what the
// present's filtering costs beyond drawing the picture. Each iteration ends
// with glFinish, so it measures the drawing, not the queueing. Needs a
// display: run under xvfb-run (-s "-screen 0 1600x1200x24").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "render/gl_renderer.h"

namespace {

constexpr int kW = 1280, kH = 960;

double s_plain_ms = 0;  // the plain quad's time per frame, once measured

SDL_Window* open_present_bench(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || psx_sdl_video_init() != 0) {
        state.SkipWithError("needs a display with OpenGL 3.3 (run under xvfb-run)");
        return nullptr;
    }
    configure_core_gl_context_attributes();
    SDL_Window* window = psx_sdl_create_gl_window("bench", kW, kH, 0, 0);
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gr_set_scale(1);
    gl_renderer_set_swap_interval(0);
    if (!window || !gl_renderer_init_context(window)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        psx_sdl_destroy_window(window);
        gr_set_backend(0);
        return nullptr;
    }
    int32_t w = 0, h = 0;
    psx_sdl_window_pixel_size(window, &w, &h);
    if (w != kW || h != kH) state.SkipWithError("the window is not 1280 x 960 (the X screen is too small)");
    // A 320 x 240 display with a picture that is not flat: bands of colour.
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    for (int i = 0; i < 8; ++i) {
        gpu_write_gp0(0x02000000u | (uint32_t(0x1F3F7F * (i + 1)) & 0xF8F8F8u));
        gpu_write_gp0(uint32_t(i * 40));
        gpu_write_gp0(240u << 16 | 40u);
    }
    gl_renderer_flush_cpu_uploads();
    return window;
}

void close_present_bench(SDL_Window* window) {
    gl_renderer_shutdown();
    psx_sdl_destroy_window(window);
    gr_set_backend(0);
    gpu_init();
    psx_sdl_video_quit();
}

// The renderer's own present of the 1x display (nearest, 4:3 in the window),
// made every iteration (a present of an unchanged display is otherwise
// skipped). Arguments: scanlines on, post gamma in hundredths.
void BM_GlPresentVram(benchmark::State& state) {
    SDL_Window* window = open_present_bench(state);
    if (!window) return;
    gl_renderer_set_scanlines(state.range(0) ? 1 : 0, 0.5f);
    gl_renderer_set_post_gamma(float(state.range(1)) / 100.0f);
    double seconds = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        gl_renderer_invalidate_present();
        const auto t0 = std::chrono::steady_clock::now();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        glr::gl.Finish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++frames;
    }
    const double ms = frames ? seconds * 1e3 / double(frames) : 0;
    state.counters["frame_ms"] = ms;
    if (s_plain_ms > 0) state.counters["vs_plain_quad"] = ms / s_plain_ms;
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
    close_present_bench(window);
}

// The yardstick: a window-sized (4:3, so the whole 1280 x 960 window) quad
// of the same 320 x 240 picture with a program that samples its texture and
// nothing else, then the swap.
void BM_GlPlainTexturedQuad(benchmark::State& state) {
    SDL_Window* window = open_present_bench(state);
    if (!window) return;
    using glr::gl;
    static const char* kPlainFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 frag;
void main() { frag = vec4(texture(u_tex, v_uv).rgb, 1.0); }
)";
    const GLuint prog = glr::build_program_ex(glr::shaders::kFullscreenVs, kPlainFs, 0);
    if (!prog) {
        state.SkipWithError("the plain program did not build");
        close_present_bench(window);
        return;
    }
    const GLint uv = gl.GetUniformLocation(prog, "u_uv_rect"), tex = gl.GetUniformLocation(prog, "u_tex");
    double seconds = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.Viewport(0, 0, kW, kH);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, glr::s.hr_tex);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.UseProgram(prog);
        gl.Uniform1i(tex, 0);
        gl.Uniform4f(uv, 0.5f / 1024, 0.5f / 512, 319.5f / 1024, 239.5f / 512);
        gl.BindVertexArray(glr::s.vao_empty);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.BindVertexArray(0);
        gl.UseProgram(0);
        psx_sdl_gl_swap_window(window);
        gl.Finish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++frames;
    }
    s_plain_ms = frames ? seconds * 1e3 / double(frames) : 0;
    state.counters["frame_ms"] = s_plain_ms;
    gl.DeleteProgram(prog);
    close_present_bench(window);
}

}  // namespace

// The yardstick first, so the presents can be measured against it.
BENCHMARK(BM_GlPlainTexturedQuad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GlPresentVram)->Args({0, 100})->Args({1, 100})->Args({0, 120})->Unit(benchmark::kMillisecond)->MinTime(1.0);
