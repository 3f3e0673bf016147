// Rings the frame recorder fills once per recorded frame, beside the frame
// history: the display capture ring (the whole VRAM and the display
// geometry of each of the last 64 frames, so a tool can save the picture of
// a frame that has passed) and the fingerprint ring (32,768 per-frame
// fingerprints). The capture mark freezes the display ring together with
// the GP0 command ring, the present image ring and the GPU timeline, so a
// tool can read the frames around a moment at its leisure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/diag/present_rings.h"
#include "debug/frame_count.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/png_writer.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace {

// ---- Display capture ring ----

constexpr int kDispRing = 64;
constexpr size_t kVramBytes = 1024 * 512 * 2;

struct DispEntry {
    uint32_t frame;
    uint8_t valid;
    GpuDisplayInfo display;
    uint16_t* vram;
};

DispEntry g_disp[kDispRing];
uint8_t* g_disp_block = nullptr;  // 64 MiB, allocated at the first capture
int g_disp_switch = -1;           // PSX_DISPLAY_RING: unknown, off, on

struct CaptureMark {
    bool marked = false;
    unsigned long long frame = 0;
    unsigned long long count = 0;
    std::string wide_path;
    int wide_ok = 0;
};
CaptureMark g_mark;

// Set by the first display-ring request: until a client asks for the ring,
// no frame's VRAM is copied (nor, under OpenGL, read back).
bool g_disp_wanted = false;

bool disp_switch_on() {
    if (g_disp_switch < 0) {
        const char* v = std::getenv("PSX_DISPLAY_RING");
        // "0" keeps no frames; unset, empty or "1" keeps them. Any other
        // value is named and the ring stays on, as it is by default.
        g_disp_switch = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
        if (v && *v && std::strcmp(v, "0") != 0 && std::strcmp(v, "1") != 0)
            std::fprintf(stderr, "fennrel: PSX_DISPLAY_RING=%s ignored (0 keeps no frames, 1 keeps them); the ring keeps them\n", v);
    }
    return g_disp_switch == 1;
}

// The valid entries' smallest and largest frame (0, 0 and a count of 0
// when there is none).
int disp_span(uint32_t* lo, uint32_t* hi) {
    int n = 0;
    *lo = *hi = 0;
    if (!g_disp_block) return 0;
    for (const DispEntry& e : g_disp) {
        if (!e.valid) continue;
        if (n == 0 || e.frame < *lo) *lo = e.frame;
        if (n == 0 || e.frame > *hi) *hi = e.frame;
        ++n;
    }
    return n;
}

// The shared request checks of display_ring_get and display_ring_aux: the
// entry of the requested frame, or null after the error reply.
const DispEntry* requested_entry(int32_t id, const char* line, long long* frame, std::string* path) {
    g_disp_wanted = true;
    gl_renderer_render_thread_sync("display_ring");
    *frame = json_get_int(line, "frame", -1);
    if (*frame < 0) {
        send_error(id, "missing frame");
        return nullptr;
    }
    char requested[512];
    if (!json_get_text(line, "path", requested, sizeof requested)) {
        send_error(id, "missing path");
        return nullptr;
    }
    if (!g_disp_block) {
        send_error(id, "display ring not started");
        return nullptr;
    }
    const DispEntry& e = g_disp[uint64_t(*frame) % kDispRing];
    if (!e.valid || uint64_t(e.frame) != uint64_t(*frame)) {  // a frame past 32 bits is none of them
        send_error(id, "frame not in display ring");
        return nullptr;
    }
    if (!debug_out_path(requested, nullptr, path)) {
        send_error(id, debug_out_refusal());
        return nullptr;
    }
    return &e;
}

// The reply head both commands share, up to the path.
void send_with_path(int32_t id, const std::string& path, long long frame, const char* tail) {
    char escaped[1100];
    json_escape(path.c_str(), escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\"%s}", id, int(frame), escaped, tail);
}

// ---- Fingerprints ----

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint32_t kFpRing = 32768;

struct FingerprintValues {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
struct FingerprintEntry {
    uint32_t frame;
    FingerprintValues v;
    uint64_t cycle;
};

FingerprintValues g_fp_values{kFnvBasis, kFnvBasis, 0, 0, kFnvBasis, 0, kFnvBasis, 0, 0};
FingerprintEntry* g_fp_ring = nullptr;  // allocated at the first recorded frame
uint32_t g_fp_write = 0;
uint64_t g_fp_total = 0;
bool g_fp_reset_on_load = false;

}  // namespace

void dbg_display_ring_capture(uint64_t frame) {
    if (!g_disp_wanted || !disp_switch_on() || g_mark.marked) return;
    if (!g_disp_block) {
        g_disp_block = static_cast<uint8_t*>(std::malloc(kDispRing * kVramBytes));
        if (!g_disp_block) return;  // tried again at the next frame
        for (int i = 0; i < kDispRing; ++i) {
            g_disp[i] = DispEntry{};
            g_disp[i].vram = reinterpret_cast<uint16_t*>(g_disp_block + size_t(i) * kVramBytes);
        }
    }
    DispEntry& e = g_disp[frame % kDispRing];
    e.frame = uint32_t(frame);
    e.valid = 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return;
    gpu_timeline_note(8, 0, uint32_t(d.display_x) + uint32_t(d.display_y) * 65536u);
    e.display = d;
    std::memcpy(e.vram, gpu_get_vram(), kVramBytes);
    // Under OpenGL what the GPU drew lives on its surfaces: the displayed
    // rectangle is read back over the copy (the rest of VRAM is the CPU's).
    if (!d.depth24 && gr_backend() == 1 && d.display_x >= 0 && d.display_y >= 0) {
        const int32_t w = std::min(d.width, 1024 - d.display_x), h = std::min(d.height, 512 - d.display_y);
        std::vector<uint16_t> rect(size_t(std::max(w, 0)) * size_t(std::max(h, 0)));
        if (w > 0 && h > 0 && gl_renderer_fbo_peek(d.display_x, d.display_y, w, h, rect.data()))
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(e.vram + size_t(d.display_y + y) * 1024 + size_t(d.display_x), &rect[size_t(y) * size_t(w)],
                            size_t(w) * 2);
    }
    e.valid = 1;
}

void dbg_display_ring_reset_for_tests(void) {
    std::free(g_disp_block);
    g_disp_block = nullptr;
    std::memset(g_disp, 0, sizeof g_disp);
    g_disp_switch = -1;
    g_disp_wanted = false;
    g_mark = CaptureMark{};
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

extern "C" void debug_server_capture_mark(void) {
    if (g_mark.marked) return;
    g_mark.frame = debug_frames();
    ++g_mark.count;
    char name[64];
    std::snprintf(name, sizeof name, "capture_mark_%llu_wide.png", g_mark.frame);
    int w = 0, h = 0;
    std::string resolved;
    g_mark.wide_ok = dbg_write_wide_png(name, &w, &h, &resolved) == nullptr ? 1 : 0;
    g_mark.wide_path = resolved.empty() ? std::string(kDebugOutDir) + "/" + name : resolved;
    g_mark.marked = true;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

void dbg_cmd_display_ring_get(int32_t id, const char* line) {
    long long frame = 0;
    std::string path;
    const DispEntry* e = requested_entry(id, line, &frame, &path);
    if (!e) return;
    const uint32_t w = uint32_t(std::min(e->display.width, 640)), h = uint32_t(std::min(e->display.height, 512));
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * h * 3);
    } catch (...) {
        send_error(id, "alloc failed");
        return;
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb_in(e->vram, &e->display, int32_t(x), int32_t(y), &p[0], &p[1], &p[2]);
        }
    if (const char* err = dbg_write_png_file(path, rgb.data(), w, h)) {
        send_error(id, err);
        return;
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, ",\"width\":%u,\"height\":%u,\"depth24\":%d", w, h, e->display.depth24 ? 1 : 0);
    send_with_path(id, path, frame, tail);
}

void dbg_cmd_display_ring_aux(int32_t id, const char* line) {
    long long frame = 0;
    std::string path;
    const DispEntry* e = requested_entry(id, line, &frame, &path);
    if (!e) return;
    // Host byte order (little-endian on every host this builds for).
    if (const int err = debug_out_write(path, e->vram, kVramBytes)) {
        send_error(id, debug_out_write_failure(path, err).c_str());
        return;
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, ",\"vram_words\":%u", unsigned(kVramBytes / 2));
    send_with_path(id, path, frame, tail);
}

void dbg_cmd_display_ring_stats(int32_t id, const char*) {
    g_disp_wanted = true;
    gl_renderer_render_thread_sync("display_ring");
    uint32_t lo = 0, hi = 0;
    const int n = disp_span(&lo, &hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, kDispRing, n, lo, hi);
}

void dbg_cmd_capture_mark(int32_t id, const char* line) {
    g_disp_wanted = true;
    char op[16];
    if (!json_get_text(line, "op", op, sizeof op)) std::snprintf(op, sizeof op, "status");
    if (std::strcmp(op, "status") != 0 && std::strcmp(op, "mark") != 0 && std::strcmp(op, "release") != 0) {
        send_error(id, "op must be status|mark|release");
        return;
    }
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        g_mark.marked = false;
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    }
    uint32_t gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    gl_renderer_render_thread_sync("display_ring");
    uint32_t lo = 0, hi = 0;
    disp_span(&lo, &hi);
    char escaped[1100];
    json_escape(g_mark.wide_path.c_str(), escaped, sizeof escaped);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
        "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, g_mark.marked ? 1 : 0, g_mark.frame, g_mark.count, escaped, g_mark.wide_ok, lo, hi, gp0_first, gp0_last,
        static_cast<unsigned long long>(debug_frames()));
}

// ---- Fingerprints ----

void dbg_fingerprint_record(uint64_t frame) {
    if (!g_fp_ring) {
        g_fp_ring = static_cast<FingerprintEntry*>(std::calloc(kFpRing, sizeof(FingerprintEntry)));
        if (!g_fp_ring) return;
    }
    FingerprintEntry& e = g_fp_ring[g_fp_write];
    e.frame = uint32_t(frame);
    e.v = g_fp_values;
    e.cycle = psx_get_cycle_count();
    g_fp_write = (g_fp_write + 1) % kFpRing;
    ++g_fp_total;
}

void dbg_fingerprint_reset(void) {
    g_fp_values = FingerprintValues{kFnvBasis, kFnvBasis, 0, 0, kFnvBasis, 0, kFnvBasis, 0, 0};
    g_fp_write = 0;
    g_fp_total = 0;
    g_fp_reset_on_load = false;
}

void dbg_fingerprint_note_savestate_loaded(void) {
    if (!g_fp_reset_on_load) return;
    dbg_fingerprint_reset();  // disarms it too
}

void dbg_cmd_frame_fingerprint(int32_t id, const char* line) {
    if (json_get_int(line, "reset_on_load", 0) != 0) {
        g_fp_reset_on_load = true;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const long long count = std::clamp(json_get_int(line, "count", 1024), 1LL, static_cast<long long>(kFpRing));
    const long long lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const uint64_t available = std::min<uint64_t>(g_fp_total, kFpRing);
    const uint32_t start = g_fp_total < kFpRing ? 0 : g_fp_write;
    const size_t cap = size_t(count) * 320 + 512;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        send_error(id, "oom");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                                      static_cast<unsigned long long>(g_fp_total), unsigned(available)));
    long long written = 0;
    for (uint64_t i = 0; g_fp_ring && i < available && written < count; ++i) {
        const FingerprintEntry& e = g_fp_ring[(start + i) % kFpRing];
        const int32_t f = int32_t(e.frame);
        if ((lo >= 0 && f < lo) || (hi >= 0 && f > hi)) continue;
        const int n = std::snprintf(
            buf + pos, cap - pos,
            "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
            "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
            written ? "," : "", e.frame, static_cast<unsigned long long>(e.v.wr),
            static_cast<unsigned long long>(e.v.pc), static_cast<unsigned long long>(e.v.wc),
            static_cast<unsigned long long>(e.v.ws), static_cast<unsigned long long>(e.v.mmio),
            static_cast<unsigned long long>(e.v.mc), static_cast<unsigned long long>(e.v.sp),
            static_cast<unsigned long long>(e.v.sc), static_cast<unsigned long long>(e.v.qc),
            static_cast<unsigned long long>(e.cycle));
        if (n < 0 || pos + size_t(n) + 3 >= cap) break;
        pos += size_t(n);
        ++written;
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}
