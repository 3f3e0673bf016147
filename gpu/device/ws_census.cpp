// The widescreen primitive census: while switched on, one record per drawing
// command (where it came from, where it lands, whether it was tagged), kept
// in a ring of the last 2,097,152 and written out as CSV by frame range. A
// tool reads it to find a game's HUD, backdrop and world packets.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/bus/memory.h"
#include "geometry/widescreen.h"
#include "gpu/device/gpu_state.h"
#include "gpu/gpu_device.h"
#include "gpu/ws_census.h"

extern "C" {
extern uint64_t s_frame_count __attribute__((weak));
}

namespace gpu_dev {

bool g_ws_census_on = false;

namespace {

struct CensusRecord {
    uint32_t frame;
    uint32_t src;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t xmin, xmax;
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(CensusRecord) == 24, "census records are 24 bytes");

constexpr uint64_t kCensusCap = 2097152;  // a power of two
static_assert((kCensusCap & (kCensusCap - 1)) == 0);
// Where the census reads the camera: the first two halfwords of the
// scratchpad, where games commonly keep their camera x and y.
constexpr uint32_t kCamX = 0x1F800000u, kCamY = 0x1F800002u;

struct Census {
    std::unique_ptr<CensusRecord[]> ring;
    uint64_t count = 0;
};
Census c;

int16_t s16(int32_t v) { return static_cast<int16_t>(v); }

}  // namespace

void diag_census_note(uint32_t op) {
    const GpuState& s = g_gpu;
    CensusRecord& r = c.ring[c.count & (kCensusCap - 1)];
    int32_t x = 0, y = 0, xmin = 0, xmax = 0;
    parse_vertex(s.gp0_cmd_buf[1], &x, &y);
    prim_sx_extent(op, &xmin, &xmax);
    r.frame = &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0u;
    r.src = s.gp0_cmd_source_addr == 0x1F801810u ? 0xFFFFFFFFu : s.gp0_cmd_source_addr;  // the port: no packet
    r.cam_x = static_cast<int16_t>(psx_read_half_raw(kCamX));
    r.cam_y = static_cast<int16_t>(psx_read_half_raw(kCamY));
    r.x = s16(x);
    r.y = s16(y);
    r.xmin = s16(xmin);
    r.xmax = s16(xmax);
    r.base_x = s16(s.draw_area_left);
    r.opcode = static_cast<uint8_t>(op);
    r.tagged = psx_ws_prim_is_tagged() ? 1 : 0;
    ++c.count;
}

}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

void gpu_ws_census_set(int on) {
    if (on && !c.ring) {
        // 48 MiB, only once somebody asks for it; without it the census
        // stays off.
        c.ring.reset(new (std::nothrow) CensusRecord[kCensusCap]);
        if (!c.ring) {
            std::fprintf(stderr, "fennrel: widescreen census: no memory for its ring; it stays off\n");
            g_ws_census_on = false;
            return;
        }
    }
    g_ws_census_on = on != 0;
}

int gpu_ws_census_enabled(void) { return g_ws_census_on ? 1 : 0; }

uint64_t gpu_ws_census_seq(void) { return c.count; }

uint32_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
    if (!c.ring) return 0;
    if (!path || !*path) return 0xFFFFFFFFu;
    // Written beside the target and renamed over it, so that a reader never
    // sees half a file.
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 0xFFFFFFFFu;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t held = c.count < kCensusCap ? c.count : kCensusCap;
    uint32_t rows = 0;
    for (uint64_t i = c.count - held; i < c.count; ++i) {
        const CensusRecord& r = c.ring[i & (kCensusCap - 1)];
        if (r.frame < first || r.frame > last) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src, r.cam_x, r.cam_y, r.x, r.y,
                     r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        ++rows;
    }
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return 0xFFFFFFFFu;
    }
    return rows;
}

}  // extern "C"
