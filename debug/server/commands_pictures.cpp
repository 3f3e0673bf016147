// Picture commands beyond the display-area shot: the picture at internal
// resolution, the widescreen surface (as shown, at internal resolution and
// whole), the presented frame as it went to the window, the on-screen
// display's text image and the menu panels; and the readers of the present
// image ring and the GPU timeline. Every file lands inside debug-out/ and
// every path in a reply is JSON-escaped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/diag/device_rings.h"
#include "core/diag/present_rings.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/png_writer.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "render/video_telemetry.h"
#include "state/rewind.h"

namespace {

// Answers debug-server picture requests by rendering or fetching pixels, packing them to RGB and
// writing a PNG, then replying with one JSON line. Handlers resolve the requested path through the
// debug-out check, and a failure at any step sends an error reply and ends the command. Pixels
// come from the renderer, from callbacks installed at run time, or from the present image ring;
// the staged present shot instead hands its path to the presenter. The timeline reader writes no
// file and returns its events in the reply itself. These two pointers stay null until the setter
// runs, so their users test them first.
DebugServerImageFn g_osd_image = nullptr;
DebugServerImageFn g_savestate_menu_image = nullptr;

// ARGB words (0xAARRGGBB) to RGB bytes; false when memory ran out.
bool argb_to_rgb(const uint32_t* argb, size_t n, std::vector<uint8_t>* rgb) {
    // A failed resize throws; catching it here turns it into an ordinary error reply instead of
    // letting the exception leave the command handler.
    try {
        rgb->resize(n * 3);
    } catch (...) {
        return false;
    }
    // Alpha is dropped and the byte order becomes R, G, B whatever the host's endianness:
    // 0x80102030 is stored as 10 20 30.
    for (size_t i = 0; i < n; ++i) {
        (*rgb)[i * 3 + 0] = uint8_t(argb[i] >> 16);
        (*rgb)[i * 3 + 1] = uint8_t(argb[i] >> 8);
        (*rgb)[i * 3 + 2] = uint8_t(argb[i]);
    }
    return true;
}

// Sizes the buffer to n pixels and zeroes them, so whatever a renderer leaves unwritten comes out
// black. Returns false instead of throwing when n is too large to allocate.
bool alloc_pixels(std::vector<uint32_t>* px, size_t n) {
    try {
        px->assign(n, 0u);
    } catch (...) {
        return false;
    }
    return true;
}

// Clamps the backend's scale to at least 1, so callers can multiply sizes by it without ever
// getting an empty or negative picture.
int scale_of_backend() {
    const int s = gr_scale();
    return s < 2 ? 1 : s;
}

// The reply of a command that wrote a picture: path, size and `tail`.
void send_picture(int32_t id, const std::string& path, long long width, long long height, const char* tail = "") {
    // `tail` is pasted as is before the closing brace, so it must be empty or start with a comma
    // and be valid JSON, such as `,"scale":2`. Only the path is escaped.
    char escaped[1100];
    json_escape(path.c_str(), escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%lld,\"height\":%lld%s}", id, escaped,
                          width, height, tail);
}

// The request's path inside debug-out (`fallback` when absent); false after
// the refusal reply.
bool request_path(int32_t id, const char* line, const char* fallback, std::string* path) {
    char requested[512];
    // A missing "path" arrives as null and selects the fallback name. On false the error reply has
    // already been sent, so the caller must return without sending another.
    if (!debug_out_path(json_get_text(line, "path", requested, sizeof requested), fallback, path)) {
        send_error(id, debug_out_refusal());
        return false;
    }
    return true;
}

// Converts and writes an ARGB picture: null or the error text.
const char* write_argb(const std::string& path, const uint32_t* argb, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    // Widening w before the multiplication keeps the pixel count from wrapping at 32 bits. The
    // pixels must be packed with no padding between rows.
    if (!argb_to_rgb(argb, size_t(w) * h, &rgb)) return "alloc failed";
    return dbg_write_png_file(path, rgb.data(), w, h);
}

}  // namespace

// Either pointer may be null: the command using it then answers with an error. A source returns
// nonzero and fills in pixel pointer, width and height; the handlers only read those pixels and
// never free them.
extern "C" void debug_server_set_picture_sources(DebugServerImageFn osd_image, DebugServerImageFn savestate_menu_image) {
    g_osd_image = osd_image;
    g_savestate_menu_image = savestate_menu_image;
}

// Returns null on success, else an error text the caller must not free: a literal, or a static
// string that a later failed write replaces. Send or copy it at once.
const char* dbg_write_png_file(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    const std::string png = png_encode_rgb(rgb, width, height);
    // An empty result is the encoder's failure signal, so nothing is written and a file already at
    // that path is left alone.
    if (png.empty()) return "png encode failed";
    if (const int err = debug_out_write(path, png.data(), png.size())) {
        static std::string failure;  // the emulation thread's, until its next write
        failure = debug_out_write_failure(path, err);
        return failure.c_str();
    }
    return nullptr;
}

// Tests the same two conditions that dbg_write_wide_png checks first. True therefore doesn't
// promise a picture: a disabled display or a missing surface can still make that call fail.
bool dbg_wide_view_active(void) { return gr_wide_supported() && ws_nw_extra() > 0; }

// Renders the displayed band with its widescreen margins and writes it as a PNG. Returns null on
// success, otherwise an error text. The three output pointers may be null and are filled in only
// on success.
const char* dbg_write_wide_png(const char* requested, int* width, int* height, std::string* resolved) {
    gr_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";
    const int32_t extra = ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return "display disabled";
    const int s = scale_of_backend();
    // The view is the display plus the extra columns: a width of 320 with 106 extra gives 426, and
    // at scale 2 the picture is 852 wide. A positive netplay viewport width replaces both the left
    // edge and the width.
    int32_t left = d.display_x, view_w = d.width + extra;
    if (gpu_ws_netplay_local_viewport_width() > 0) {
        left = gpu_ws_netplay_local_viewport_base_x();
        view_w = gpu_ws_netplay_local_viewport_width();
    }
    const int64_t w = int64_t(s) * view_w, h = int64_t(s) * d.height;
    std::vector<uint32_t> px;
    // The sizes are 64-bit so the limit can be tested before anything is narrowed. At most 2^28
    // pixels also bounds w, so the byte pitch w * 4 passed below is at most 2^30 and fits an
    // int32_t.
    if (w <= 0 || h <= 0 || w * h > (int64_t(1) << 28) || !alloc_pixels(&px, size_t(w * h))) return "alloc failed";
    if (gr_render_wide_display(px.data(), int32_t(w * 4), left, d.display_y, d.height) <= 0)
        return "no wide surface for displayed buffer";
    std::string path;
    if (!debug_out_path(requested, "psx_wide.png", &path)) return debug_out_refusal();
    if (const char* err = write_argb(path, px.data(), uint32_t(w), uint32_t(h))) return err;
    if (width) *width = int(w);
    if (height) *height = int(h);
    if (resolved) *resolved = path;
    return nullptr;
}

void dbg_cmd_wide_shot(int32_t id, const char* line) {
    char requested[512];
    int w = 0, h = 0;
    std::string path;
    if (const char* err = dbg_write_wide_png(json_get_text(line, "path", requested, sizeof requested), &w, &h, &path)) {
        send_error(id, err);
        return;
    }
    send_picture(id, path, w, h);
}

void dbg_cmd_screenshot_hires(int32_t id, const char* line) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) {
        send_error(id, "display disabled");
        return;
    }
    if (d.depth24) {
        send_error(id, "24bpp scanout (unsupported)");
        return;
    }
    int s = scale_of_backend();
    // Caps the picture at 640x512 native pixels before scaling, which bounds the buffer: scale 4
    // gives at most 2560x2048. The path is settled before the allocation, so a refused path costs
    // no rendering.
    const int32_t w = std::min(d.width, 640), h = std::min(d.height, 512);
    std::string path;
    if (!request_path(id, line, "psx_screenshot_hires.png", &path)) return;
    std::vector<uint32_t> px;
    if (!alloc_pixels(&px, size_t(s) * size_t(w) * size_t(s) * size_t(h))) {
        send_error(id, "alloc failed");
        return;
    }
    const int64_t full = int64_t(s) * w * int64_t(s) * h;
    int32_t out_w = 0, out_h = 0;
    bool got = false;
    // Three attempts, best first. Backend 1 at scale 2 or more is read directly, and accepted only
    // if the size is exactly s*w by s*h, because the PNG writer takes the rows as s*w pixels wide.
    if (gr_backend() == 1 && s >= 2)
        got = gl_renderer_read_display_hires(d.display_x, d.display_y, w, h, px.data(), int64_t(px.size()), &out_w,
                                             &out_h) > 0 &&
              out_w == s * w && out_h == s * h;
    // The general high-resolution path has to deliver the whole picture; a smaller count is
    // treated as failure and leads to the native-size attempt.
    if (!got) got = gr_render_display_hires(px.data(), s * w * 4, d.display_x, d.display_y, w, h) >= full;
    if (!got) {
        // An earlier attempt may have left pixels behind, so the buffer is cleared before the
        // native picture is drawn. It is always large enough, since s is at least 1. Setting s to
        // 1 then makes the PNG size and the reported scale match what was drawn.
        std::fill(px.begin(), px.end(), 0u);
        got = gr_render_display(px.data(), w * 4, d.display_x, d.display_y, w, h) >= w * h;
        s = 1;
    }
    if (!got) {
        send_error(id, "no display surface");
        return;
    }
    if (const char* err = write_argb(path, px.data(), uint32_t(s * w), uint32_t(s * h))) {
        send_error(id, err);
        return;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, ",\"scale\":%d", s);
    send_picture(id, path, s * w, s * h, tail);
}

void dbg_cmd_screenshot_wide_hires(int32_t id, const char* line) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.height <= 0) {
        send_error(id, "display disabled");
        return;
    }
    // base_x picks the surface to dump and defaults to the displayed buffer's left edge, so a
    // request can name another buffer.
    const long long base_x = json_get_int(line, "base_x", d.display_x);
    std::string path;
    if (!request_path(id, line, "psx_screenshot_wide_hires.png", &path)) return;
    const int s = scale_of_backend();
    const int64_t e = int64_t(s) * s * ws_nw_present_width() * int64_t(d.display_y + d.height);
    const int64_t k64Mi = int64_t(1) << 26, k256Mi = int64_t(1) << 28;
    const int64_t capacity = (e > k64Mi && e < k256Mi) ? e : k64Mi;
    std::vector<uint32_t> px;
    if (!alloc_pixels(&px, size_t(capacity))) {
        send_error(id, "alloc failed");
        return;
    }
    int32_t W = 0, H = 0;
    // The capacity goes to the renderer as a 32-bit count: the largest
    // buffer (256 Mi pixels) still fits.
    if (gr_wide_dump_full(px.data(), int32_t(capacity), &W, &H, int32_t(base_x)) < 1 || W < 1 || H < 1) {
        send_error(id, "no wide surface (native-wide not engaged?)");
        return;
    }
    // Cuts the displayed band out of the full dump, with g its first row. At scale 2, display_y
    // 240 and height 240 start at row 480 and span 480 rows; if H were 800, only 320 rows would
    // remain. A band starting at or below the surface's end leaves no rows and is refused.
    const int64_t g = std::max<int64_t>(int64_t(s) * d.display_y, 0);
    int64_t rows = int64_t(s) * d.height;
    if (g + rows > H) rows = H - g;
    if (rows < 1) {
        send_error(id, "display band outside the surface");
        return;
    }
    // W is both the row length of the dump and the picture width, so skipping g * W pixels lands
    // on the start of the band's first row.
    if (const char* err = write_argb(path, px.data() + size_t(g) * size_t(W), uint32_t(W), uint32_t(rows))) {
        send_error(id, err);
        return;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, ",\"scale\":%d", s);
    send_picture(id, path, W, rows, tail);
}

// Writes the entire widescreen surface with no cropping to the display. Unlike the cropped
// command, base_x defaults to 0, not to the displayed buffer.
void dbg_cmd_wide_full(int32_t id, const char* line) {
    gr_sync_cpu();
    const long long base_x = json_get_int(line, "base_x", 0);
    const bool alpha = json_get_int(line, "alpha", 0) != 0;
    std::string path;
    if (!request_path(id, line, "psx_wide_full.png", &path)) return;
    constexpr int32_t kCapacity = 4 * 1024 * 1024;
    std::vector<uint32_t> px;
    if (!alloc_pixels(&px, kCapacity)) {
        send_error(id, "alloc failed");
        return;
    }
    int32_t W = 0, H = 0;
    // The product is taken in 64 bits and checked against the buffer, since the loop and the
    // writer below read W * H pixels. A 2048x2048 surface fits exactly.
    if (gr_wide_dump_full(px.data(), kCapacity, &W, &H, int32_t(base_x)) < 1 || W < 1 || H < 1 ||
        int64_t(W) * H > kCapacity) {
        send_error(id, "no wide surface (SW backend? native-wide engaged?)");
        return;
    }
    if (alpha)
        for (int64_t i = 0; i < int64_t(W) * H; ++i) {
            // Shows the alpha channel as grey by copying it into all three colours: 0x80FF0000
            // becomes 0x00808080. This has to happen before the conversion to RGB, which discards
            // the top byte.
            const uint32_t a = px[size_t(i)] >> 24;
            px[size_t(i)] = (a << 16) | (a << 8) | a;
        }
    if (const char* err = write_argb(path, px.data(), uint32_t(W), uint32_t(H))) {
        send_error(id, err);
        return;
    }
    send_picture(id, path, W, H);
}

void dbg_cmd_present_shot(int32_t id, const char* line) {
    std::string path;
    if (!request_path(id, line, "psx_present_shot.png", &path)) return;
    // The counter is read before the request is made, so a shot finishing in between can't already
    // be included in the reply's seq. A client compares this value with later answers of
    // dbg_cmd_present_shot_seq.
    const int seq = present_shot_seq();
    if (!present_shot_request(path.c_str())) {
        send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
        return;
    }
    char escaped[1100];
    json_escape(path.c_str(), escaped, sizeof escaped);
    // `staged` means the request was accepted, not that the file exists yet.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, escaped, seq);
}

void dbg_cmd_present_shot_seq(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

// There is no fallback name here: the path is required and is checked before the image source is
// called.
void dbg_cmd_host_osd_shot(int32_t id, const char* line) {
    char requested[512];
    if (!json_get_text(line, "path", requested, sizeof requested)) {
        send_error(id, "need path");
        return;
    }
    std::string path;
    if (!debug_out_path(requested, nullptr, &path)) {
        send_error(id, debug_out_refusal());
        return;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!g_osd_image || !g_osd_image(&px, &w, &h) || !px || w < 1 || h < 1) {
        send_error(id, "no host OSD text image");
        return;
    }
    std::vector<uint8_t> rgb;
    if (!argb_to_rgb(px, size_t(w) * size_t(h), &rgb)) {
        send_error(id, "alloc failed");
        return;
    }
    if (dbg_write_png_file(path, rgb.data(), uint32_t(w), uint32_t(h))) {
        send_error(id, "png write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void dbg_cmd_overlay_image(int32_t id, const char* line) {
    char panel[32], requested[1024];
    if (!json_get_text(line, "panel", panel, sizeof panel) || !json_get_text(line, "path", requested, sizeof requested)) {
        send_error(id, "panel and path required");
        return;
    }
    // A null source, when no save-state callback is installed, gets the same "overlay is not open"
    // reply as a closed panel. An unknown panel name gets its own error.
    DebugServerImageFn source = nullptr;
    if (std::strcmp(panel, "save_states") == 0) source = g_savestate_menu_image;
    else if (std::strcmp(panel, "rewind") == 0) source = psx_rewind_overlay_image;
    else {
        send_error(id, "panel must be save_states or rewind");
        return;
    }
    std::string path;
    if (!debug_out_path(requested, nullptr, &path)) {
        send_error(id, debug_out_refusal());
        return;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The limit of 2048 per side is checked before the conversion allocates, so the RGB copy is at
    // most 2048 * 2048 * 3 bytes, or 12 MiB.
    if (!source || !source(&px, &w, &h) || !px || w < 1 || h < 1 || w > 2048 || h > 2048) {
        send_error(id, "overlay is not open");
        return;
    }
    std::vector<uint8_t> rgb;
    if (!argb_to_rgb(px, size_t(w) * size_t(h), &rgb)) {
        send_error(id, "overlay allocation failed");
        return;
    }
    if (dbg_write_png_file(path, rgb.data(), uint32_t(w), uint32_t(h))) {
        send_error(id, "overlay PNG write failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

// ---- Present image ring and GPU timeline ----

// The first request of either command starts the recording: an idle
// server keeps no pictures.
void dbg_cmd_present_image_ring_stats(int32_t id, const char*) {
    // Recording is requested first, then the render thread is synchronised, and only then are the
    // spans read. The first call may therefore report an empty ring.
    present_image_ring_want();
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t lo = 0, hi = 0, slo = 0, shi = 0;
    int count = 0;
    present_image_ring_span(&lo, &hi, &count);
    present_image_ring_sequence_span(&slo, &shi);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,\"newest_sequence\":%u,"
        "\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
        id, lo, hi, count, slo, shi, present_image_ring_frozen(), int(PRESENT_IMAGE_RING_CAPACITY),
        int(PRESENT_IMAGE_RING_HEIGHT));
}

void dbg_cmd_present_image_ring_get(int32_t id, const char* line) {
    present_image_ring_want();
    gl_renderer_render_thread_sync("present_image_ring");
    // -1 stands for an absent key, so one of the two must be zero or more. If both are given, the
    // sequence wins and the frame is ignored.
    const long long frame = json_get_int(line, "frame", -1), sequence = json_get_int(line, "sequence", -1);
    char requested[512];
    const bool have_path = json_get_text(line, "path", requested, sizeof requested) != nullptr;
    if ((frame < 0 && sequence < 0) || !have_path) {
        send_error(id, "need frame or sequence and path");
        return;
    }
    std::string path;
    if (!debug_out_path(requested, nullptr, &path)) {
        send_error(id, debug_out_refusal());
        return;
    }
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    // A lookup by sequence overwrites this with the frame the image belongs to; a lookup by frame
    // keeps the requested number.
    uint32_t got_frame = uint32_t(frame);
    // The ring counts frames and sequences in 32 bits: one past them is
    // none it holds, never its low 32 bits.
    const bool fits = sequence >= 0 ? sequence <= 0xFFFFFFFFll : frame <= 0xFFFFFFFFll;
    const int held = !fits ? 0
                     : sequence >= 0 ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &rgb, &w, &h, &got_frame)
                                     : present_image_ring_get_rgb(uint32_t(frame), &rgb, &w, &h);
    if (!held) {
        send_error(id, "image not in presented-image ring");
        return;
    }
    const char* err = dbg_write_png_file(path, rgb, uint32_t(w), uint32_t(h));
    // The ring hands over a malloc'd copy that belongs to this function. It is freed before the
    // error test so that both outcomes release it.
    std::free(rgb);
    if (err) {
        send_error(id, "png write failed");
        return;
    }
    // The sequence is echoed only when it was the lookup key; a lookup by frame reports -1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%lld,\"width\":%d,\"height\":%d}", id,
                          got_frame, sequence >= 0 ? sequence : -1LL, w, h);
}

void dbg_cmd_gpu_timeline(int32_t id, const char* line) {
    const uint64_t total = gpu_timeline_total();
    GpuTimelineEntry e{};
    const uint32_t newest = total > 0 && gpu_timeline_get(total - 1, &e) ? e.frame : 0;
    // With no arguments the reply covers the newest eight frames: newest 100 gives 93 to 100. Near
    // the start the lower end is clamped, so newest 3 gives 0 to 3.
    const long long to = json_get_int(line, "to", newest);
    long long from = json_get_int(line, "from", to - 7);
    if (from < 0) from = 0;
    if (to < from) {
        send_error(id, "to < from");
        return;
    }
    // The loop stops adding events once pos reaches kStop, 1152 bytes short of the buffer's end,
    // which leaves room for an entry and the closing text.
    constexpr size_t kCap = 328960, kStop = 327808;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    // Event indices keep counting up while the ring holds just the last GPU_TIMELINE_SIZE of them,
    // so older indices are skipped. The walk from here ends at total - 1 in either case.
    const uint64_t first = total >= GPU_TIMELINE_SIZE ? total - GPU_TIMELINE_SIZE : 0;
    const uint32_t first_frame = total > 0 && gpu_timeline_get(first, &e) ? e.frame : 0;
    // `frames` reports the range the ring holds, not the range asked for, so a client can tell an
    // empty answer from a request for frames outside it.
    size_t pos = size_t(std::snprintf(buf, kCap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[",
                                      id, static_cast<unsigned long long>(total), first_frame, newest));
    int written = 0;
    const uint64_t walk = std::min<uint64_t>(total, GPU_TIMELINE_SIZE);
    for (uint64_t i = first; i < first + walk && written < 4096 && pos < kStop; ++i) {
        // An entry that can't be fetched is skipped rather than ending the walk, since later ones
        // may still be readable.
        if (!gpu_timeline_get(i, &e)) continue;
        const int32_t f = int32_t(e.frame);
        if (f < from || f > to) continue;
        const int n = std::snprintf(buf + pos, kCap - pos, "%s[%llu,%llu,%u,\"%s\",%u,%u]", written ? "," : "",
                                    static_cast<unsigned long long>(i), static_cast<unsigned long long>(e.guest_cycle),
                                    e.frame, gpu_timeline_kind_name(e.kind), e.a, e.b);
        // snprintf returns the full length even when it cut the text. An entry that doesn't fit
        // leaves pos unmoved, so the closing text overwrites the partial entry and its comma. The
        // 32 spare bytes cover that closing text, 20 characters and a terminator at its longest.
        if (n < 0 || pos + size_t(n) + 32 >= kCap) break;
        pos += size_t(n);
        ++written;
    }
    std::snprintf(buf + pos, kCap - pos, "],\"truncated\":%s}", written >= 4096 ? "true" : "false");
    debug_server_send_line(buf);
    std::free(buf);
}
