// Internal resolution and supersampling, display aspect, the first window
// size and the software picture's destination rectangle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/host_option_values.h"
#include "config/ir_presets.h"
#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"
#include "host/run_setup.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"

namespace {

TEST(VideoSettings, SupersampleParsing) {
    struct Case {
        const char* text;
        int32_t milli;
    } cases[] = {{"1.5", 1500}, {"2.25x", 2250}, {"4", 4000},     {"4X", 4000}, {"1", 1000},  {"1.0005", 1000},
                 {"0.5", 0},    {"5", 0},        {"4.001", 0},    {"", 0},      {"x", 0},     {"1.5xx", 0},
                 {"1.", 1000},  {"1000", 0},     {"-1.5", 0},     {"1.5 ", 0},  {".5", 0},    {"2.9999", 2999}};
    for (const Case& c : cases) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
    EXPECT_EQ(psx_ss_parse_milli(nullptr), 0);
}

TEST(VideoSettings, InternalResolutionParsingAndLabels) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"NATIVE", true, 1}, {"8640", true, 8640}, {"8641", false, 0}, {"1", false, 0},
                 {"12a", false, 0},   {"1080p", true, 1080}, {"4K", true, 2160}, {"Auto", true, -2},
                 {"12x", true, -112}, {"display", true, -1}};
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(psx_ir_parse(c.text, &v), c.ok ? 1 : 0) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_STREQ(psx_ir_label_for(-101), "1x (Native)");
    EXPECT_STREQ(psx_ir_label_for(2160), "4K");
    EXPECT_EQ(psx_ir_label_for(1234), nullptr);
}

TEST(VideoSettings, ResolvedInternalScale) {
    struct Case {
        int32_t request, ref, display, max, ss, cap, scale;
    } cases[] = {
        {1080, 240, 0, 32, 1000, 0, 5},    // ceil(1080 / 240)
        {1080, 240, 0, 32, 1500, 0, 7},    // ceil(1620 / 240)
        {-1, 240, 2160, 32, 1000, 1440, 6},  // min(9, ceil(1440 / 240))
        {-2, 240, 2160, 32, 1000, 0, 9},   // auto counts as match display
        {-112, 240, 0, 4, 1000, 0, 4},     // 12x without OpenGL
        {-112, 240, 0, 32, 4000, 0, 12},   // multiples are not supersampled
        {1, 240, 2160, 32, 2000, 0, 1},    // native
        {240, 240, 0, 32, 1000, 0, 1},     // not above the reference
        {241, 0, 0, 32, 1000, 0, 2},       // reference 240 when not positive
        {8640, 240, 0, 32, 4000, 0, 32},   // 34,560 lines, capped at the maximum scale
        {-1, 240, 1080, 32, 1000, 200, 1}, // a cap at or below the reference
        {0, 240, 1080, 32, 1000, 0, 1},    // no request
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss_cap(c.request, c.ref, c.display, c.max, c.ss, c.cap), c.scale)
            << c.request << " ss " << c.ss << " cap " << c.cap;
}

// The player's display-match ceiling and the display height at which
// supersampling stops reach the scale the session draws at.
TEST(VideoSettings, PlayersCeilingAndSupersampleHeightReachTheSessionScale) {
    const HostOptionValues kept_values = host_option_values;
    const PsxVideoSession kept_session = *psx_video_session();
    struct Case {
        int ceiling, ss_off_at;
        int32_t request, ss, display, scale;
    } cases[] = {
        {0, 0, -1, 2000, 1080, 9},     // 2,160 supersampled lines
        {0, 1000, -1, 2000, 1080, 5},  // a 1,080-line display takes no supersampling
        {0, 1200, -1, 2000, 1080, 9},  // a smaller display than the height keeps it
        {720, 0, -1, 1000, 2160, 3},   // the match is capped at 720 lines
        {720, 0, 1080, 1000, 2160, 5}, // a fixed line count is not the match
        {0, 1000, 1080, 2000, 1080, 5},
    };
    for (const Case& c : cases) {
        host_option_values.display_match_ceiling = c.ceiling;
        host_option_values.supersample_off_height = c.ss_off_at;
        host_video_session_resolution(c.request, c.ss);
        EXPECT_EQ(host_video_internal_scale_request(c.display, 32), c.scale)
            << "ceiling " << c.ceiling << " off at " << c.ss_off_at << " request " << c.request;
    }
    host_option_values = kept_values;
    *psx_video_session() = kept_session;
}

TEST(VideoSettings, FixedAspectAcceptance) {
    struct Case {
        uint32_t num, den;
        int32_t accepted;
    } cases[] = {{3, 2, 1}, {4, 3, 1}, {16, 9, 1}, {5, 4, 0}, {100, 9, 0}, {0, 3, 0}, {4, 0, 0}, {99, 99, 0}};
    for (const Case& c : cases) {
        PsxVideoSession* v = psx_video_session();
        v->aspect_num = 4, v->aspect_den = 3;
        EXPECT_EQ(psx_debug_display_aspect(c.num, c.den, 0), c.accepted) << c.num << ":" << c.den;
        if (c.accepted) {
            EXPECT_EQ(v->aspect_num, int32_t(c.num));
            EXPECT_EQ(v->aspect_den, int32_t(c.den));
            EXPECT_EQ(v->adaptive_aspect, 0);
        } else {
            EXPECT_EQ(v->aspect_num, 4);
        }
    }
}

// The player's aspect_ratio reaches the session: the window's first shape
// and the logical area the picture is fitted in follow it; a value the
// settings readers would refuse leaves 4:3.
TEST(VideoSettings, RunAspectFromTheSettings) {
    struct Case {
        int32_t num, den, kept_num, kept_den, logical_width;
    } cases[] = {{16, 9, 16, 9, 853}, {21, 9, 21, 9, 1120}, {32, 9, 32, 9, 1706}, {16, 10, 16, 10, 768},
                 {4, 3, 4, 3, 640},   {33, 9, 4, 3, 640},   {1, 1, 4, 3, 640},    {0, 0, 4, 3, 640},
                 {-16, -9, 4, 3, 640}};
    PsxVideoSession* v = psx_video_session();
    const int32_t scale = v->internal_scale;
    v->internal_scale = 1;
    for (const Case& c : cases) {
        int32_t num = 0, den = 0;
        v->adaptive_aspect = 1;
        host_video_set_run_aspect(c.num, c.den, &num, &den);
        EXPECT_EQ(num, c.kept_num) << c.num << ":" << c.den;
        EXPECT_EQ(den, c.kept_den) << c.num << ":" << c.den;
        EXPECT_EQ(v->aspect_num, c.kept_num);
        EXPECT_EQ(v->aspect_den, c.kept_den);
        EXPECT_EQ(v->adaptive_aspect, 0);
        EXPECT_EQ(v->logical_width, c.logical_width) << c.num << ":" << c.den;
        int32_t w = 1280, h = 0;
        clamp_window_aspect_in(&w, &h, num, den, 0, 0);
        EXPECT_EQ(h, 1280 * c.kept_den / c.kept_num);
    }
    host_video_set_run_aspect(4, 3, nullptr, nullptr);
    v->internal_scale = scale;
}

// The run's projection scale reaches the GTE with the projection refresh:
// H = 200h over SZ3 = 400h projects at 0.5 (8000h in 16.16) at scale 1; a
// scale of 2 halves the plane (a wider view), 0.5 doubles it, and a scale
// not above 0 keeps the console's.
TEST(VideoSettings, ProjectionScaleReachesTheGte) {
    struct Case {
        double scale;
        uint32_t q;
    } cases[] = {{1.0, 0x8000}, {2.0, 0x4000}, {0.5, 0x10000}, {0.0, 0x8000}, {-1.0, 0x8000}};
    for (const Case& c : cases) {
        host_video_set_projection_scale(c.scale);
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        for (uint32_t r : {0u, 2u, 4u}) gte_write_ctrl(&cpu, r, 0x1000);  // identity rotation
        gte_write_ctrl(&cpu, 26, 0x200);                                   // H
        gte_write_ctrl(&cpu, 27, 1);                                       // DQA: MAC0 holds the quotient
        gte_write_data(&cpu, 1, 0x400);                                    // VZ0
        psx_hle_gte_execute(&cpu, 0x01 | (1u << 19));                      // RTPS, sf
        EXPECT_EQ(cpu.gte_data[24], c.q) << c.scale;
    }
    host_video_set_projection_scale(1.0);
}

TEST(VideoSettings, AdaptiveAspectFollowsTheWindow) {
    struct Case {
        int32_t w, h, num, den;
    } cases[] = {{1000, 750, 4, 3},  {1001, 750, 4, 3} /* the one-pixel slack */, {1002, 750, 167, 125},
                 {1920, 1080, 16, 9}, {2560, 1080, 16, 9} /* the maximum */,     {1600, 1080, 40, 27},
                 {640, 1000, 4, 3}};
    for (const Case& c : cases) {
        int32_t num = 0, den = 0;
        adaptive_display_aspect(c.w, c.h, 16, 9, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
}

TEST(VideoSettings, FirstWindowSize) {
    struct Case {
        int32_t w, num, den, uw, uh, out_w, out_h;
    } cases[] = {
        {0, 4, 3, 1920, 1040, 640, 480},     // k = 2
        {0, 4, 3, 2560, 1400, 960, 720},     // k = 3
        {500, 4, 3, 1920, 1040, 640, 480},   // at least 640
        {3000, 4, 3, 1920, 1040, 1386, 1039},  // wider than the screen, then too tall
        {0, 16, 9, 1920, 1040, 853, 479},    // 16 * 2 * 240 / 9
        {0, 4, 3, 0, 0, 640, 480},           // no bounds known
        {0, 16, 9, 0, 0, 853, 479},
        {700, 4, 3, 0, 0, 700, 525},
        {0, 4, 3, 600, 400, 533, 399},       // a tiny screen
    };
    for (const Case& c : cases) {
        int32_t w = c.w, h = 0;
        clamp_window_aspect_in(&w, &h, c.num, c.den, c.uw, c.uh);
        EXPECT_EQ(w, c.out_w) << c.w << " on " << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.out_h) << c.w << " on " << c.uw << "x" << c.uh;
    }
}

TEST(VideoSettings, PictureDestination) {
    struct Case {
        int32_t lines, scale, logical;
        bool stretched, interlaced;
        PsxRect dst;
        int32_t width = 320, full_width = 320;  // the picture's pixels, those of the usual horizontal range
    } cases[] = {
        {224, 1, 640, true, false, {0, 0, 640, 480}},    // 224 lines and more fill the height
        {240, 1, 640, true, false, {0, 0, 640, 480}},
        {256, 1, 640, true, false, {0, 0, 640, 480}},    // PAL
        {480, 1, 640, true, true, {0, 0, 640, 480}},
        {224, 2, 1280, true, false, {0, 0, 1280, 960}},
        {223, 1, 640, true, false, {0, 17, 640, 446}},   // shorter: in proportion against 240 lines
        {120, 1, 640, true, false, {0, 120, 640, 240}},
        {120, 2, 1280, true, false, {0, 240, 1280, 480}},
        {120, 1, 853, true, false, {106, 120, 640, 240}},  // centred in a wide logical area
        {120, 1, 853, false, false, {0, 0, 853, 480}},    // wide pictures fill it
        {1, 1, 640, true, false, {0, 239, 640, 2}},
        // Interlaced, the lines count both fields: the share is a field's.
        {448, 1, 640, true, true, {0, 0, 640, 480}},
        {446, 1, 640, true, true, {0, 17, 640, 446}},
        {400, 1, 640, true, true, {0, 40, 640, 400}},
        {240, 1, 640, true, true, {0, 120, 640, 240}},
        {240, 2, 1280, true, true, {0, 240, 1280, 480}},
        // A narrower horizontal range takes its share of the width, centred;
        // the usual one or a wider one fills it, and a wide picture fills
        // the logical area whatever its range.
        {240, 1, 640, true, false, {68, 0, 504, 480}, 252, 320},
        {240, 2, 1280, true, false, {136, 0, 1008, 960}, 252, 320},
        {120, 1, 853, true, false, {174, 120, 504, 240}, 252, 320},
        {240, 1, 640, true, false, {0, 0, 640, 480}, 336, 320},
        {240, 1, 640, true, false, {0, 0, 640, 480}, 640, 640},
        {240, 1, 853, false, false, {0, 0, 853, 480}, 252, 320},
    };
    for (const Case& c : cases) {
        const PsxRect d =
            sw_present_destination(c.lines, c.scale, c.logical, c.stretched, c.interlaced, c.width, c.full_width);
        const std::string what = std::to_string(c.width) + " of " + std::to_string(c.full_width) + " pixels, " +
                                 std::to_string(c.lines) + (c.interlaced ? " interlaced" : "") + " lines";
        EXPECT_EQ(d.x, c.dst.x) << what;
        EXPECT_EQ(d.y, c.dst.y) << what;
        EXPECT_EQ(d.w, c.dst.w) << what;
        EXPECT_EQ(d.h, c.dst.h) << what;
    }
}

}  // namespace
