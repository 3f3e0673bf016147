// Aspect cones and angles: games that cull in world space against a view
// cone around the camera's forward vector, or clip with a view half-angle
// held as an immediate, get a cone and an angle widened by the margin (in
// 320-pixel units): the horizontal tangent grows by (m320 + 160) / 160.
#include <cmath>
#include <cstring>

#include "geometry/widescreen/ws_sites.h"
#include "geometry/widescreen/ws_state.h"

using namespace ws;

namespace {

// Each call at a known site counts kCalls and then exactly one of the other outcomes, so kCalls
// equals the sum of the rest. gpu_ws_aspect_cone_stats copies the array out raw, which makes the
// order and the total of eight part of its interface.
enum Counter { kCalls, kIdentity43, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject,
               kQueueReject, kCounters };

struct ConeSite {
    uint32_t address;
    uint32_t expected;
    uint32_t cosine;
    uint8_t object_reg, x_reg, z_reg, y_reg;
    uint8_t queue_guard;
    uint64_t counters[kCounters];
};

struct ConeConfig {
    uint32_t forward_addr = 0;
    // The order is x, z, y, not x, y, z: element 1 is read into fz and element 2 into fy.
    int32_t forward_offsets[3] = {0, 2, 4};
    int32_t object_type_offset = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {};
    int32_t queue_capacities[3] = {};
    uint32_t queue_type_masks[3] = {};
};

// Remembers, per site and object, whether the last decision kept the object. An object of 0 marks
// a free entry, so zero-filling the table empties it.
struct ObjectEntry {
    uint32_t site;
    uint32_t object;
    int32_t last_frame;
    uint8_t inside;
};

ConeSite s_sites[256];
int32_t s_site_n = 0;
ConeConfig s_cfg;
ObjectEntry s_objects[512];
bool s_active = false;
uint64_t s_counters[kCounters] = {};
uint32_t s_queue_high[3] = {};

uint64_t s_angle_calls = 0, s_angle_identity = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;

void count(ConeSite& s, Counter c) {
    ++s.counters[c];
    ++s_counters[c];
}

// Finds or creates the entry in a window of eight slots that wraps at 512. It cannot fail: without
// a match it takes the first free or stale slot, and otherwise evicts the entry with the lowest
// last_frame. The whole window is searched before a slot is claimed, so a match lying behind a
// free slot is not duplicated.
ObjectEntry& object_entry(uint32_t site, uint32_t object, uint32_t now) {
    const uint32_t slot = (((object >> 2) * 433u) ^ ((site >> 2) * 119u)) & 511u;
    ObjectEntry* taken = nullptr;
    ObjectEntry* oldest = nullptr;
    for (uint32_t k = 0; k < 8; ++k) {
        ObjectEntry& e = s_objects[(slot + k) & 511u];
        if (e.object != 0 && e.site == site && e.object == object) {
            e.last_frame = static_cast<int32_t>(now);
            return e;
        }
        // Unsigned subtraction also makes an entry stamped later than now stale, because the
        // difference wraps to a huge value.
        const bool stale = now - static_cast<uint32_t>(e.last_frame) > 120u;
        if (!taken && (e.object == 0 || stale)) taken = &e;
        if (!oldest || e.last_frame < oldest->last_frame) oldest = &e;
    }
    ObjectEntry& e = taken ? *taken : *oldest;
    // A new entry starts outside, so hysteresis helps only an object that was kept before.
    e = {site, object, static_cast<int32_t>(now), 0};
    return e;
}

int16_t guest_s16(uint32_t address) { return static_cast<int16_t>(read_guest_half(address)); }

}  // namespace

namespace ws {
int32_t cone_site_count() { return s_site_n; }
// Appends without clearing out. The addresses are the masked ones, without segment bits.
void append_cone_sites(std::vector<uint32_t>& out) {
    for (int32_t i = 0; i < s_site_n; ++i) out.push_back(s_sites[i].address);
}
void reset_angle_stats() {
    s_angle_calls = s_angle_identity = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
}
}  // namespace ws

extern "C" {

// Replaces the whole site table and restarts the counters, queue marks and remembered objects. A
// null address list installs no sites, and entries past 256 are dropped. The hooks are refreshed
// last, when the new table is complete.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosines,
                            const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs,
                            const uint8_t* y_regs, const uint8_t* queue_guards, int32_t count, uint32_t forward_addr,
                            const int32_t* forward_offsets, int32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
    if (count < 0 || !addresses) count = 0;
    if (count > 256) count = 256;
    std::memset(s_sites, 0, sizeof s_sites);
    for (int32_t i = 0; i < count; ++i) {
        ConeSite& s = s_sites[i];
        // Dropping the top three bits makes the cached and uncached mirrors compare equal:
        // 0x80012340 and 0xA0012340 both become 0x00012340. Lookups mask the pc the same way.
        s.address = addresses[i] & 0x1FFFFFFFu;
        s.expected = expected ? expected[i] : 0;
        s.cosine = cosines ? cosines[i] : 0;
        s.object_reg = object_regs ? (object_regs[i] & 0x1F) : 0;
        s.x_reg = x_regs ? (x_regs[i] & 0x1F) : 0;
        s.z_reg = z_regs ? (z_regs[i] & 0x1F) : 0;
        s.y_reg = y_regs ? (y_regs[i] & 0x1F) : 0;
        // Unlike the other optional arrays, a missing one here means on: every site then gets the
        // queue guard.
        s.queue_guard = queue_guards ? (queue_guards[i] != 0) : 1;
    }
    s_site_n = count;
    s_cfg = ConeConfig{};
    s_cfg.forward_addr = forward_addr;
    if (forward_offsets)
        for (int k = 0; k < 3; ++k) s_cfg.forward_offsets[k] = forward_offsets[k];
    s_cfg.object_type_offset = object_type_offset;
    s_cfg.hysteresis_pixels = hysteresis_pixels;
    s_cfg.queue_reserve = queue_reserve;
    for (int k = 0; k < 3; ++k) {
        s_cfg.queue_count_addrs[k] = queue_count_addrs ? queue_count_addrs[k] : 0;
        s_cfg.queue_capacities[k] = queue_capacities ? queue_capacities[k] : 0;
        s_cfg.queue_type_masks[k] = queue_type_masks ? queue_type_masks[k] : 0;
    }
    std::memset(s_objects, 0, sizeof s_objects);
    s_active = false;
    std::memset(s_counters, 0, sizeof s_counters);
    std::memset(s_queue_high, 0, sizeof s_queue_high);
    refresh_interp_hooks();
}

// Tests height and sideways distance separately against the depth d along the forward vector,
// which is scaled so that 4096 is 1.0. Only the sideways limit grows with the margin. With cosine
// 512 (0.5) the tangent k is 1.732, so at depth 1000 the limits are 1732 vertically and, for
// margin 53, 1732 * 213 / 160 = 2306 sideways.
int psx_ws_aspect_cone_contains(int32_t ox, int32_t oz, int32_t oy, int32_t fx, int32_t fz, int32_t fy,
                                uint32_t cosine_q10, int32_t margin320) {
    // A cosine of 0 would divide by zero below, and 1024 would give a cone of no width.
    if (cosine_q10 < 1 || cosine_q10 > 1023 || margin320 < 0) return 0;
    const double FX = fx, FZ = fz, FY = fy, OX = ox, OZ = oz, OY = oy;
    const double h = std::hypot(FX, FZ);
    // A forward vector pointing straight up or down has no horizontal direction to measure
    // sideways from, and h is a divisor below.
    if (h < 1.0) return 0;
    const double d = (OX * FX + OZ * FZ + OY * FY) / 4096.0;
    if (d <= 0.0) return 0;
    const double c = cosine_q10 / 1024.0;
    const double k = std::sqrt((1.0 - c * c) / (c * c));
    const double v = (FY * (FX * OX + FZ * OZ) - h * h * OY) / (h * 4096.0);
    if (std::fabs(v) > d * k) return 0;
    const double l = (OX * FZ - OZ * FX) / h;
    return std::fabs(l) <= d * k * (margin320 + 160.0) / 160.0 ? 1 : 0;
}

// Returns 0 to keep the object and 1 to reject it, the same sense as orig. Widening can only turn
// a rejection into a keep; an orig of 0 is never overruled.
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t orig, uint32_t object, int32_t ox, int32_t oz, int32_t oy) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    ConeSite* site = nullptr;
    for (int32_t i = 0; i < s_site_n && !site; ++i)
        if (s_sites[i].address == p) site = &s_sites[i];
    if (!site) return orig;
    count(*site, kCalls);
    const int32_t m320 = psx_ws_x_margin_320();
    if (m320 <= 0) {
        count(*site, kIdentity43);
        // Remembered objects are wiped once on the change to a zero margin, so stale inside flags
        // cannot prolong visibility when widening resumes.
        if (s_active) {
            std::memset(s_objects, 0, sizeof s_objects);
            s_active = false;
        }
        return orig;
    }
    s_active = true;
    for (int k = 0; k < 3; ++k) {
        if (s_cfg.queue_count_addrs[k] == 0) continue;
        const uint32_t q = read_guest_half(s_cfg.queue_count_addrs[k]);
        if (q > s_queue_high[k]) s_queue_high[k] = q;
    }
    ObjectEntry& e = object_entry(p, object, now());
    if (orig == 0) {
        e.inside = 1;
        count(*site, kVanillaKeep);
        return 0;
    }
    const int32_t g320 = to_320(g_cfg.cull_guard_pixels);
    // The margin normally already includes the cull guard, so taking it off leaves the part that
    // shows. With a margin of 69 and a guard of 16, inner is 53.
    const int32_t inner = m320 > g320 ? m320 - g320 : 0;
    const int32_t fx = guest_s16(s_cfg.forward_addr + s_cfg.forward_offsets[0]);
    const int32_t fz = guest_s16(s_cfg.forward_addr + s_cfg.forward_offsets[1]);
    const int32_t fy = guest_s16(s_cfg.forward_addr + s_cfg.forward_offsets[2]);
    // An object inside the visible cone is kept before the queue guard is reached, however full
    // its queue is.
    if (psx_ws_aspect_cone_contains(ox, oz, oy, fx, fz, fy, site->cosine, inner)) {
        e.inside = 1;
        count(*site, kVisibleKeep);
        return 0;
    }
    Counter keep_kind = kGuardKeep;
    if (!psx_ws_aspect_cone_contains(ox, oz, oy, fx, fz, fy, site->cosine, m320)) {
        if (!e.inside) {
            count(*site, kOutsideReject);
            return 1;
        }
        // An object kept last time gets extra room, so one hovering at the edge does not flicker
        // in and out.
        const int32_t h320 = to_320(s_cfg.hysteresis_pixels);
        if (!psx_ws_aspect_cone_contains(ox, oz, oy, fx, fz, fy, site->cosine, m320 + h320)) {
            e.inside = 0;
            count(*site, kOutsideReject);
            return 1;
        }
        keep_kind = kHysteresisKeep;
    }
    // The queue guard: keep an object only while its queue has room.
    bool keep = true;
    if (site->queue_guard) {
        if (object == 0) {
            keep = false;
        } else {
            const uint32_t type = read_guest_byte(object + static_cast<uint32_t>(s_cfg.object_type_offset));
            // The masks have 32 bits, so a type above 31 belongs to no queue and is kept.
            if (type <= 31) {
                const uint32_t bit = 1u << type;
                for (int k = 0; k < 3; ++k) {
                    if (!(s_cfg.queue_type_masks[k] & bit)) continue;
                    // A queue without a capacity or count address sets no limit. Either way the
                    // first queue whose mask holds the type decides, and later ones are not looked
                    // at.
                    if (s_cfg.queue_capacities[k] != 0 && s_cfg.queue_count_addrs[k] != 0) {
                        const int64_t q = read_guest_half(s_cfg.queue_count_addrs[k]);
                        const int64_t cap = s_cfg.queue_capacities[k], reserve = s_cfg.queue_reserve;
                        const int64_t limit = cap > reserve ? cap - reserve : 0;
                        // With capacity 64 and reserve 8 the limit is 56: a count of 55 still
                        // keeps the object, while 56 rejects it and leaves the reserve for others.
                        keep = limit > q;
                    }
                    break;
                }
            }
        }
    }
    if (keep) {
        e.inside = 1;
        count(*site, keep_kind);
        return 0;
    }
    // Forgetting the object means it must come back within the plain margin, without the
    // hysteresis allowance, to be kept again.
    e.inside = 0;
    count(*site, kQueueReject);
    return 1;
}

// Returns 1 when pc is a cone site. With out or regs null it is a mere probe: nothing is evaluated
// and no counter moves.
int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t orig, uint32_t* out) {
    if (s_site_n == 0) return 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_site_n; ++i) {
        const ConeSite& s = s_sites[i];
        // An insn of 0 skips the opcode check and matches on address alone.
        if (s.address != p || (insn != 0 && s.expected != insn)) continue;
        if (out && regs)
            *out = psx_ws_aspect_cone_result(pc, orig, regs[s.object_reg], static_cast<int16_t>(regs[s.x_reg]),
                                             static_cast<int16_t>(regs[s.z_reg]), static_cast<int16_t>(regs[s.y_reg]));
        return 1;
    }
    return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, PsxWsAspectConeSiteDebug* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_site_n; ++i) {
        if (s_sites[i].address != p) continue;
        if (!out) return 0;
        out->address = p | 0x80000000u;
        out->pad = 0;
        std::memcpy(out->counters, s_sites[i].counters, sizeof out->counters);
        return 1;
    }
    return 0;
}

void gpu_ws_aspect_cone_stats(uint64_t counters[8], uint32_t queue_highwater[3]) {
    if (counters) std::memcpy(counters, s_counters, sizeof s_counters);
    if (queue_highwater) std::memcpy(queue_highwater, s_queue_high, sizeof s_queue_high);
}

// Widens a half-angle in units of 4096 per turn by scaling its tangent. For a = 512 (45 degrees)
// and m = 53 the tangent grows from 1 to 1.33125, giving 604. The result stays within 1 to 1023,
// just short of the quarter turn at 1024 where the tangent has no finite value.
uint32_t psx_ws_widen_angle_q12(uint32_t a, int32_t m) {
    if (m < 1 || a == 0) return a;
    if (a > 1023) return 1023;
    const double two_pi = 2.0 * M_PI;
    const double r = std::atan(std::tan(a * two_pi / 4096.0) * (m + 160.0) / 160.0) * 4096.0 / two_pi;
    double rounded = std::round(r);  // halves away from zero
    if (rounded < 1) rounded = 1;
    if (rounded > 1023) rounded = 1023;
    return static_cast<uint32_t>(rounded);
}

uint32_t psx_ws_angle_widen(uint32_t a) {
    ++s_angle_calls;
    const int32_t m320 = psx_ws_x_margin_320();
    if (m320 <= 0) {
        ++s_angle_identity;
        return a;
    }
    const uint32_t r = psx_ws_widen_angle_q12(a, m320);
    if (a > s_angle_max_vanilla) s_angle_max_vanilla = a;
    if (r > s_angle_max_widened) s_angle_max_widened = r;
    return r;
}

// Needs both address and instruction word to match, with no wildcard for 0. The angle is the
// immediate in the low 16 bits of insn, and a null out leaves the statistics untouched.
int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_angle_n; ++i) {
        if (g_angle[i].addr != p || g_angle[i].insn != insn) continue;
        if (out) *out = psx_ws_angle_widen(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn))));
        return 1;
    }
    return 0;
}

void gpu_ws_angle_stats(uint64_t* calls, uint64_t* identity_43, uint32_t* max_vanilla, uint32_t* max_widened) {
    if (calls) *calls = s_angle_calls;
    if (identity_43) *identity_43 = s_angle_identity;
    if (max_vanilla) *max_vanilla = s_angle_max_vanilla;
    if (max_widened) *max_widened = s_angle_max_widened;
}

}  // extern "C"
