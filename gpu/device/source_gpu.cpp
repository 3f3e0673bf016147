// The reference-timing GPU model: a 16-word FIFO in front of a command
// decoder, a draw budget that grows with guest time, and two NTSC rasters,
// one pacing service slices and frame returns, one following the drawing.
// Every failure ends the run with status 2: a comparison run that leaves the
// reference schedule is worth nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/dma/dma.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "gpu/source_gpu.h"

namespace {

// The whole model lives in this one object. header holds the schedule: the cycle served so far,
// the next GPU and DMA due points and the frame latch. state holds the FIFO, budget and drawing
// environment. service_raster keeps pace with header.service_cycle, while draw_raster moves only
// inside service() and may lag behind it. The ret_ members are a picture of all this as of the
// last frame return.
struct Model {
    bool enabled;
    SourceGpuRaster service_raster, draw_raster;
    SourceGpuServiceHeader header;
    SourceGpuServiceState state;
    // Frame-return copies.
    SourceGpuRaster ret_service_raster, ret_draw_raster;
    SourceGpuServiceHeader ret_header;
    SourceGpuServiceState ret_state;
    SourceGpuDispatchSink sink;
    bool first_polygon_reported;
    // One remembered branch outcome. It answers only for the same pc, and a later latch replaces
    // it.
    bool bltz_latched;
    uint32_t bltz_pc;
    int bltz_taken;
};

Model m{};

// Does not return, and callers count on that: the statements after a failed check run on the
// assumption that it held.
[[noreturn]] void fail(const char* reason, uint64_t cycle) {
    std::fprintf(stderr, "[source-gpu-service] %s at %llu\n", reason, static_cast<unsigned long long>(cycle));
    std::fflush(stderr);
    std::exit(2);
}

// Keeps the low 11 bits as a signed number: 0x3FF is 1023, 0x400 is -1024 and 0x7FF is -1. Higher
// bits drop out, so callers need not mask.
int32_t sext11(uint32_t v) { return static_cast<int32_t>(v << 21) >> 21; }

bool is_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F; }
bool is_line(uint32_t op) { return op >= 0x40 && op <= 0x5F; }
bool is_rect(uint32_t op) { return op >= 0x60 && op <= 0x7F; }
// These take effect without budget and cost none. E1h, E2h and E6h are absent on purpose of order:
// they wait their turn for the budget like drawing and pay 2 in process().
bool immediate_op(uint32_t op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E) || (op >= 0xE3 && op <= 0xE5); }
// Tested only on a word that opens a command; vertices, colours and image data may hold any value.
bool accepted_op(uint32_t op) {
    return op <= 0x1E || (op >= 0x20 && op <= 0x7F) || op == 0x80 || op == 0xA0 || op == 0xC0 ||
           (op >= 0xE1 && op <= 0xE6);
}
// Only the top digit of each half counts, so 55555555h matches and so does 50005000h.
bool terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

// Words per vertex beyond the first colour: position, plus texture coordinate, plus colour. 20h
// gives 1, 2Ch gives 2 and 3Ch gives 3.
uint32_t poly_vertex_words(uint32_t cmd) { return 1 + ((cmd >> 26) & 1) + ((cmd >> 28) & 1); }

// Full words of the command at FIFO index i (0 while it is still open).
// Polygons count their fourth vertex, polylines run to their terminator,
// A0h its data words.
uint32_t full_length_at(const SourceGpuServiceState& s, uint32_t i) {
    const uint32_t w = s.fifo[i], op = w >> 24;
    // source_gpu_command_length covers three vertices only, because a quad's halves are drawn
    // separately. Flat quad 28h: 4 + 1 = 5 words.
    if (is_polygon(op)) return source_gpu_command_length(w) + ((w >> 27) & 1) * poly_vertex_words(w);
    if (is_line(op) && (w & (1u << 27))) {
        const uint32_t step = (w & (1u << 28)) ? 2 : 1;
        // Start words, then vertices until a terminator in a vertex position.
        uint32_t n = source_gpu_command_length(w);
        for (;;) {
            const uint32_t at = i + n;
            if (at >= s.queued) return 0;
            // A flat polyline 48h, v0, v1, v2, terminator starts at n = 3, steps over v2 to n = 4,
            // finds the terminator there and answers 5. In a shaded one the step of 2 tests colour
            // positions and never the vertices between them.
            if (terminator(s.fifo[at])) return n + 1;
            if (at + step > s.queued) return 0;
            n += step;
        }
    }
    if (op == 0xA0) {
        if (i + 2 >= s.queued) return 0;
        const uint32_t size = s.fifo[i + 2];
        // A size field of 0 means the maximum: (0 - 1) & 0x3FF, plus 1, is 1024, and the height
        // gives 512 the same way. Two pixels share a word, so 3 x 3 takes 5 data words and 8 in
        // all.
        const uint64_t W = ((size - 1) & 0x3FFu) + 1, H = (((size >> 16) - 1) & 0x1FFu) + 1;
        return 3 + static_cast<uint32_t>((W * H + 1) / 2);
    }
    return source_gpu_command_length(w);
}

// True when the FIFO holds nothing but whole commands, an empty one included.
// source_gpu_runtime_gp0 uses this to tell whether the incoming word opens a command or continues
// one.
bool fifo_complete_only(const SourceGpuServiceState& s) {
    uint32_t i = 0;
    while (i < s.queued) {
        const uint32_t n = full_length_at(s, i);
        if (n == 0 || i + n > s.queued) return false;
        i += n;
    }
    return true;
}

// Takes at most what is queued and accepts a null out. The ranges overlap, hence memmove. The
// freed tail is zeroed, so words beyond queued do not carry old data into the saved state.
void pop(SourceGpuServiceState& s, uint32_t n, uint32_t* out) {
    n = std::min(n, s.queued);
    if (out) std::memcpy(out, s.fifo, n * 4);
    std::memmove(s.fifo, s.fifo + n, (s.queued - n) * 4);
    s.queued -= n;
    std::memset(s.fifo + s.queued, 0, (32 - s.queued) * 4);
}

// Records what was just started, for sink_record to hand on. Kind 1 is a whole command or polyline
// segment, 2 a quad's first triangle, 3 its second and 4 one image data word. There is a single
// slot, so each step of process() makes at most one record and the caller must deliver it before
// the next step.
void dispatch(SourceGpuServiceState& s, uint32_t kind, const uint32_t* words, uint32_t n) {
    s.dispatch_kind = kind;
    s.dispatch_count = std::min<uint32_t>(n, 12);
    std::memset(s.dispatch_words, 0, sizeof s.dispatch_words);
    std::memcpy(s.dispatch_words, words, s.dispatch_count * 4);
}

// Keeps the fields within the ranges that service_wire_check demands, such as 14 bits of texpage
// and offsets of -1024 to 1023. Opcodes without an entry change nothing, which lets process() pass
// any leftover command through here.
void apply_environment(SourceGpuServiceState& s, uint32_t w) {
    switch (w >> 24) {
    case 0xE1: s.texpage = w & 0x3FFFu; break;
    case 0xE2: s.texture_window = w & 0xFFFFFu; break;
    case 0xE3:
        s.clip_x0 = w & 0x3FFu;
        s.clip_y0 = (w >> 10) & 0x3FFu;
        break;
    case 0xE4:
        s.clip_x1 = w & 0x3FFu;
        s.clip_y1 = (w >> 10) & 0x3FFu;
        break;
    case 0xE5:
        s.offset_x = sext11(w);
        s.offset_y = sext11(w >> 11);
        break;
    case 0xE6: s.mask = w & 3u; break;
    default: break;
    }
}

// Rows are skipped only when display mode bits 2 and 5 are both set and draw mode bit 10 is clear.
bool interlace_skip(const SourceGpuServiceState& s) {
    return (s.display_mode & 0x24u) == 0x24u && !(s.texpage & (1u << 10));
}

// Two units per step along the longer axis: from (0,0) to (10,4) with base 18 the cost is 38. The
// drawing offset would cancel out in the differences and is not applied. A line too long in either
// axis costs just the base.
int32_t line_cost(uint32_t a, uint32_t b, int32_t base) {
    const int32_t dx = std::abs(sext11(b) - sext11(a)), dy = std::abs(sext11(b >> 16) - sext11(a >> 16));
    return dy < 512 && dx < 1024 ? 2 * std::max(dx, dy) + base : base;
}

// Rows first .. first + count - 1 left counted by the interlaced skip.
int64_t counted_rows(const SourceGpuServiceState& s, int64_t first, int64_t count) {
    if (count <= 0) return 0;
    if (!interlace_skip(s)) return count;
    int64_t n = 0;
    // Rows of the current field's parity are left out. For rows 10 to 14 with parity 0, only 11
    // and 13 count.
    for (int64_t r = first; r < first + count; ++r) n += static_cast<uint32_t>(r & 1) != (s.field_parity & 1);
    return n;
}

int64_t block_cost(const SourceGpuServiceState& s, const uint32_t* w) {
    const uint32_t op = w[0] >> 24;
    if (op == 0x80) {
        const int64_t W = ((w[3] - 1) & 0x3FFu) + 1, H = (((w[3] >> 16) - 1) & 0x1FFu) + 1;
        return 2 * W * H;
    }
    if (op == 0x02) {
        const int64_t W = w[2] & 0x3FFu, H = (w[2] >> 16) & 0x1FFu, y0 = (w[1] >> 16) & 0x1FFu;
        // Width is counted in blocks of 16 pixels, rounded up. 64 x 10 without skipping gives 4
        // blocks, 10 * (2 * 4 + 9) + 46 = 216.
        return counted_rows(s, y0, H) * (2 * ((W + 15) >> 4) + 9) + 46;
    }
    int32_t W, H;
    const bool textured = op & 4;
    switch ((op >> 3) & 3) {
    case 0: {
        // Only the free-size form carries a size word, and a texture word pushes it back by one.
        const uint32_t sw = w[2 + textured];
        W = sw & 0x3FF;
        H = (sw >> 16) & 0x1FF;
        break;
    }
    case 1: W = H = 1; break;
    case 2: W = H = 8; break;
    default: W = H = 16; break;
    }
    const int32_t x = sext11(w[1]) + s.offset_x, y = sext11(w[1] >> 16) + s.offset_y;
    // Clipped to the drawing area with both edges inclusive. A rectangle entirely outside still
    // costs the 16 of setup.
    const int32_t left = std::max<int32_t>(x, static_cast<int32_t>(s.clip_x0));
    const int32_t right = std::min<int32_t>(x + W - 1, static_cast<int32_t>(s.clip_x1));
    const int32_t top = std::max<int32_t>(y, static_cast<int32_t>(s.clip_y0));
    const int32_t bottom = std::min<int32_t>(y + H - 1, static_cast<int32_t>(s.clip_y1));
    if (right < left || bottom < top) return 16;
    const bool slow = (w[0] & (1u << 25)) || (s.mask & 2u);
    // Blending or mask testing adds one unit for each aligned pixel pair touched. Left 3 to right
    // 6 is 4 pixels in the pairs 2-3, 4-5 and 6-7, so 7 instead of 4.
    const int64_t row = slow ? (right - left) + 2 + (right >> 1) - (left >> 1) : right - left + 1;
    return 16 + row * counted_rows(s, top, bottom - top + 1);
}

struct PolyVertex {
    int32_t x, y;
};

// x of an edge at row y, rounded up, in exact integer arithmetic.
int32_t poly_edge_x(PolyVertex a, PolyVertex b, int32_t y) {
    const int64_t num = int64_t{y - a.y} * (b.x - a.x);
    const int64_t den = b.y - a.y;
    int64_t q = num / den;
    // Division truncates towards zero, which already rounds a negative quotient up; only a
    // positive one with a remainder needs the extra step. 5/2 becomes 3 and -5/2 becomes -2.
    if ((num % den != 0) && ((num < 0) == (den < 0))) ++q;
    return static_cast<int32_t>(a.x + q);
}

}  // namespace

// Cost of one triangle of the command in command_words: half 0 takes vertices 0 to 2, half 1 takes
// 1 to 3. It adds a fixed setup part to the pixels of each row left after clipping and field
// skipping. It changes no state. A result of -1 means an edge could not be evaluated, which
// process() turns into an error.
extern "C" int32_t source_gpu_polygon_cost_of(const SourceGpuServiceState* state, int half) {
    const SourceGpuServiceState& s = *state;
    const uint32_t cmd = s.command_words[0];
    const bool textured = cmd & (1u << 26), shaded = cmd & (1u << 28), semi = cmd & (1u << 25);
    const int stride = 1 + textured + shaded;
    PolyVertex v[3];
    for (int i = 0; i < 3; ++i) {
        const uint32_t w = s.command_words[(1 + (i + half) * stride) % 12];
        v[i] = {sext11(w) + s.offset_x, sext11(w >> 16) + s.offset_y};
    }
    // A textured first triangle starts at 84 + 180 = 264. Texture and shading together cost 450,
    // not the sum of the two separate charges.
    int64_t cost = half == 0 ? 84 : 46;
    if (textured && shaded)
        cost += 450;
    else
        cost += (textured ? 180 : 0) + (shaded ? 288 : 0);

    const int32_t minx = std::min({v[0].x, v[1].x, v[2].x}), maxx = std::max({v[0].x, v[1].x, v[2].x});
    const int32_t miny = std::min({v[0].y, v[1].y, v[2].y}), maxy = std::max({v[0].y, v[1].y, v[2].y});
    const int64_t area = int64_t{v[1].x - v[0].x} * (v[2].y - v[0].y) - int64_t{v[2].x - v[0].x} * (v[1].y - v[0].y);
    // A triangle that is too large or has no area is not walked, so only its setup is paid.
    if (maxx - minx >= 1024 || maxy - miny >= 512 || area == 0) return static_cast<int32_t>(cost);

    // The leftmost ("core") vertex, then order by y carrying it along.
    int core;
    // Ties decide the walking direction later on, so the mix of <= and < matters. On equal x,
    // vertex 1 beats 0 and vertex 2 beats 1, but 2 does not beat 0 when 0 is already left of 1.
    if (v[1].x <= v[0].x)
        core = v[2].x <= v[1].x ? 2 : 1;
    else
        core = v[2].x < v[0].x ? 2 : 0;
    int idx[3] = {0, 1, 2};
    auto swap = [&](int a, int b) {
        std::swap(v[a], v[b]);
        std::swap(idx[a], idx[b]);
    };
    // Three compares sort the vertices by y. The tests are strict, so vertices on the same row
    // keep their order, and idx follows each swap so that the core vertex can still be found.
    if (v[2].y < v[1].y) swap(1, 2);
    if (v[1].y < v[0].y) swap(0, 1);
    if (v[2].y < v[1].y) swap(1, 2);
    const int core_pos = idx[0] == core ? 0 : (idx[1] == core ? 1 : 2);
    const PolyVertex top = v[0], mid = v[1], bot = v[2];

    const int32_t clip_x0 = static_cast<int32_t>(s.clip_x0), clip_x1 = static_cast<int32_t>(s.clip_x1);
    const int32_t clip_y0 = static_cast<int32_t>(s.clip_y0), clip_y1 = static_cast<int32_t>(s.clip_y1);
    const bool skip = interlace_skip(s);
    const int32_t field = static_cast<int32_t>(s.field_parity & 1);
    int64_t raster = 0;
    bool broken = false;

    auto row_cost = [&](int32_t y, bool upper) {
        const PolyVertex a = upper ? top : mid, b = upper ? mid : bot;
        // Guards the divisions in poly_edge_x, whose denominator is the height of the edge.
        if (a.y == b.y || top.y == bot.y) {
            broken = true;
            return;
        }
        const int32_t xa = poly_edge_x(top, bot, y), xb = poly_edge_x(a, b, y);
        int32_t start = std::min(xa, xb);
        // The right end is exclusive, so a row runs from start to start + width - 1, and edges
        // that meet leave nothing to draw.
        const int32_t width = std::abs(xa - xb);
        start = sext11(static_cast<uint32_t>(start));
        const int32_t l = std::max(start, clip_x0), r = std::min(start + width - 1, clip_x1);
        const int64_t w = r >= l ? r - l + 1 : 0;
        if (w < 1) return;
        if (textured || shaded)
            raster += 2 * w;
        else if (semi || (s.mask & 2u))
            raster += w + (w + 1) / 2;
        else
            raster += w;
    };
    // Walks one part; `down` from its first row, else upward from its last.
    auto walk = [&](int32_t first, int32_t last, bool down, bool upper) {
        if (last < first) return;
        for (int32_t i = 0; i <= last - first && !broken; ++i) {
            const int32_t row = down ? first + i : last - i;
            const int32_t y = sext11(static_cast<uint32_t>(row));
            // The direction changes the cost of clipped rows: those met before the clip area cost
            // 2 each, and the walk ends for free once it leaves the area. For rows 0 to 99 and
            // clip 10 to 49, walking down pays for 10 rows (20) and walking up for 50 (100).
            if (down) {
                if (y > clip_y1) break;
                if (y < clip_y0) {
                    raster += 2;
                    continue;
                }
            } else {
                if (y < clip_y0) break;
                if (y > clip_y1) {
                    raster += 2;
                    continue;
                }
            }
            if (skip && (y & 1) == field) continue;
            // The edges are evaluated at the unwrapped row, since the vertices are unwrapped too;
            // y, cut to 11 bits, serves only the clip and field tests.
            row_cost(row, upper);
        }
    };
    // The walk leads away from the core vertex: both parts run down when it is on top, both run up
    // when it is at the bottom, and with it in the middle the upper part runs up and the lower one
    // down.
    const bool upper_down = core_pos == 0, lower_down = core_pos != 2;
    walk(top.y, mid.y - 1, upper_down, true);
    walk(mid.y, bot.y - 1, lower_down, false);
    if (broken) return -1;
    return static_cast<int32_t>(std::min<int64_t>(cost + raster, INT32_MAX));
}

namespace {

// One step of the command decoder.
void process(SourceGpuServiceState& s) {
    if (s.queued == 0) return;
    const uint32_t head = s.fifo[0], op = head >> 24;
    // Comes before the budget test, so these words pass even while drawing is in debt. Inside a
    // polyline, a quad or a transfer the same bits are data and must not be taken for a command.
    if (!s.polyline_active && s.phase == 0 && immediate_op(op)) {
        uint32_t w;
        pop(s, 1, &w);
        apply_environment(s, w);
        dispatch(s, 1, &w, 1);
        return;
    }
    // A command may start with any budget from 0 up and then push it far below zero. The debt
    // holds back what follows until service() has grown it to 0 again.
    if (s.budget < 0) return;
    if (s.phase == 2) {
        const uint32_t first = s.command_words[0];
        const uint32_t vw = poly_vertex_words(first);
        if (s.queued < vw) return;
        const uint32_t have = source_gpu_command_length(first);
        // The fourth vertex goes behind the first three, where half 1 looks for it. The longest
        // case, 3Ch, has 9 + 3 = 12 words and fills command_words exactly.
        pop(s, vw, s.command_words + have);
        const int32_t cost = source_gpu_command_polygon_cost(1);
        if (cost < 0) {
            s.error_code = 1;
            return;
        }
        s.budget -= cost;
        ++s.quad_halves;
        s.phase = 0;
        dispatch(s, 3, s.command_words, have + vw);
        return;
    }
    if (s.phase == 4) {
        uint32_t w;
        pop(s, 1, &w);
        // One word leaves per step and costs no budget of its own. Phase 4 ends with the last
        // counted word, so transfer_words must not be 0 when the phase is entered.
        dispatch(s, 4, &w, 1);
        if (--s.transfer_words == 0) s.phase = 0;
        return;
    }
    if (!s.polyline_active) {
        const uint32_t need = source_gpu_command_length(head);
        // Nothing is taken out until the command is complete, so a short FIFO leaves the state
        // untouched and the next word simply tries again.
        if (s.queued < need) return;
        uint32_t w[12] = {};
        if (is_line(op)) {
            pop(s, need, w);
            const bool shaded = head & (1u << 28);
            s.budget -= line_cost(w[1], w[shaded ? 3 : 2], 18);
            s.last_opcode = op;
            if (head & (1u << 27)) {
                s.polyline_active = 1;
                s.polyline_opcode = op;
                // Remembers what the next segment starts from: the last colour of a shaded line or
                // the one colour of a flat line, and the last vertex.
                s.polyline_rgb = w[shaded ? 2 : 0] & 0xFFFFFFu;
                s.polyline_vertex = w[need - 1];
            }
            dispatch(s, 1, w, need);
            return;
        }
        if (is_polygon(op)) {
            // Checked before the words leave the FIFO. Clip rows of 512 and up, or field skipping
            // without support for it, stop the run with error 1.
            if (!(s.clip_y0 < 512 && s.clip_y1 < 512 &&
                  (!interlace_skip(s) || (s.texpage & (1u << 10)) || s.field_skip_supported))) {
                s.error_code = 1;
                return;
            }
            std::memset(s.command_words, 0, sizeof s.command_words);
            pop(s, need, s.command_words);
            if (head & (1u << 26)) {
                const uint32_t stride = poly_vertex_words(head);
                const uint32_t page = s.command_words[2 + stride] >> 16;
                // Takes over bits 0 to 8 and 11 from the texture page word. Bit 10 stays as E1h
                // set it, and interlace_skip, used by the cost just below, depends on it.
                s.texpage = (s.texpage & ~0x9FFu) | (page & 0x9FFu);
            }
            const int32_t cost = source_gpu_command_polygon_cost(0);
            if (cost < 0) {
                s.error_code = 1;
                return;
            }
            s.budget -= cost;
            s.last_opcode = op;
            ++s.polygons_started;
            if (head & (1u << 27)) {
                // The second triangle waits for its own vertex and for the budget, so other
                // service steps can fall between the two halves of a quad.
                s.phase = 2;
                dispatch(s, 2, s.command_words, need);
            } else {
                dispatch(s, 1, s.command_words, need);
            }
            return;
        }
        if (op == 0x02 || op == 0x80 || is_rect(op)) {
            pop(s, need, w);
            s.budget -= static_cast<int32_t>(std::min<int64_t>(block_cost(s, w) + 2, INT32_MAX));
            s.last_opcode = op;
            dispatch(s, 1, w, need);
            return;
        }
        pop(s, need, w);
        s.budget -= 2;
        s.last_opcode = op;
        apply_environment(s, w[0]);
        if (op == 0xA0 || op == 0xC0) {
            const uint64_t W = ((w[2] - 1) & 0x3FFu) + 1, H = (((w[2] >> 16) - 1) & 0x1FFu) + 1;
            // Half the pixels, rounded up, as one word carries two: 3 x 3 gives 5. Writes to VRAM
            // go on in phase 4 through the FIFO; reads use phase 8, which source_gpu_runtime_read
            // counts down.
            s.transfer_words = static_cast<uint32_t>((W * H + 1) / 2);
            s.phase = op == 0xA0 ? 4 : 8;
        }
        dispatch(s, 1, w, need);
        return;
    }
    // An open polyline: its terminator, or its next vertex.
    if (terminator(head)) {
        s.polyline_active = 0;
        s.queued = 0;
        std::memset(s.fifo, 0, sizeof s.fifo);
        return;
    }
    const bool shaded = s.polyline_opcode & 0x10u;
    const uint32_t step = shaded ? 2 : 1;
    if (s.queued < step) return;
    uint32_t v[2];
    pop(s, step, v);
    uint32_t rec[4];
    uint32_t n = 0;
    // Rebuilds a stand-alone segment from the remembered colour and end point: three words for a
    // flat line, four for a shaded one. Later segments have a base cost of 16 where the first had
    // 18.
    rec[n++] = s.polyline_opcode << 24 | s.polyline_rgb;
    rec[n++] = s.polyline_vertex;
    if (shaded) rec[n++] = v[0];
    const uint32_t vertex = v[step - 1];
    rec[n++] = vertex;
    if (shaded) s.polyline_rgb = v[0] & 0xFFFFFFu;
    s.budget -= line_cost(s.polyline_vertex, vertex, 16);
    s.polyline_vertex = vertex;
    dispatch(s, 1, rec, n);
}

// Hands the record to the sink and charges what it answers on top of the model's own cost. The
// sink may copy m.state, so process() has to finish with the environment and the texture page
// first. The sum is clamped to the int32_t range.
void sink_record(SourceGpuServiceState& s) {
    if (s.dispatch_kind == 0 || !m.sink) return;
    const int32_t cost = m.sink(&s);
    s.budget = static_cast<int32_t>(std::clamp<int64_t>(int64_t{s.budget} - cost, INT32_MIN, INT32_MAX));
}

// Cycles until the raster's current segment ends, rounded up, with each cycle worth 103896 units
// of 1/65536. With remaining = 100 and fraction = 0 that is 6553600 / 103896, so 64.
uint32_t segment_end_cycles(const SourceGpuRaster& r) {
    const uint64_t num = uint64_t{r.remaining} * 65536 - r.fraction;
    return static_cast<uint32_t>((num + 103895) / 103896);
}

// One service step at cycle t: grow the budget, run one decoder step, bring the draw raster up to
// t and, for kinds 2 and 3, serve the DMA edges. A second call at the same cycle neither grows the
// budget nor decodes again. Time before budget_cycle is an error.
void service(uint64_t t, int kind) {
    SourceGpuServiceState& s = m.state;
    if (s.error_code) fail("unsupported command service", t);
    if (t < s.budget_cycle) {
        s.error_code = 3;
        fail("unsupported command service", t);
    }
    s.dispatch_kind = 0;
    if (t > s.budget_cycle) {
        // Two units per elapsed cycle, and growth stops at 256: 200 after 50 cycles becomes 256,
        // not 300. A budget already above 256 keeps its value. The cap on the elapsed time keeps
        // the product small.
        const int64_t grown = int64_t{s.budget} + 2 * static_cast<int64_t>(std::min<uint64_t>(t - s.budget_cycle, 1u << 30));
        if (grown > 256)
            s.budget = s.budget > 256 ? s.budget : 256;
        else
            s.budget = static_cast<int32_t>(grown);
        s.budget_cycle = t;
        process(s);
        if (s.error_code) fail("unsupported command service", t);
        sink_record(s);
    }
    s.dispatch_kind = 0;
    if (t < m.draw_raster.raster_cycle || t - m.draw_raster.raster_cycle > (uint64_t{1} << 32))
        fail("invalid draw raster time", t);
    input_route_raster_advance(&m.draw_raster, t - m.draw_raster.raster_cycle);
    s.field_parity = (m.draw_raster.y_start + m.draw_raster.readout_field) & 1u;
    // Kinds 2 and 3 let the DMA model serve its channel edges; a word it
    // delivers comes back here, and does not serve the edges again.
    static bool in_edges = false;
    if ((kind == 2 || kind == 3) && !in_edges) {
        in_edges = true;
        dma_source_gpu_service_at(t);
        in_edges = false;
    }
}

void advance_service_raster(uint64_t to) {
    SourceGpuRaster& r = m.service_raster;
    const uint32_t line_before = r.scanline, blanks_before = r.blank_count;
    input_route_raster_advance(&r, to - r.raster_cycle);
    if (r.scanline == line_before && r.blank_count == blanks_before) return;
    const bool changed = r.scanline != line_before;
    if (changed && r.scanline == 0) m.header.frame_armed = 1;
    const bool closes = (changed && r.scanline == 256) || (r.blank_count != blanks_before && r.scanline > 231) ||
                        (changed && r.scanline == r.lines - 1);
    if (closes && m.header.frame_armed && !m.header.frame_return_latched) {
        m.header.frame_return_latched = 1;
        m.header.frame_request = r.raster_cycle;
    }
}

// The GPU slice falls due after 128 cycles or at the segment end if that is nearer, so that the
// raster is looked at where a line or blank can change.
void set_gpu_due() {
    m.header.gpu_due = m.header.service_cycle + std::min<uint32_t>(segment_end_cycles(m.service_raster), 128);
}

// Serves the model up to guest cycle t; false when t lies before it.
bool service_to(uint64_t t) {
    SourceGpuServiceHeader& h = m.header;
    if (t < h.service_cycle) return false;
    for (;;) {
        // Due points are served one at a time in order of time, the GPU before the DMA when both
        // fall on the same cycle. On leaving the loop both lie beyond t, which the saved-state
        // check relies on.
        const uint64_t d = std::min(h.gpu_due, h.dma_due);
        if (d > t) break;
        advance_service_raster(d);
        h.service_cycle = d;
        if (d >= h.gpu_due) {
            service(d, 1);
            set_gpu_due();
        }
        if (d >= h.dma_due) {
            service(d, 2);
            h.dma_due = d + 128;
        }
    }
    // The rest of the way only moves the raster; budget and decoder wait for the next due point or
    // an explicit service().
    advance_service_raster(t);
    h.service_cycle = t;
    return true;
}

void take_return_copies() {
    m.ret_service_raster = m.service_raster;
    m.ret_draw_raster = m.draw_raster;
    m.ret_header = m.header;
    m.ret_state = m.state;
}

// Zeroes both limits so that no deadline worked out before the model changed stays in force.
void reschedule() {
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
}

// CPU step hook installed by source_gpu_runtime_init. It offers interrupts, runs the core's own
// boundary, takes a pending frame return and offers interrupts again, as the steps between may
// have raised one.
void boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    if (g_psx_guest_time_frozen || g_psx_render_pass_active) return;
    // Both are read before the calls below, which may change them. The latch is dropped only if it
    // was set on entry and no interrupt was being delivered then.
    const bool latched = m.bltz_latched;
    const bool delivering = g_psx_irq_delivering != 0;
    compiled_irq_handoff(cpu, pc);
    g_psx_core_hooks.boundary_inner(cpu, pc, cycle);
    // Reads the clock afresh instead of using cycle, since the inner boundary may have moved it.
    source_gpu_runtime_take_frame_return(psx_get_cycle_count());
    compiled_irq_handoff(cpu, pc);
    if (latched && !delivering) m.bltz_latched = false;
}

// Drops queued words, an open polyline and any transfer, but leaves the budget and the drawing
// environment alone. GP1 00h resets those itself; GP1 01h keeps them.
void reset_fifo_side(SourceGpuServiceState& s) {
    s.polyline_active = 0;
    s.transfer_words = 0;
    s.dispatch_kind = 0;
    std::memset(s.fifo, 0, sizeof s.fifo);
    s.queued = 0;
    s.phase = 0;
    s.last_opcode = 0;
}

// Words the FIFO holds as far as its 16-word limit goes: while the head
// command waits for budget, its words already being processed do not count.
uint32_t counted_words(const SourceGpuServiceState& s) {
    uint32_t held = 0;
    // Applies only to a command held up by a negative budget. A fill or a textured or free-size
    // rectangle has two words discounted, so 18 queued words count as 16; polygons and lines have
    // none discounted.
    if (s.queued > 0 && s.budget < 0 && s.phase == 0 && !s.polyline_active) {
        const uint32_t hop = s.fifo[0] >> 24;
        if (is_polygon(hop) || is_line(hop))
            held = 0;
        else if (hop == 0x02 || (is_rect(hop) && ((hop & 4) || ((hop >> 3) & 3) == 0)))
            held = 2;
        else
            held = 1;
    }
    return s.queued > held ? s.queued - held : 0;
}

// Words the FIFO's head needs before it can leave (readiness).
uint32_t head_need(const SourceGpuServiceState& s) {
    const uint32_t w = s.fifo[0], op = w >> 24;
    switch (op) {
    case 0x80: case 0xA0: case 0xC0: case 0xE1: case 0xE2: case 0xE6: case 0x01: return 2;
    case 0x00: return 1;
    default: break;
    }
    // A single queued word of a polygon or line is already enough to report not ready.
    if (is_polygon(op) || is_line(op)) return 1;
    if (is_rect(op)) return 2 | ((op >> 2) & 1) | (((op >> 3) & 3) == 0 ? 1 : 0);
    return source_gpu_command_length(w);
}

}  // namespace

extern "C" {

int source_gpu_runtime_active(void) { return m.enabled ? 1 : 0; }

void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink fn) { m.sink = fn; }

void source_gpu_runtime_init(void) {
    const uint64_t now = psx_get_cycle_count();
    // The model counts from cycle 0, so it must start before guest time moves and before anything
    // else owns the step boundary. A second init fails too.
    if (m.enabled || now != 0 || psx_cpu_step_boundary_enabled(1)) fail("cold initialization/CPU owner required", now);
    // The sink may be installed before init, so it is carried across the reset of the model.
    const SourceGpuDispatchSink sink = m.sink;
    m = Model{};
    m.sink = sink;
    input_route_raster_init(&m.service_raster);
    input_route_raster_init(&m.draw_raster);
    m.header.gpu_due = m.header.dma_due = 128;
    m.state.field_skip_supported = 1;
    m.enabled = true;
    psx_cpu_step_boundary_install(boundary);
    take_return_copies();
    reschedule();
}

void source_gpu_runtime_test_reset(void) {
    if (m.enabled) psx_cpu_step_boundary_install(nullptr);
    const SourceGpuDispatchSink sink = m.sink;
    m = Model{};
    m.sink = sink;
}

// Takes one GP0 word: catch up to the present, check it, queue it and run one decoder step at
// once, so a command whose last word arrives with budget in hand starts now and not at the next
// slice. Answers 0 only while the model is off; a word it cannot take ends the run.
uint32_t source_gpu_runtime_gp0(uint32_t word) {
    SourceGpuServiceState& s = m.state;
    const uint64_t now = psx_get_cycle_count();
    if (!m.enabled) return 0;
    if (!service_to(now)) fail("reversed device time", now);
    auto reject = [&]() {
        std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", word, s.error_code);
        fail("unsupported GP0 word", now);
    };
    if (s.error_code) reject();
    const uint32_t op = word >> 24;
    // The opcode test applies only to a word that starts a command. With a part command, an open
    // polyline or a transfer pending, the word is data.
    const bool starts = !s.polyline_active && s.phase == 0 && fifo_complete_only(s);
    if (starts) {
        if (!accepted_op(op)) {
            s.error_code = 1;
            reject();
        }
        // With nothing queued ahead, the word acts directly and takes no FIFO place. Behind queued
        // words it has to line up, or it would change the environment of drawing sent earlier.
        if (s.queued == 0 && immediate_op(op)) {
            apply_environment(s, word);
            dispatch(s, 1, &word, 1);
            sink_record(s);
            s.dispatch_kind = 0;
            return 1;
        }
    }
    // Two limits: 16 counted words as the FIFO size, and 32 as the room in the array.
    // source_gpu_runtime_has_room tests the same pair.
    if (counted_words(s) >= 16 || s.queued >= 32) {
        s.error_code = 2;
        reject();
    }
    const uint32_t polygons_before = s.polygons_started;
    s.fifo[s.queued++] = word;
    process(s);
    if (s.error_code) reject();
    sink_record(s);
    s.dispatch_kind = 0;
    if (polygons_before == 0 && s.polygons_started == 1 && !m.first_polygon_reported) {
        m.first_polygon_reported = true;
        std::fprintf(stderr,
                     "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u clip=%d,%d..%d,%d "
                     "offset=%d,%d mode=%02X mask=%u\n",
                     static_cast<unsigned long long>(now), s.budget, s.phase, s.queued, s.clip_x0, s.clip_y0,
                     s.clip_x1, s.clip_y1, s.offset_x, s.offset_y, s.display_mode, s.mask);
    }
    reschedule();
    return 1;
}

// Runs the model up to now first, so that earlier cycles are served under the old settings.
// Opcodes repeat every 40h because only six bits are looked at.
void source_gpu_runtime_gp1(uint32_t word) {
    if (!m.enabled) return;
    const uint64_t now = psx_get_cycle_count();
    if (!service_to(now)) fail("reversed device time", now);
    SourceGpuServiceState& s = m.state;
    switch ((word >> 24) & 0x3F) {
    case 0x00:
        reset_fifo_side(s);
        // A reset forgives debt but does not hand out budget: a positive value stays.
        if (s.budget < 0) s.budget = 0;
        s.clip_x0 = s.clip_y0 = s.clip_x1 = s.clip_y1 = 0;
        s.offset_x = s.offset_y = 0;
        s.texpage = s.texture_window = s.mask = s.display_mode = s.dma_direction = 0;
        // Both rasters get the same settings here and in the cases below, as the draw raster has
        // to follow the same lines when it catches up later.
        for (SourceGpuRaster* r : {&m.service_raster, &m.draw_raster}) {
            r->mode = 0;
            r->start = 16;
            r->end = 256;
            r->y_start = 0;
        }
        break;
    case 0x01: reset_fifo_side(s); break;
    case 0x04: s.dma_direction = word & 3u; break;
    case 0x05:
        m.service_raster.y_start = m.draw_raster.y_start = (word >> 10) & 0x1FFu;
        break;
    case 0x07:
        for (SourceGpuRaster* r : {&m.service_raster, &m.draw_raster}) {
            r->start = word & 0x3FFu;
            r->end = (word >> 10) & 0x3FFu;
        }
        break;
    case 0x08:
        s.display_mode = word & 0xFFu;
        // Bit 3 selects PAL, and the rasters are NTSC only.
        if (word & 8u) fail("unsupported GP1 control", now);
        m.service_raster.mode = m.draw_raster.mode = word & 0xF7u;
        break;
    default: break;
    }
    // y_start may just have changed and feeds the parity, which field skipping uses before the
    // next service.
    s.field_parity = (m.draw_raster.y_start + m.draw_raster.readout_field) & 1u;
    reschedule();
}

// Counts one word of a VRAM read. Without the drop to phase 0 at the last word, the ready and idle
// bits would stay off.
void source_gpu_runtime_read(void) {
    SourceGpuServiceState& s = m.state;
    if (!m.enabled || s.phase != 8) return;
    if (s.transfer_words > 0) --s.transfer_words;
    if (s.transfer_words == 0) s.phase = 0;
}

void source_gpu_runtime_advance(void) {
    if (!m.enabled) return;
    const uint64_t now = psx_get_cycle_count();
    if (!service_to(now)) fail("reversed device time", now);
}

void source_gpu_runtime_dma_write(void) {
    if (!m.enabled) return;
    const uint64_t now = psx_get_cycle_count();
    if (!service_to(now)) fail("invalid DMA write time", now);
    service(now, 3);
}

// Finishes a latched frame at the given cycle and answers 1, or 0 if none is latched. The kind 4
// service runs the decoder; the kind 2 service at the same cycle then only adds the DMA edges. The
// copies come after the count and latch are updated, so they show the state after the return.
int source_gpu_runtime_take_frame_return(uint64_t cycle) {
    if (!m.enabled || !m.header.frame_return_latched) return 0;
    if (!service_to(cycle)) fail("invalid CPU boundary", cycle);
    service(cycle, 4);
    set_gpu_due();
    service(cycle, 2);
    m.header.frame_armed = 0;
    m.header.frame_return_latched = 0;
    ++m.header.frame_returns;
    take_return_copies();
    reschedule();
    return 1;
}

int source_gpu_runtime_boundary_idle(void) {
    return m.enabled && !m.header.frame_return_latched && !m.bltz_latched ? 1 : 0;
}

uint32_t source_gpu_runtime_frame_return_count(void) { return m.header.frame_returns; }

// Cycles until the model next needs attention: 0 with a frame return waiting, all ones while off,
// otherwise at least 1. The upper cap keeps a long wait from being read as the off value.
uint32_t source_gpu_runtime_cycles_to_event(void) {
    if (!m.enabled) return 0xFFFFFFFFu;
    if (m.header.frame_return_latched) return 0;
    const uint64_t now = psx_get_cycle_count();
    uint64_t d = std::min(m.header.gpu_due, m.header.dma_due);
    // With the FIFO empty a service only grows the budget (up to its cap)
    // and moves the raster: the next walk's service_to serves every due
    // point on the way in order, so the only cycle that matters is the
    // raster's next segment end, where a frame may close. The channel's own
    // edges, while a transfer runs, are the DMA model's events.
    if (m.state.queued == 0 && !m.state.error_code)
        d = std::max(d, m.header.service_cycle + segment_end_cycles(m.service_raster));
    return d > now ? static_cast<uint32_t>(std::min<uint64_t>(d - now, 0xFFFFFFF0u)) : 1u;
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline(void) {
    if (!m.enabled) return 0xFFFFFFFFu;
    if (m.header.frame_return_latched) return 0;
    const uint64_t now = psx_get_cycle_count();
    uint64_t d = m.header.service_cycle + segment_end_cycles(m.service_raster);
    // Without DMA activity, a halted CPU or one of these three interrupts enabled, only the
    // segment end matters. Otherwise the 128-cycle slices must be met as well.
    const bool pulled = dma_source_transfer_active() || dma_channels_busy_mask() != 0 || dma_cpu_source_halted() ||
                        (i_mask & ((1u << 1) | (1u << 9) | (1u << 10))) != 0;
    if (pulled) d = std::min({d, m.header.gpu_due, m.header.dma_due});
    return d > now ? static_cast<uint32_t>(std::min<uint64_t>(d - now, 0xFFFFFFF0u)) : 1u;
}

// Answers -2 while off, else 1 or 0. During a transfer ready means an empty FIFO; an open polyline
// or half-drawn quad is never ready; in other cases the FIFO must hold less than its head needs.
int32_t source_gpu_runtime_ready(void) {
    if (!m.enabled) return -2;
    const SourceGpuServiceState& s = m.state;
    if (s.phase == 4 || s.phase == 8) return s.queued == 0 ? 1 : 0;
    if (s.polyline_active || s.phase == 2) return 0;
    return (s.queued == 0 || s.queued < head_need(s)) ? 1 : 0;
}

int source_gpu_runtime_has_room(void) {
    if (!m.enabled) return 1;
    return counted_words(m.state) < 16 && m.state.queued < 32 ? 1 : 0;
}

uint32_t source_gpu_runtime_status_bits(void) {
    if (!m.enabled) return 0;
    const SourceGpuServiceState& s = m.state;
    uint32_t v = 0;
    if (s.dma_direction & 2u) v |= 1u << 25;
    // Idle takes all three: nothing queued, no transfer or second half pending, and no drawing
    // debt left.
    if (s.queued == 0 && s.phase == 0 && s.budget >= 0) v |= 1u << 26;
    if (s.phase == 8) v |= 1u << 27;
    if (source_gpu_runtime_ready() == 1) v |= 1u << 28;
    return v;
}

void source_gpu_runtime_copy(SourceGpuRaster* raster_out, SourceGpuServiceHeader* header_out,
                             SourceGpuServiceState* state_out) {
    if (raster_out) *raster_out = m.service_raster;
    if (header_out) *header_out = m.header;
    if (state_out) *state_out = m.state;
}

void source_gpu_runtime_copy_return(SourceGpuRaster* raster_out, SourceGpuServiceHeader* header_out,
                                    SourceGpuServiceState* state_out) {
    if (raster_out) *raster_out = m.ret_service_raster;
    if (header_out) *header_out = m.ret_header;
    if (state_out) *state_out = m.ret_state;
}

void source_gpu_runtime_copy_draw_raster(SourceGpuRaster* out) {
    if (out) *out = m.draw_raster;
}

// Restores a known count and refreshes the copies too, so that ret_header does not go on showing
// the old one.
int source_gpu_runtime_set_frame_returns(uint32_t n) {
    if (!m.enabled) return 0;
    m.header.frame_returns = n;
    m.ret_service_raster = m.service_raster;
    m.ret_draw_raster = m.draw_raster;
    m.ret_header = m.header;
    return 1;
}

void source_gpu_runtime_rederive_returns(void) { take_return_copies(); }

void source_gpu_runtime_latch_bltz(uint32_t pc, int taken) {
    m.bltz_latched = true;
    m.bltz_pc = pc;
    m.bltz_taken = taken ? 1 : 0;
}

int source_gpu_runtime_latched_bltz(uint32_t pc, int* taken_out) {
    if (!m.bltz_latched || m.bltz_pc != pc) return 0;
    if (taken_out) *taken_out = m.bltz_taken;
    return 1;
}

void source_gpu_runtime_cpu_boundary(void) {}

int source_gpu_service_queue_empty(void) { return m.state.queued == 0 ? 1 : 0; }

// Shifts one named field so that a comparison can be seen to notice it. Answers 0 when nothing was
// changed: model off, unknown name or no room in the value.
int source_gpu_service_perturb(const char* name) {
    if (!m.enabled || !name || !*name) return 0;
    if (std::strcmp(name, "service_cycle") == 0) {
        ++m.header.service_cycle;
        return 1;
    }
    if (std::strcmp(name, "service_frame_returns") == 0) {
        ++m.header.frame_returns;
        return 1;
    }
    if (std::strcmp(name, "service_budget") == 0) {
        if (m.state.budget == INT32_MAX) return 0;
        ++m.state.budget;
        return 1;
    }
    if (std::strcmp(name, "service_budget_debt") == 0) {
        // The limit is INT32_MIN + 1000000, the lowest budget from which the subtraction does not
        // overflow.
        if (m.state.budget < -2146483648LL) return 0;
        m.state.budget -= 1000000;
        return 1;
    }
    return 0;
}

// Words needed before the command can start. A quad counts three vertices, a polyline its first
// segment and a transfer its header, so 3Ch gives 4 + 3 + 2 = 9. For the full length use
// full_length_at.
uint32_t source_gpu_command_length(uint32_t word) {
    const uint32_t op = word >> 24;
    if (is_polygon(op)) return 4 + 3 * ((op >> 2) & 1) + 2 * ((op >> 4) & 1);
    if (is_line(op)) return (op & 0x10) ? 4 : 3;
    if (is_rect(op)) return 2 + ((op >> 2) & 1) + (((op >> 3) & 3) == 0 ? 1 : 0);
    if (op == 0x02) return 3;
    if (op == 0x80) return 4;
    if (op == 0xA0 || op == 0xC0) return 3;
    return 1;
}

int32_t source_gpu_command_polygon_cost(int half) { return source_gpu_polygon_cost_of(&m.state, half); }

// ---- Service wire and the snapshot block ----

uint32_t source_gpu_raster_wire_bytes(void) { return 160; }

void source_gpu_raster_wire_write(uint8_t* out) {
    input_route_raster_wire_write(&m.service_raster, out);
    input_route_raster_wire_write(&m.draw_raster, out + 80);
}

int source_gpu_raster_wire_read(const uint8_t* buf, uint32_t size) {
    if (!buf || size != 160) return 0;
    // Both halves are decoded into locals first, so a bad second raster leaves the first one in
    // the model unchanged.
    SourceGpuRaster a, b;
    if (!input_route_raster_wire_check(buf, &a) || !input_route_raster_wire_check(buf + 80, &b)) return 0;
    m.service_raster = a;
    m.draw_raster = b;
    return 1;
}

int source_gpu_raster_wire_check(const uint8_t* buf, uint32_t size) {
    if (!buf || size != 160) return 0;
    SourceGpuRaster a, b;
    return input_route_raster_wire_check(buf, &a) && input_route_raster_wire_check(buf + 80, &b) ? 1 : 0;
}

uint32_t source_gpu_service_wire_bytes(void) { return 384; }

}  // extern "C"

namespace {

// Writes the low byte first whatever the host's byte order, so saved blocks can be exchanged
// between machines.
void w32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void w64(uint8_t* p, uint64_t v) {
    w32(p, static_cast<uint32_t>(v));
    w32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t r32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t r64(const uint8_t* p) { return uint64_t{r32(p)} | uint64_t{r32(p + 4)} << 32; }

// The layout is fixed at 384 bytes and must match service_wire_check offset for offset. Zeroing
// first gives equal states equal bytes.
void service_wire_write(const SourceGpuServiceHeader& h, const SourceGpuServiceState& s, uint8_t* o) {
    std::memset(o, 0, 384);
    w64(o + 0, h.service_cycle);
    w64(o + 8, h.gpu_due);
    w64(o + 16, h.dma_due);
    w64(o + 24, h.frame_request);
    w32(o + 32, h.frame_armed);
    w32(o + 36, h.frame_return_latched);
    w32(o + 40, h.frame_returns);
    w32(o + 44, static_cast<uint32_t>(s.budget));
    w32(o + 48, s.queued);
    w32(o + 52, s.phase);
    w32(o + 56, s.last_opcode);
    w64(o + 60, s.budget_cycle);
    const uint32_t mid[20] = {s.clip_x0,
                              s.clip_y0,
                              s.clip_x1,
                              s.clip_y1,
                              static_cast<uint32_t>(s.offset_x),
                              static_cast<uint32_t>(s.offset_y),
                              s.texpage,
                              s.texture_window,
                              s.mask,
                              s.display_mode,
                              s.dma_direction,
                              s.field_skip_supported,
                              s.field_parity,
                              s.polygons_started,
                              s.quad_halves,
                              s.polyline_active,
                              s.polyline_opcode,
                              s.polyline_rgb,
                              s.polyline_vertex,
                              0};
    // Stops at 19: the fields fill 68 to 143 and the command words begin at 144, so the closing
    // zero of mid is not written.
    for (int i = 0; i < 19; ++i) w32(o + 68 + 4 * i, mid[i]);
    for (int i = 0; i < 12; ++i) w32(o + 144 + 4 * i, s.command_words[i]);
    w32(o + 192, s.transfer_words);
    w32(o + 196, s.dispatch_kind);
    w32(o + 200, s.dispatch_count);
    for (int i = 0; i < 12; ++i) w32(o + 204 + 4 * i, s.dispatch_words[i]);
    w32(o + 252, s.error_code);
    for (int i = 0; i < 32; ++i) w32(o + 256 + 4 * i, s.fifo[i]);
}

// Decodes a block and accepts it only if the model could go on from it. The outputs may be null
// and are written only on success.
bool service_wire_check(const uint8_t* b, SourceGpuServiceHeader* ho, SourceGpuServiceState* so) {
    SourceGpuServiceHeader h{};
    SourceGpuServiceState s{};
    h.service_cycle = r64(b);
    h.gpu_due = r64(b + 8);
    h.dma_due = r64(b + 16);
    h.frame_request = r64(b + 24);
    h.frame_armed = r32(b + 32);
    h.frame_return_latched = r32(b + 36);
    h.frame_returns = r32(b + 40);
    s.budget = static_cast<int32_t>(r32(b + 44));
    s.queued = r32(b + 48);
    s.phase = r32(b + 52);
    s.last_opcode = r32(b + 56);
    s.budget_cycle = r64(b + 60);
    uint32_t* const mid[19] = {&s.clip_x0,
                               &s.clip_y0,
                               &s.clip_x1,
                               &s.clip_y1,
                               reinterpret_cast<uint32_t*>(&s.offset_x),
                               reinterpret_cast<uint32_t*>(&s.offset_y),
                               &s.texpage,
                               &s.texture_window,
                               &s.mask,
                               &s.display_mode,
                               &s.dma_direction,
                               &s.field_skip_supported,
                               &s.field_parity,
                               &s.polygons_started,
                               &s.quad_halves,
                               &s.polyline_active,
                               &s.polyline_opcode,
                               &s.polyline_rgb,
                               &s.polyline_vertex};
    for (int i = 0; i < 19; ++i) *mid[i] = r32(b + 68 + 4 * i);
    for (int i = 0; i < 12; ++i) s.command_words[i] = r32(b + 144 + 4 * i);
    s.transfer_words = r32(b + 192);
    s.dispatch_kind = r32(b + 196);
    s.dispatch_count = r32(b + 200);
    for (int i = 0; i < 12; ++i) s.dispatch_words[i] = r32(b + 204 + 4 * i);
    s.error_code = r32(b + 252);
    for (int i = 0; i < 32; ++i) s.fifo[i] = r32(b + 256 + 4 * i);

    const uint64_t sc = h.service_cycle;
    bool ok = s.queued <= 32 && h.frame_armed <= 1 && h.frame_return_latched <= 1 && s.field_skip_supported <= 1 &&
              s.field_parity <= 1 && s.polyline_active <= 1;
    // Both due points must lie 1 to 128 cycles ahead, as service_to leaves them; one in the past
    // would be served at a cycle the model has already passed.
    ok = ok && sc < h.gpu_due && h.gpu_due <= sc + 128 && sc < h.dma_due && h.dma_due <= sc + 128;
    ok = ok && h.frame_request <= sc && s.budget_cycle <= sc;
    ok = ok && s.mask <= 3 && s.dma_direction <= 3 && s.display_mode <= 255 && s.last_opcode <= 255 &&
         s.polyline_opcode <= 255 && s.texpage < 0x4000 && s.texture_window < 0x100000;
    ok = ok && (s.phase == 0 || s.phase == 2 || s.phase == 4 || s.phase == 8);
    ok = ok && s.clip_x0 <= 1023 && s.clip_y0 <= 1023 && s.clip_x1 <= 1023 && s.clip_y1 <= 1023;
    ok = ok && s.offset_x >= -1024 && s.offset_x <= 1023 && s.offset_y >= -1024 && s.offset_y <= 1023;
    const bool transfer_phase = s.phase == 4 || s.phase == 8;
    // The largest transfer, 1024 x 512 pixels at two per word, is 0x40000 words. The count must be
    // nonzero exactly in phases 4 and 8; a zero in phase 4 would wrap on the first decrement.
    ok = ok && s.transfer_words <= 0x40000 && (s.transfer_words != 0) == transfer_phase;
    ok = ok && s.dispatch_kind <= 4 && s.dispatch_count <= 12;
    if (ok && s.dispatch_kind != 0) {
        // The least word counts by kind: 4 for a flat quad's first triangle, 5 once its fourth
        // vertex is added, and exactly 1 for image data.
        ok = s.dispatch_count >= 1 && (s.dispatch_kind != 4 || s.dispatch_count == 1) &&
             (s.dispatch_kind != 2 || s.dispatch_count >= 4) && (s.dispatch_kind != 3 || s.dispatch_count >= 5);
    }
    ok = ok && s.error_code == 0;
    if (!ok) return false;
    if (ho) *ho = h;
    if (so) *so = s;
    return true;
}

}  // namespace

extern "C" {

void source_gpu_service_wire_write(uint8_t* out) { service_wire_write(m.header, m.state, out); }

int source_gpu_service_wire_read(const uint8_t* buf, uint32_t size) {
    if (!buf || size != 384) return 0;
    SourceGpuServiceHeader h;
    SourceGpuServiceState s;
    if (!service_wire_check(buf, &h, &s)) return 0;
    // Live state and return copies both take the block; the rasters have their own block and are
    // not touched here.
    m.header = m.ret_header = h;
    m.state = m.ret_state = s;
    return 1;
}

int source_gpu_service_wire_check(const uint8_t* buf, uint32_t size) {
    return buf && size == 384 && service_wire_check(buf, nullptr, nullptr) ? 1 : 0;
}

// Reads the cycle alone from the front of the block, without checking the rest.
uint64_t source_gpu_service_wire_cycle(const uint8_t* buf) { return buf ? r64(buf) : 0; }

// 8 bytes of tag and version, 384 of service state and two rasters of 80 make 552. With the model
// off the block is empty, and the reader then accepts only size 0.
uint32_t source_gpu_runtime_snapshot_bytes(void) { return m.enabled ? 552u : 0u; }

void source_gpu_runtime_snapshot_write(uint8_t* out) {
    if (!m.enabled || !out) return;
    std::memcpy(out, "SGR1", 4);
    w32(out + 4, 3);
    service_wire_write(m.header, m.state, out + 8);
    input_route_raster_wire_write(&m.service_raster, out + 392);
    input_route_raster_wire_write(&m.draw_raster, out + 472);
}

// Checks the whole block before changing anything; with apply at 0 it only checks. The sink and
// the latched branch are not in the block and stay as they are.
int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
    if (!m.enabled) return size == 0 ? 1 : 0;
    if (!buf || size != 552 || std::memcmp(buf, "SGR1", 4) != 0 || r32(buf + 4) != 3) return 0;
    SourceGpuServiceHeader h;
    SourceGpuServiceState s;
    SourceGpuRaster a, b;
    if (!service_wire_check(buf + 8, &h, &s)) return 0;
    if (!input_route_raster_wire_check(buf + 392, &a) || !input_route_raster_wire_check(buf + 472, &b)) return 0;
    // The service raster must stand exactly at service_cycle, while the draw raster may lag but
    // not lead, since service() refuses a draw raster that is ahead of it.
    if (a.raster_cycle != h.service_cycle || b.raster_cycle > h.service_cycle) return 0;
    if (apply) {
        m.header = h;
        m.state = s;
        m.service_raster = a;
        m.draw_raster = b;
        take_return_copies();
        reschedule();
    }
    return 1;
}

}  // extern "C"
