// Backdrop x placement and preload: a screen x loaded at a backdrop site
// keeps its place relative to the widened picture, and a scroll value that
// decides which backdrop columns the game prepares is pushed outward by the
// margin, so the revealed sides are prepared in time. The last 512 preload
// adjustments stay in a ring for diagnosis.
#include <cstdio>

#include "geometry/widescreen/ws_sites.h"
#include "geometry/widescreen/ws_state.h"
#include "gpu/gpu_device.h"

using namespace ws;

namespace {

// Addresses are held with the top three bits cleared, so 0x80012340 and 0xA0012340 both match as
// 0x00012340.
uint32_t s_sites[16];
int32_t s_site_n = 0;

struct RingRecord {
    uint32_t f, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
// The slot is the sequence number modulo 512, so a new record overwrites the oldest once the ring
// is full.
RingRecord s_bd_ring[512];
uint32_t s_ring_seq = 0;

// The base x and width the placement works in.
void base_and_width(int32_t* base, int32_t* width) {
    int32_t b = 0, w = 0;
    if (ws_local_viewport_layout(&b, &w, nullptr, nullptr)) {
        *base = b;
        *width = w;
        return;
    }
    *base = 0;
    GpuDisplayInfo info{};
    display_info(&info);
    *width = info.width != 0 ? info.width : 320;
}

}  // namespace

namespace ws {
int32_t backdrop_site_count() { return s_site_n; }
void append_backdrop_sites(std::vector<uint32_t>& out) { out.insert(out.end(), s_sites, s_sites + s_site_n); }
// Rewinding the counter is enough: the JSON writer derives its range from it, so leftover records
// are not reported.
void backdrop_ring_reset() { s_ring_seq = 0; }
}  // namespace ws

extern "C" {

// Selects the preload push: 0 leaves the value alone, a positive number is a fixed push, -2
// derives it from margin and scroll step, and other negatives force the end of the range.
int32_t g_ws_bd_margin = 0;
// One-shot flag: nonzero suppresses the ring note of the next psx_ws_backdrop_value call, which
// clears it on either path.
uint32_t g_ws_bd_from_interp = 0;

void psx_ws_set_backdrop_sites(const uint32_t* sites, int32_t n) {
    // Emptied first, so a null list or a count below 1 removes the sites; entries past the
    // sixteenth are dropped.
    s_site_n = 0;
    if (sites && n > 0) {
        s_site_n = n < 16 ? n : 16;
        for (int32_t i = 0; i < s_site_n; ++i) s_sites[i] = sites[i] & 0x1FFFFFFFu;
    }
    refresh_interp_hooks();
}

int psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_site_n; ++i)
        if (s_sites[i] == p) return 1;
    return 0;
}

uint32_t psx_ws_backdrop_x(uint32_t value) {
    const int32_t x = static_cast<int16_t>(value & 0xFFFFu);
    const bool widened = !gpu_ws_present_native_43();
    if (g_cfg.mode == WS_MODE_NATIVE_WIDE && widened) {
        int32_t base = 0, w = 0;
        base_and_width(&base, &w);
        if (w == 0) return static_cast<uint32_t>(x);
        const int32_t extra = 2 * ws_nw_configured_offset();
        const int32_t c = base + w / 2, d = x - c;
        // Half the divisor, signed like d, makes the truncating division round half away from
        // zero. With base 0, w 320 and extra 106, x = 0 gives -68320 / 320 = -213 and lands at
        // -53, while the centre 160 stays put.
        const int32_t r = d >= 0 ? w / 2 : -(w / 2);
        return static_cast<uint32_t>(c + ((w + extra) * d + r) / w);
    }
    if (squashes() && widened) {
        int32_t base = 0, w = 0;
        base_and_width(&base, &w);
        const int32_t c = base + w / 2, d = x - c;
        // The opposite scaling: the distance from the centre is multiplied by den / num. With 4/3
        // and a width of 320, x = 0 becomes 160 - 120 = 40.
        const int32_t num = g_cfg.widen_num, den = g_cfg.widen_den;
        const int32_t r = d >= 0 ? num / 2 : -(num / 2);
        return static_cast<uint32_t>(c + (d * den + r) / num);
    }
    return static_cast<uint32_t>(x);
}

int psx_ws_backdrop_preload(void) {
    return g_auto_backdrop && g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43() ? 1 : 0;
}

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t k, int32_t wc, uint32_t o, uint32_t fin, uint32_t ext,
                               uint32_t cam, uint32_t cnt, uint32_t base, uint32_t dl) {
    s_bd_ring[s_ring_seq & 511u] = {now(), pc, o, fin, base, dl, k, static_cast<uint32_t>(wc), ext, cam, cnt};
    ++s_ring_seq;
}

uint32_t psx_ws_backdrop_ring_seq(void) { return s_ring_seq; }

uint32_t psx_ws_backdrop_value(uint32_t value, int increasing, int32_t step) {
    if (!g_auto_backdrop || g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43()) {
        // Consumed here too; left set, the flag would swallow the note of a later adjusted call.
        g_ws_bd_from_interp = 0;
        return value;
    }
    // Negating as unsigned keeps a step of INT32_MIN well defined.
    const uint32_t mag = step < 0 ? 0u - static_cast<uint32_t>(step) : static_cast<uint32_t>(step);
    uint32_t result = value;
    if (g_ws_bd_margin == -2) {
        const int32_t m = psx_ws_x_margin();
        int32_t base = 0, w = 0;
        base_and_width(&base, &w);
        uint64_t push = 0;
        if (step != 0 && m >= 1 && w >= 1) {
            // Rounds up so that a fraction still counts: step 256, margin 53 and width 320 give
            // 13568 / 320 = 42.4, hence 43.
            push = (uint64_t{mag} * static_cast<uint64_t>(m) + static_cast<uint64_t>(w) - 1) / static_cast<uint64_t>(w);
            if (push > 0x3FFF) push = 0x3FFF;
        }
        int64_t r = increasing ? int64_t{static_cast<int32_t>(value)} + static_cast<int64_t>(push)
                               : int64_t{static_cast<int32_t>(value)} - static_cast<int64_t>(push);
        // The clamp applies even when the push is 0, so a negative input comes back as 0.
        if (r < 0) r = 0;
        if (r > 0x7FFF) r = 0x7FFF;
        result = static_cast<uint32_t>(r);
    } else if (g_ws_bd_margin < 0) {
        result = increasing ? 0x7FFFu : 0u;
    } else if (g_ws_bd_margin > 0) {
        const uint32_t p = static_cast<uint32_t>(g_ws_bd_margin);
        result = increasing ? value + p : value - p;
    }
    const uint32_t from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    // Notes made here carry pc 0; k tells the direction, 2 increasing and 1 decreasing, and wc
    // holds the step's magnitude.
    if (!from_interp) psx_ws_backdrop_ring_note(0, increasing ? 2u : 1u, static_cast<int32_t>(mag), value, result, 0, 0, 0, 0, 0);
    return result;
}

int32_t psx_ws_backdrop_ring_json(char* buffer, size_t size) {
    const uint32_t seq = s_ring_seq;
    const uint32_t n = seq < 512 ? seq : 512;
    size_t len = 0;
    auto put = [&](int written) {
        if (written > 0) len += static_cast<size_t>(written);
    };
    // snprintf returns the length it wanted, so len can pass size; later calls then get a null
    // pointer and no room, and merely count.
    auto at = [&]() -> char* { return buffer && len < size ? buffer + len : nullptr; };
    auto room = [&]() -> size_t { return buffer && len < size ? size - len : 0; };
    put(std::snprintf(at(), room(), "\"seq\":%u,\"n\":%d,\"ents\":[", seq, static_cast<int>(n)));
    if (seq != 0) {
        for (uint32_t i = seq - n; i != seq; ++i) {
            // Testing size > 200 first keeps size - 200 from wrapping around for small buffers.
            if (!(size > 200 && len < size - 200)) break;
            const RingRecord& r = s_bd_ring[i & 511u];
            put(std::snprintf(at(), room(),
                              "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                              "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                              i == seq - n ? "" : ",", r.f, r.pc, static_cast<int>(r.k), static_cast<int>(r.wc),
                              static_cast<int>(static_cast<int16_t>(r.o & 0xFFFFu)),
                              static_cast<int>(static_cast<int16_t>(r.fin & 0xFFFFu)), static_cast<int>(r.ext),
                              static_cast<int>(r.cam), static_cast<int>(r.cnt), r.base, r.dl));
        }
    }
    put(std::snprintf(at(), room(), "]"));
    return static_cast<int32_t>(len);
}

}  // extern "C"
