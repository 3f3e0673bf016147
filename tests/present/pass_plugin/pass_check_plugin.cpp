// The test plugin of the render-pass program check: a build of fennrel with
// this one plugin beside the built-in ones. At its first frame it asks for
// temporal blending in hold mode (in-between pictures from render passes).
// At its fifth frame it draws a stereo pair of the displayed area through a
// render pass whose guest code fills a square with a colour per eye, reads
// the pair back, writes it as "pass_check_pair.png" in the working folder
// (created exclusively) and prints whether RAM and the guest clock came back
// as they were. From its tenth frame on it plans and runs the plain passes
// of every frame (the guest code fills a square whose colour follows the
// phase); the first kept picture is read back from its generation and
// written as "pass_check_plain.png"; at its 120th frame it prints what the
// planner and the presents did. Through the same frames it captures the
// GTE projections (each frame hook ends one frame's capture and begins the
// next): the guest's own and those of a small guest routine of the plugin
// that projects a triangle with RTPT under a matrix turning 2 degrees a
// frame. Its plain passes run that routine again inside a projection
// replay, which blends the matrix at the pass's phase; the 120th frame
// prints the capture's counts.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "debug/server/png_writer.h"
#include "gpu/gpu_device.h"
#include "mods/plugin_api/plugin_api.h"
#include "render/gl_renderer.h"

extern "C" int gl_renderer_pass_verify_vram(void);

namespace {

constexpr uint32_t kRoutine = 0x801F0000u;

uint32_t s_frames = 0;

// The guest routine: GP0(0x02) fill of (a0 & 0xFFFF, a0 >> 16) 64 x 64 in colour a1.
const uint32_t kCode[] = {
    0x3C081F80u,  // lui t0, 0x1F80
    0x3C090200u,  // lui t1, 0x0200
    0x01254825u,  // or t1, t1, a1
    0xAD091810u,  // sw t1, 0x1810(t0)
    0xAD041810u,  // sw a0, 0x1810(t0)
    0x340A0040u,  // ori t2, zero, 64
    0x000A5C00u,  // sll t3, t2, 16
    0x016A5825u,  // or t3, t3, t2
    0xAD0B1810u,  // sw t3, 0x1810(t0)
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};

// The mesh routine: loads the eight rotation/translation control registers
// from the block at a0, sets a triangle and projects it with RTPT.
constexpr uint32_t kMesh = kRoutine + 0x80u;
constexpr uint32_t kMeshPose = kRoutine + 0x200u;
const uint32_t kMeshCode[] = {
    0x8C880000u, 0x00000000u, 0x48C80000u,  // lw t0, 0(a0); ctc2 t0, RT11RT12
    0x8C880004u, 0x00000000u, 0x48C80800u,  // RT13RT21
    0x8C880008u, 0x00000000u, 0x48C81000u,  // RT22RT23
    0x8C88000Cu, 0x00000000u, 0x48C81800u,  // RT31RT32
    0x8C880010u, 0x00000000u, 0x48C82000u,  // RT33
    0x8C880014u, 0x00000000u, 0x48C82800u,  // TRX
    0x8C880018u, 0x00000000u, 0x48C83000u,  // TRY
    0x8C88001Cu, 0x00000000u, 0x48C83800u,  // TRZ
    0x34080064u, 0x48880000u, 0x48800800u,  // VXY0 = (100, 0), VZ0 = 0
    0x3C080064u, 0x48881000u, 0x48801800u,  // VXY1 = (0, 100), VZ1 = 0
    0x3408FF9Cu, 0x48882000u, 0x48802800u,  // VXY2 = (-100, 0), VZ2 = 0
    0x00000000u, 0x00000000u,
    0x4A080030u,  // RTPT, sf
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};
constexpr uint32_t kMeshReturn = 0x801F0180u;
uint32_t s_mesh_degrees = 0;

// The pose block of the mesh at `degrees` about y, 1000 units away.
void write_mesh_pose(uint32_t degrees) {
    const double r = degrees * 3.14159265358979323846 / 180.0;
    const auto c = uint16_t(int16_t(std::lround(std::cos(r) * 4096))),
               sn = uint16_t(int16_t(std::lround(std::sin(r) * 4096)));
    const uint32_t words[8] = {c, sn, 0x1000u, uint16_t(-int16_t(sn)), c, 0, 0, 1000};
    for (uint32_t i = 0; i < 8; ++i) psx_mod_write_word(kMeshPose + 4 * i, words[i]);
}

// Runs the mesh routine; outside a pass the guest's GTE registers are put
// back afterwards (a guest call keeps only the CPU's own registers).
void run_mesh(CPUState* cpu) {
    uint32_t data[32], ctrl[32];
    std::memcpy(data, cpu->gte_data, sizeof data);
    std::memcpy(ctrl, cpu->gte_ctrl, sizeof ctrl);
    psx_mod_call_guest(cpu, kMesh, kMeshReturn, kMeshPose, 0, 0, 0);
    std::memcpy(cpu->gte_data, data, sizeof data);
    std::memcpy(cpu->gte_ctrl, ctrl, sizeof ctrl);
}

struct Eye {
    uint32_t colour;
};

int draw_eye(CPUState* cpu, void* user, uint32_t) {
    // The routine goes into RAM inside the pass: the pass takes it back out.
    for (uint32_t i = 0; i < sizeof kCode / 4; ++i) psx_mod_write_word(kRoutine + 4 * i, kCode[i]);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t at = (uint32_t(d.display_y + 32) << 16) | uint32_t((d.display_x + 32) & ~15);
    psx_mod_call_guest(cpu, kRoutine, 0x801F0100u, at, static_cast<Eye*>(user)->colour, 0, 0);
    return 1;
}

// Writes w x h RGBA rows as an RGB PNG, created exclusively in the working folder.
void write_png(const char* name, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c];
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (f) {
        png_write_rgb(f, rgb.data(), uint32_t(w), uint32_t(h));
        std::fclose(f);
        std::printf("pass-check: wrote %s (%dx%d)\n", name, w, h);
    } else if (fd >= 0) {
        ::close(fd);
    }
}

// A plain pass: a square whose red follows the phase.
PsxProjectionCapture* s_projections = nullptr;
uint32_t s_replaced = 0;  // over every replay

int draw_plain(CPUState* cpu, void*, uint32_t alpha_q16) {
    psx_projection_replay_begin(s_projections, alpha_q16);
    for (uint32_t i = 0; i < sizeof kCode / 4; ++i) psx_mod_write_word(kRoutine + 4 * i, kCode[i]);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t at = (uint32_t(d.display_y + 96) << 16) | uint32_t((d.display_x + 96) & ~15);
    const uint32_t colour = 0x00FF00u | (alpha_q16 >> 8);
    psx_mod_call_guest(cpu, kRoutine, 0x801F0100u, at, colour, 0, 0);
    run_mesh(cpu);
    psx_projection_replay_end(s_projections);
    PsxProjectionStats replay{};
    psx_projection_stats(s_projections, &replay);
    s_replaced += replay.replaced;
    return 1;
}

int s_plain_kept = 0;
bool s_plain_written = false;

void plain_frame(CPUState* cpu) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int32_t w = d.width > 0 ? d.width : 320, h = d.height > 0 ? d.height : 240;
    const RenderPassFrameRequest request{20, 1, 0, uint16_t(d.display_x), uint16_t(d.display_y), uint16_t(w),
                                         uint16_t(h)};
    const int kept = psx_mod_render_pass_frame(cpu, &request, draw_plain, nullptr);
    s_plain_kept += kept;
    if (kept > 0 && !s_plain_written) {
        s_plain_written = true;
        std::vector<uint8_t> rgba(size_t(4096) * 2048 * 4);
        int32_t pw = 0, ph = 0;
        uint32_t phase = 0;
        const int ok = gl_renderer_pass_picture_readback(-1, 1, rgba.data(), rgba.size(), &pw, &ph, &phase);
        std::printf("pass-check: plain picture=%d %dx%d phase=%u\n", ok, pw, ph, phase);
        if (ok) write_png("pass_check_plain.png", rgba, pw, ph);
    }
    if (s_frames != 120) return;
    PsxProjectionStats projections{};
    psx_projection_stats(s_projections, &projections);
    std::printf("pass-check: projections captured=%u paired=%u moving=%u unmatched=%u rejected=%u replaced=%u\n",
                projections.captured, projections.paired, projections.moving, projections.unmatched,
                projections.rejected, s_replaced);
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    RenderPassPlanDiag plan{};
    gl_renderer_pass_plan_diag(&plan);
    RenderPassGlPassDiag diag{};
    gl_renderer_pass_diag(&diag);
    std::printf("pass-check: plain status=%u plans=%llu planned=%llu wanted=%llu kept=%d promotions=%llu "
                "pass_presents=%llu blended=%llu cost_us=%llu budget_ms=%.2f last_failure=%s (rect %u,%u %ux%u, "
                "crop %d,%d %dx%d, capture %dx%d)\n",
                psx_mod_render_pass_status(), (unsigned long long)stats.plans, (unsigned long long)stats.planned,
                (unsigned long long)stats.wanted, s_plain_kept, (unsigned long long)diag.promotions,
                (unsigned long long)diag.pass_presents, (unsigned long long)diag.blended_presents,
                (unsigned long long)diag.cost_us, plan.budget_ms,
                stats.last_failure.reason ? stats.last_failure.reason : "none", stats.last_failure.rect[0],
                stats.last_failure.rect[1], stats.last_failure.rect[2], stats.last_failure.rect[3],
                stats.last_failure.gl.generation_rect[0], stats.last_failure.gl.generation_rect[1],
                stats.last_failure.gl.generation_rect[2], stats.last_failure.gl.generation_rect[3],
                stats.last_failure.gl.capture_w,
                stats.last_failure.gl.capture_h);
}

void frame_hook() {
    ++s_frames;
    if (s_frames == 1) {
        // Hold mode on guest flips at 120 presents a second: a guest frame
        // has presents in between to draw pictures for.
        const int on = psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 1) &&
                       psx_mod_set_frame_interpolation(120);
        std::printf("pass-check: hold blending asked=%d\n", on);
        // The first promoted generation is dumped into the working folder.
        gl_renderer_pass_dump_arm(".", 1);
    }
    if (s_frames == 3) {
        // A resolution request applied live, as a plugin's enhancement menu
        // would; then the frame blend over two frames of a picture of its own.
        psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution("3x"));
        std::printf("pass-check: resolution 3x applied=%d\n", psx_host_enh_apply_resolution_live());
        MarlFrameBlend* blend = marl_frame_blend_create();
        uint32_t px[16] = {};
        const int first = marl_frame_blend_apply(blend, px, 4, 4, 16);
        for (uint32_t& p : px) p = 0xFFFFFFFFu;
        const int second = marl_frame_blend_apply(blend, px, 4, 4, 16);
        marl_frame_blend_destroy(blend);
        std::printf("pass-check: frame blend %d then %d (0x%08X)\n", first, second, px[0]);
    }
    if (s_frames >= 10 && s_frames <= 120 && debug_cpu_ptr) {
        if (!s_projections) s_projections = psx_projection_create(4096);
        psx_projection_capture_end(s_projections, 1, 256);
        plain_frame(debug_cpu_ptr);
        psx_projection_capture_begin(s_projections);
        for (uint32_t i = 0; i < sizeof kMeshCode / 4; ++i) psx_mod_write_word(kMesh + 4 * i, kMeshCode[i]);
        s_mesh_degrees += 2;
        write_mesh_pose(s_mesh_degrees);
        run_mesh(debug_cpu_ptr);
    }
    std::fflush(stdout);
    if (s_frames != 5 || !debug_cpu_ptr) return;
    CPUState* cpu = debug_cpu_ptr;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int32_t w = d.width > 0 ? d.width : 320, h = d.height > 0 ? d.height : 240;
    const RenderPassRequest request{16, 0, uint16_t(d.display_x), uint16_t(d.display_y), uint16_t(w), uint16_t(h)};
    std::printf("pass-check: status stereo=%u local_view=%u plain=%u\n", psx_mod_render_stereo_status(),
                psx_mod_render_local_view_status(), psx_mod_render_pass_status());
    std::fflush(stdout);
    const uint32_t crc = uint32_t(crc32(0, memory_get_ram_ptr(), memory_get_ram_bytes()));
    const uint64_t cycles = psx_get_cycle_count();
    std::vector<uint8_t> rgba(size_t(w) * h * 8);
    Eye left{0x0000FFu}, right{0xFF0000u};
    const int ok = psx_mod_render_capture_rgba_pair(cpu, &request, draw_eye, &left, &right, rgba.data(),
                                                    uint32_t(rgba.size()));
    const uint32_t crc_after = uint32_t(crc32(0, memory_get_ram_ptr(), memory_get_ram_bytes()));
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    std::printf("pass-check: pair=%d %dx%d ram_same=%d cycles_same=%d passes=%llu verify_checks=%llu "
                "verify_mismatch=%llu vram_verified=%d\n",
                ok, w, h, crc == crc_after, cycles == psx_get_cycle_count(), (unsigned long long)stats.passes,
                (unsigned long long)stats.verify_checks, (unsigned long long)stats.verify_mismatch,
                gl_renderer_pass_verify_vram());
    std::fflush(stdout);
    if (ok) write_png("pass_check_pair.png", rgba, w, 2 * h);
    std::fflush(stdout);
}

struct Register {
    Register() { mod_register_frame_hook(frame_hook); }
} s_register;

}  // namespace
