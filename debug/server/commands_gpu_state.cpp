// GPU and renderer state over the debug protocol: the GP0 opcode counts,
// the GP0 command ring, the host present ring, the OpenGL VRAM surface
// against the CPU copy, the GPU frame timings and the frame generation
// state. They only read; none changes what the guest sees.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/server/commands.h"
#include "debug/server/reply.h"
#include "gpu/gpu_device.h"
#include "render/gl_frame_gen.h"
#include "render/gl_renderer.h"
#include "render/video_telemetry.h"

namespace {

// Callers clamp the long long from the request before narrowing it to size_t or int32_t, so a
// negative count cannot turn into a huge one. For a range of 1 to 4096, -5 gives 1 and 100000
// gives 4096.
long long gpu_state_clamp(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

const char* gpu_state_present_kind(uint8_t k) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    // The bound has to match the length of kNames: a new name is reachable only once the 4 is
    // raised, and a bound above the length would read past the array.
    return k < 4 ? kNames[k] : "?";
}

// Pixels as four lower-case hex digits each, rows one after another.
void gpu_state_hex(const uint16_t* px, size_t n, std::string* out) {
    static const char kHex[] = "0123456789abcdef";
    out->reserve(out->size() + n * 4);
    // The shift runs 12, 8, 4, 0, so the highest digit comes first whatever the host byte order:
    // 0x7C1F becomes "7c1f".
    for (size_t i = 0; i < n; ++i)
        for (int s = 12; s >= 0; s -= 4) out->push_back(kHex[(px[i] >> s) & 0xF]);
}

}  // namespace

// All 256 counts at their widest need about 4.6 KB: the text grows with
// the list instead of being cut at a fixed size.
void dbg_cmd_gpu_opcodes(int32_t id, const char*) {
    std::string list;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        // Opcodes with a zero count are left out, so a missing key means 0 and a reply with no
        // counts holds an empty object.
        if (!n) continue;
        char item[32];
        // The separator depends on the list, not on op, because opcode 0 may have been skipped.
        // The widest item is 18 characters: comma, quoted opcode, colon and ten digits.
        std::snprintf(item, sizeof item, "%s\"0x%02X\":%u", list.empty() ? "" : ",", op, n);
        list += item;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"opcodes\":{%s}}", id, list.c_str());
}

void dbg_cmd_gpu_ring_stats(int32_t id, const char*) {
    // Preset to 0 so that the reply has defined values even if the call writes neither.
    uint32_t first = 0, last = 0;
    gpu_gp0_ring_frame_span(&first, &last);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,"
                          "\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, static_cast<unsigned long long>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(),
                          gpu_gp0_ring_max_words(), first, last);
}

// The GP0 command ring keeps no records in this program: a frame always
// answers an empty list, in the shape a filled ring would give.
void dbg_cmd_gpu_frame_dump(int32_t id, const char* line) {
    // The default of -1 makes an absent frame and a negative one take the same error path.
    const long long frame = json_get_int(line, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    (void)gpu_state_clamp(json_get_int(line, "count", 8192), 1, 65536);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":0,\"max_words\":%u,\"entries\":[]}", id,
                          unsigned(frame), gpu_gp0_ring_max_words());
}

void dbg_cmd_present_ring(int32_t id, const char* line) {
    const size_t n = size_t(gpu_state_clamp(json_get_int(line, "n", 300), 1, 4096));
    const uint64_t total = present_ring_total();
    // The loop stops starting entries at limit, 128 bytes short of cap, which leaves room for a
    // last entry. With n = 1, cap is 224 and limit 96, still above the length of the opening text,
    // so one entry can be written.
    const size_t cap = n * 128 + 96, limit = n * 128 - 32;
    std::unique_ptr<char[]> out(new (std::nothrow) char[cap]);
    if (!out) return send_error(id, "alloc failed");
    size_t pos = size_t(std::snprintf(out.get(), cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                                      static_cast<unsigned long long>(total)));
    bool first = true;
    // Walks the newest n entries, oldest first: total 1000 and n 300 give 700 to 999. The
    // comparison comes before the subtraction because total - n would wrap when fewer than n
    // entries exist.
    for (uint64_t i = total > n ? total - n : 0; i < total && pos < limit; ++i) {
        PresentRingEntry e{};
        if (!present_ring_get(i, &e)) continue;  // overwritten meanwhile
        pos += size_t(std::snprintf(out.get() + pos, cap - pos,
                                    "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",",
                                    static_cast<unsigned long long>(i), e.frame, gpu_state_present_kind(e.kind),
                                    unsigned(e.present_width), unsigned(e.width), unsigned(e.lines),
                                    unsigned(e.gameplay), unsigned(e.native_43), unsigned(e.fallback),
                                    long(e.frames_since_event), unsigned(e.native_wide_offset), unsigned(e.counter_a),
                                    unsigned(e.counter_b), unsigned(e.recent_event)));
        // Cleared only after an entry is written, so skipped entries at the start leave no stray
        // comma.
        first = false;
    }
    // pos adds up the lengths snprintf asked for, which can exceed what fitted. Without this test,
    // cap - pos could wrap to a huge size.
    if (pos < cap) std::snprintf(out.get() + pos, cap - pos, "]}");
    debug_server_send_line(out.get());
}

// The OpenGL renderer keeps no GPU timer samples.
void dbg_cmd_frame_perf(int32_t id, const char*) {
    send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void dbg_cmd_gl_fbo_peek(int32_t id, const char* line) {
    const long long x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    // With both sides held to 128, the largest peek is 16384 pixels, or 65536 hex digits in the
    // reply.
    const int32_t w = int32_t(gpu_state_clamp(json_get_int(line, "w", 8), 1, 128));
    const int32_t h = int32_t(gpu_state_clamp(json_get_int(line, "h", 1), 1, 128));
    std::unique_ptr<uint16_t[]> px(new (std::nothrow) uint16_t[size_t(w) * size_t(h)]);
    if (!px) return send_error(id, "alloc failed");
    // The pixel buffer starts uninitialised, so it is read only after this call reports success.
    if (!gl_renderer_fbo_peek(int32_t(x), int32_t(y), w, h, px.get()))
        return send_error(id, "GL pipeline inactive or rect out of range");
    int32_t dirty = 0, up[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, up, pack);
    std::string hex;
    gpu_state_hex(px.get(), size_t(w) * size_t(h), &hex);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                          "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
                          id, int(x), int(y), w, h, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1],
                          pack[2], pack[3], pack[4], hex.c_str());
}

void dbg_cmd_gl_vram_diff(int32_t id, const char*) {
    // The starting box is empty, its minimum above its maximum, so any real pixel would lie
    // outside it.
    int32_t count = 0, bounds[4] = {1024, 512, -1, -1}, samples[16] = {}, values[16] = {};
    const int32_t r = gl_renderer_vram_diff(&count, bounds, samples, values);
    if (r <= 0) return send_error(id, "GL pipeline inactive");
    // With no mismatches the reply always shows the empty box, whatever the call left in bounds.
    if (count == 0) bounds[0] = 1024, bounds[1] = 512, bounds[2] = -1, bounds[3] = -1;
    int32_t dirty = 0, up[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, up, pack);
    char list[512];
    size_t pos = 0;
    list[0] = '\0';
    // A positive r is one more than the number of samples, so 1 means none and 4 means three. The
    // limit of 8 matches the arrays, which hold two ints per sample.
    for (int32_t i = 0; i < r - 1 && i < 8; ++i) {
        char item[64];
        const int n = std::snprintf(item, sizeof item, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "",
                                    samples[2 * i], samples[2 * i + 1], unsigned(values[2 * i]) & 0xFFFFu,
                                    unsigned(values[2 * i + 1]) & 0xFFFFu);
        if (n <= 0 || pos + size_t(n) >= sizeof list) break;
        // Copies the terminator too, so list is a valid string after every step; the next item
        // overwrites it.
        std::memcpy(list + pos, item, size_t(n) + 1);
        pos += size_t(n);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                          "\"samples_xy_fbo_cpu\":[%s]}",
                          id, unsigned(count), bounds[0], bounds[1], bounds[2], bounds[3], dirty, list);
}

// The frame generation state of the render thread (gl/thread/gl_framegen).
void dbg_cmd_frame_gen(int32_t id, const char*) {
    char body[4096] = {};
    const int32_t n = gl_renderer_frame_gen_json(body, int32_t(sizeof body));
    // No text, an empty body or a length that does not fit the buffer all answer enabled 0.
    // Otherwise the body is spliced in after a comma, so it must be bare members without outer
    // braces.
    if (n <= 0 || !body[0] || size_t(n) >= sizeof body)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}
