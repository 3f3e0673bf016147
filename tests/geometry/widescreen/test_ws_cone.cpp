// Aspect cones and angles: the widened angle, the cone test's refusals
// (behind the camera, a vertical forward vector, no threshold), the
// per-object hysteresis and its eviction, and the queue guard.
#include <cmath>

#include "ws_fixture.h"

namespace {

using namespace ws_test;

constexpr uint32_t kForward = 0x80030000u;  // forward vector: x, z, y (Q12)
constexpr uint32_t kSite = 0x80040000u;
constexpr uint32_t kSlt = 0x0109502Au;
constexpr uint32_t kCos45 = 724;  // cos 45 degrees in Q10

class WsCone : public WsTest {
protected:
    void forward(int16_t x, int16_t z, int16_t y) {
        psx_write_half(kForward, uint16_t(x));
        psx_write_half(kForward + 2, uint16_t(z));
        psx_write_half(kForward + 4, uint16_t(y));
    }
    void install(uint8_t guard = 0, const uint32_t* queue_addrs = nullptr, const int32_t* caps = nullptr,
                 const uint32_t* masks = nullptr, int32_t reserve = 0, int32_t hysteresis = 0) {
        const uint32_t a[] = {kSite}, w[] = {kSlt}, cosines[] = {kCos45};
        const uint8_t obj[] = {4}, x[] = {8}, z[] = {9}, y[] = {10}, guards[] = {guard};
        gpu_ws_set_aspect_cone(a, w, cosines, obj, x, z, y, guards, 1, kForward, nullptr, 0, hysteresis, reserve,
                               queue_addrs, caps, masks);
    }
};

TEST_F(WsCone, AngleWidening) {
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604u);
    EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0u);
    EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023u);
    EXPECT_EQ(psx_ws_widen_angle_q12(uint32_t(-5), 53), 1023u);  // a negative immediate
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512u);
    // Through an angle site: 4:3 leaves it, 16:9 native wide widens it.
    const uint32_t a[] = {0x80040100u}, w[] = {0x24080200u};  // ADDIU t0, zero, 512
    gpu_ws_set_angle_sites(a, w, 1);
    uint32_t out = 0;
    ASSERT_EQ(psx_ws_angle_site(a[0], w[0], &out), 1);
    EXPECT_EQ(out, 512u);
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    ASSERT_EQ(psx_ws_angle_site(a[0], w[0], &out), 1);
    EXPECT_EQ(out, 604u);
    uint64_t calls = 0, identity = 0;
    uint32_t max_vanilla = 0, max_widened = 0;
    gpu_ws_angle_stats(&calls, &identity, &max_vanilla, &max_widened);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(identity, 1u);
    EXPECT_EQ(max_vanilla, 512u);
    EXPECT_EQ(max_widened, 604u);
}

TEST_F(WsCone, ConeTestRefusals) {
    // Forward along +z; an object 1000 ahead and 1100 to the side lies
    // outside the 45-degree cone, inside it widened by 53/160.
    EXPECT_EQ(psx_ws_aspect_cone_contains(1100, 1000, 0, 0, 4096, 0, kCos45, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(1100, 1000, 0, 0, 4096, 0, kCos45, 53), 1);
    // Behind the camera.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, kCos45, 53), 0);
    // A vertical forward vector.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 0, 1000, 0, 0, 4096, kCos45, 53), 0);
    // No threshold, a negative margin.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, 53), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, kCos45, -1), 0);
    // Too far up or down fails whatever the widening.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 1100, 0, 4096, 0, kCos45, 53), 0);
}

TEST_F(WsCone, SiteResultsAndCounters) {
    install();
    forward(0, 4096, 0);
    uint32_t regs[32] = {};
    regs[4] = 0x80031000u;  // the object
    regs[8] = 1100;
    regs[9] = 1000;
    uint32_t out = 7;
    // 4:3: the game's own result.
    ASSERT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlt + 1, 1, &out), 0);  // other code at the site
    EXPECT_EQ(psx_ws_aspect_cone_site(regs, kSite, 0, 1, nullptr), 1);      // address alone
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    ASSERT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 0u);  // kept in the widened cone
    // Behind the camera: culled.
    regs[9] = uint32_t(-1000);
    ASSERT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 1u);
    // Pointing the camera straight up culls everything the game culled.
    forward(0, 0, 4096);
    regs[9] = 1000;
    ASSERT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 1u);
    PsxWsAspectConeSiteDebug dbg{};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &dbg), 1);
    EXPECT_EQ(dbg.address, (kSite & 0x1FFFFFFFu) | 0x80000000u);
    EXPECT_EQ(dbg.counters[0], 4u);  // calls
    EXPECT_EQ(dbg.counters[1], 1u);  // identity_43
    EXPECT_EQ(dbg.counters[3], 1u);  // visible_keep (the guard is 0: inner = m320)
    EXPECT_EQ(dbg.counters[6], 2u);  // outside_reject
}

TEST_F(WsCone, QueueGuardAndHysteresis) {
    const uint32_t queue_addrs[3] = {0x80032000u, 0, 0};
    const int32_t caps[3] = {10, 0, 0};
    const uint32_t masks[3] = {1u << 3, 0, 0};
    install(1, queue_addrs, caps, masks, 2, 40);
    gpu_ws_set_cull_guard_pixels(30);  // the outer 30 pixels are a guard band
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    forward(0, 4096, 0);
    const uint32_t object = 0x80031000u;
    psx_write_byte(object, 3);  // type 3: queue 0
    psx_write_half(queue_addrs[0], 8);  // 8 of 10 with 2 reserved: full
    // The guard widens the margin to 53 + 30 = 83 and the cone's inner part
    // to 53. In the band between them: a guard keep unless the queue is full.
    ASSERT_EQ(psx_ws_x_margin_320(), 83);
    const int32_t ox = 1400, oz = 1000;
    ASSERT_EQ(psx_ws_aspect_cone_contains(ox, oz, 0, 0, 4096, 0, kCos45, 83), 1);
    ASSERT_EQ(psx_ws_aspect_cone_contains(ox, oz, 0, 0, 4096, 0, kCos45, 53), 0);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, object, ox, oz, 0), 1u);  // queue_reject
    psx_write_half(queue_addrs[0], 7);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, object, ox, oz, 0), 0u);  // guard keep
    // Once inside, the hysteresis margin (40) keeps it a little beyond.
    const int32_t far_x = 1600;
    ASSERT_EQ(psx_ws_aspect_cone_contains(far_x, oz, 0, 0, 4096, 0, kCos45, 83), 0);
    ASSERT_EQ(psx_ws_aspect_cone_contains(far_x, oz, 0, 0, 4096, 0, kCos45, 123), 1);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, object, far_x, oz, 0), 0u);  // hysteresis keep
    // Another object at the same spot was never inside: culled.
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, 0x80031100u, far_x, oz, 0), 1u);
    uint64_t counters[8] = {};
    gpu_ws_aspect_cone_stats(counters, nullptr);
    EXPECT_EQ(counters[7], 1u);  // queue_reject
    EXPECT_EQ(counters[4], 1u);  // guard_keep
    EXPECT_EQ(counters[5], 1u);  // hysteresis_keep
    EXPECT_EQ(counters[6], 1u);  // outside_reject
}

TEST_F(WsCone, NinthLiveObjectEvictsTheLeastRecentlySeen) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    forward(0, 4096, 0);
    // Nine live objects that hash to one slot: object >> 2 differs by
    // multiples of 512 (433 * 512 keeps the low nine bits). With a large
    // hysteresis, an object remembered inside stays kept just beyond the
    // widened cone; a forgotten one is culled there.
    auto obj = [](uint32_t i) { return 0x80100000u + (i << 11); };
    install(0, nullptr, nullptr, nullptr, 0, 200);  // hysteresis 200 pixels
    for (uint32_t i = 0; i < 8; ++i) psx_ws_aspect_cone_result(kSite, 0, obj(i), 0, 1000, 0);
    next_frame();
    psx_ws_aspect_cone_result(kSite, 0, obj(8), 0, 1000, 0);  // evicts obj(0), the oldest
    const int32_t beyond = 1350;  // outside m320, inside m320 + h320
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, obj(1), beyond, 1000, 0), 0u);  // remembered inside
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, obj(0), beyond, 1000, 0), 1u);  // forgotten
}

}  // namespace
