// The GPU's part of a machine snapshot: the "GPR1" register block and, with
// the DMA-model queue on, the "GSQ1" queue block. Also the comparison dump,
// the render-pass checkpoints and the pass-state hash.
//
// The register block is always range-checked before it is applied, whatever
// timing model is on: a damaged or crafted block could otherwise set
// command-buffer counters or transfer cursors that index past the state.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/clock/clock.h"
#include "core/irq/vblank.h"
#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "geometry/widescreen.h"
#include "gpu/device/gpu_state.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "core/format_into.h"

namespace gpu_dev {
namespace {

// A block is these 296 bytes of registers, followed by a tail whose size depends on the timing
// models that are on. The last register field sits at offset 292 and is four bytes wide, which
// gives 296. The queue block ends the same way, at 232 + 4 = 236. Adding a field means changing
// the size, the writer, the reader and the checks together.
constexpr uint32_t kRegBytes = 296;
constexpr uint32_t kQueueBytes = 236;
// This is both the room for registers in a checkpoint and the limit on the whole snapshot for
// taking one. With the DMA model on, 296 + 236 = 532 is already over it, so checkpoints and the
// pass hash are refused then.
constexpr uint32_t kCheckpointBytes = 512;

// Holds the pointer, not a copy of the text, so whatever is stored here must live as long as the
// program, as string literals do.
const char* s_error = "";

// One emitter for writing and reading: every field in block order with its width.
template <typename F>
void each_field(GpuState& s, F&& f) {
    // The order of this list is the block layout: 34 entries of four bytes fill offsets 0 to 135,
    // and the next field starts at 136. Inserting or moving an entry shifts the ones behind it and
    // breaks existing blocks.
    int32_t* r32[] = {&s.texpage_x, &s.texpage_y, &s.semi_transparency, &s.texpage_colors, &s.dither_enabled,
                      &s.draw_to_display, &s.texture_disable, &s.texture_window_value, &s.set_mask_bit,
                      &s.check_mask_bit, &s.interlace_field, &s.reverse_flag, &s.draw_area_left, &s.draw_area_top,
                      &s.draw_area_right, &s.draw_area_bottom, &s.draw_offset_x, &s.draw_offset_y, &s.hres1,
                      &s.hres2, &s.vres, &s.video_mode, &s.display_depth, &s.vertical_interlace,
                      &s.display_disabled, &s.irq1_flag, &s.dma_direction, &s.lcf, &s.display_area_x,
                      &s.display_area_y, &s.h_display_x1, &s.h_display_x2, &s.v_display_y1, &s.v_display_y2};
    uint32_t off = 0;
    for (int32_t* p : r32) f(off, reinterpret_cast<uint32_t*>(p), 4), off += 4;
    f(136, &s.gpuread_latch, 4);
    f(140, reinterpret_cast<uint32_t*>(&s.gp0_state), 4);
    for (int i = 0; i < 16; ++i) f(144 + 4 * i, &s.gp0_cmd_buf[i], 4);
    f(208, reinterpret_cast<uint32_t*>(&s.gp0_words_collected), 4);
    f(212, reinterpret_cast<uint32_t*>(&s.gp0_words_needed), 4);
    f(216, &s.gp0_next_source_addr, 4);
    f(220, &s.gp0_cmd_source_addr, 4);
    // The two-byte colours leave the words after them at offsets such as 226 and 230, which are
    // not multiples of four. The callbacks must therefore move single bytes and not cast the
    // buffer to a word pointer.
    f(224, &s.polyline_color, 2);
    f(226, reinterpret_cast<uint32_t*>(&s.polyline_prev_x), 4);
    f(230, reinterpret_cast<uint32_t*>(&s.polyline_prev_y), 4);
    f(234, &s.polyline_prev_c, 2);
    f(236, reinterpret_cast<uint32_t*>(&s.polyline_semi_trans), 4);
    f(240, reinterpret_cast<uint32_t*>(&s.polyline_has_prev), 4);
    uint16_t* w16[] = {&s.vram_write_x, &s.vram_write_y, &s.vram_write_w, &s.vram_write_h, &s.vram_write_col,
                       &s.vram_write_row};
    for (int i = 0; i < 6; ++i) f(244 + 2 * i, w16[i], 2);
    f(256, reinterpret_cast<uint32_t*>(&s.vram_write_remaining), 4);
    f(260, reinterpret_cast<uint32_t*>(&s.vram_read_active), 4);
    uint16_t* r16[] = {&s.vram_read_x, &s.vram_read_y, &s.vram_read_w, &s.vram_read_h, &s.vram_read_col,
                       &s.vram_read_row};
    for (int i = 0; i < 6; ++i) f(264 + 2 * i, r16[i], 2);
    f(276, reinterpret_cast<uint32_t*>(&s.depth24_upload_right), 4);
    // 280: the hold word, 288: the tag; handled by the callers.
    f(284, reinterpret_cast<uint32_t*>(&s.depth24_last_height), 4);
    f(292, &s.gpuread_data_last, 4);
}

// The width must match the type behind p, because the cast reads exactly that many bytes from the
// field. Both branches are compiled for both pointer types, hence the casts. Bytes go out lowest
// first whatever the host's order: 0x1234 with width 2 is stored as 34h, 12h.
template <typename T>
void put(uint8_t* b, uint32_t off, const T* p, int width) {
    const uint32_t v = width == 2 ? *reinterpret_cast<const uint16_t*>(p) : *reinterpret_cast<const uint32_t*>(p);
    for (int i = 0; i < width; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// The inverse of put: it gathers the bytes lowest first and stores them with the field's own
// width, so a two-byte field never overwrites its neighbour.
template <typename T>
void get(const uint8_t* b, uint32_t off, T* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t(b[off + i]) << (8 * i);
    if (width == 2)
        *reinterpret_cast<uint16_t*>(p) = uint16_t(v);
    else
        *reinterpret_cast<uint32_t*>(p) = v;
}

void write_registers(uint8_t* b) {
    GpuState& s = g_gpu;
    std::memset(b, 0, kRegBytes);
    each_field(s, [&](uint32_t off, auto* p, int width) { put(b, off, p, width); });
    // Three values share this word: the frame count in bits 0-7, the active flag in bit 8, and bit
    // 9, which is set in every block written here. Three frames with the hold active give 303h;
    // none and inactive give 200h.
    const uint32_t hold = uint32_t(s.depth24_hold_frames & 0xFF) | 0x200u | (s.depth24_hold_active ? 0x100u : 0u);
    psx_le::put32(b + 280, hold);
    std::memcpy(b + 288, "GPR1", 4);
}

// Checks neither the tag nor any range, so bytes from outside must pass validate_registers before
// they are parsed into g_gpu. Only the fields of the block are assigned; the other members of s,
// such as the configuration and the queue, keep their values.
void parse_registers(const uint8_t* b, GpuState& s) {
    each_field(s, [&](uint32_t off, auto* p, int width) { get(b, off, p, width); });
    const uint32_t hold = psx_le::get32(b + 280);
    s.depth24_hold_frames = hold & 0xFF;
    // With bit 9 set, bit 8 alone decides, so 205h means five frames and not active. Without bit
    // 9, any nonzero value in the low nine bits counts as active.
    s.depth24_hold_active = (hold & 0x200) ? (hold >> 8) & 1 : (hold & 0x1FF) != 0;
}

// The queue block, then the reference-timing model's "SGR1" block when it is on.
// Then the reference raster path's texture caches.
uint32_t texture_cache_bytes() { return source_gpu_runtime_active() ? sw_source_texture_snapshot_bytes() : 0; }
// The size follows the models that are on now, not anything stored in the block. A snapshot can
// thus only be loaded under a configuration that gives the same tail size.
uint32_t tail_bytes() {
    return (g_gpu.dma_model ? kQueueBytes : 0) + source_gpu_runtime_snapshot_bytes() + texture_cache_bytes();
}
// The queue block's mode word: the DMA model, plus 20h under the reference timing.
uint32_t queue_mode_word() {
    return static_cast<uint32_t>(g_gpu.dma_model_kind) | (source_gpu_runtime_active() ? 0x20u : 0u);
}

// Returns false so that a check can record its message and leave in one statement; in the
// functions that return int this becomes 0.
bool fail(const char* why) {
    s_error = why;
    psx_snapshot_bad_field("%s", why);
    return false;
}

bool validate_registers(const uint8_t* b) {
    if (std::memcmp(b + 288, "GPR1", 4) != 0) return fail("GPU register block has no GPR1 tag");
    // Decoding goes into a scratch record, so a refused block leaves g_gpu as it was, and the
    // checks see the same values that a later parse would apply.
    GpuState t{};
    parse_registers(b, t);
    // The raw word is read again because parsing drops the bits it does not know. The mask 303h
    // also limits the frame count to 0-3: 203h passes, while 204h is refused for its bit 2.
    const uint32_t hold = psx_le::get32(b + 280);
    // The right edge may be 1024, one past the last column, since it is an end and not a position.
    if (t.depth24_upload_right < 0 || t.depth24_upload_right > 1024 || t.depth24_last_height < 0 ||
        t.depth24_last_height > 1023 || !(hold & 0x200) || (hold & ~0x303u))
        return fail("GPU register block has bad 24-bit display fields");
    const int32_t flags[] = {t.texpage_y,  t.dither_enabled,     t.draw_to_display,  t.texture_disable,
                             t.set_mask_bit, t.check_mask_bit,   t.interlace_field,  t.reverse_flag,
                             t.hres2,        t.vres,             t.video_mode,       t.display_depth,
                             t.vertical_interlace, t.display_disabled, t.irq1_flag,  t.lcf,
                             t.polyline_semi_trans, t.vram_read_active};
    for (int32_t v : flags)
        if (v < 0 || v > 1) return fail("GPU register block has a flag outside 0-1");
    // polyline_has_prev is checked here and not with the flags, so values 2 and 3 are accepted for
    // it.
    const int32_t twobit[] = {t.semi_transparency, t.texpage_colors, t.hres1, t.dma_direction, t.polyline_has_prev};
    for (int32_t v : twobit)
        if (v < 0 || v > 3) return fail("GPU register block has a mode outside 0-3");
    if (t.texpage_x < 0 || t.texpage_x > 15 || t.gp0_state < 0 || t.gp0_state > 4)
        return fail("GPU register block has a bad texture page or GP0 state");
    if (t.texture_window_value < 0 || t.texture_window_value > 0xFFFFF)
        return fail("GPU register block has a bad texture window");
    // Rows share the 0-1023 limit with columns here; only display_area_y gets the tighter limit of
    // 511, in the next check.
    const int32_t upto1023[] = {t.draw_area_left, t.draw_area_top, t.draw_area_right, t.draw_area_bottom,
                                t.display_area_x, t.v_display_y1,  t.v_display_y2};
    for (int32_t v : upto1023)
        if (v < 0 || v > 1023) return fail("GPU register block has a drawing or display area outside VRAM");
    if (t.display_area_y < 0 || t.display_area_y > 511 || t.h_display_x1 < 0 || t.h_display_x1 > 4095 ||
        t.h_display_x2 < 0 || t.h_display_x2 > 4095)
        return fail("GPU register block has a bad display range");
    // Sixteen is the length of gp0_cmd_buf, which the word counters index. The upload limit
    // 0x40000 is 262144 words: a full 1024 x 512 VRAM has 524288 pixels, and one word carries two.
    if (t.gp0_words_collected < 0 || t.gp0_words_collected > 16 || t.gp0_words_needed < 0 ||
        t.gp0_words_needed > 16 || t.vram_write_remaining < 0 || t.vram_write_remaining > 0x40000)
        return fail("GPU register block has bad command counters");
    // Drawing offsets have the signed 11-bit range that sext11 produces; the stored polyline point
    // is allowed one bit more.
    if (t.draw_offset_x < -1024 || t.draw_offset_x > 1023 || t.draw_offset_y < -1024 || t.draw_offset_y > 1023 ||
        t.polyline_prev_x < -2048 || t.polyline_prev_x > 2047 || t.polyline_prev_y < -2048 ||
        t.polyline_prev_y > 2047)
        return fail("GPU register block has a bad drawing offset or polyline point");
    // State 1 means a command is still waiting for words, so 3 of 4 passes and 4 of 4 does not. At
    // least one word must be present because the next check takes the opcode from the first buffer
    // entry.
    if (t.gp0_state == 1 &&
        !(t.gp0_words_collected >= 1 && t.gp0_words_collected < t.gp0_words_needed && t.gp0_words_needed >= 2))
        return fail("GPU register block has a command in assembly with bad counters");
    // The command in assembly runs by its first word's opcode once its words
    // are in: that opcode must be a command of exactly the words counted
    // (a polyline or unknown opcode here would reach a halt meant for guest
    // commands).
    if (t.gp0_state == 1 && gpu_gp0_command_word_count(t.gp0_cmd_buf[0] >> 24) != t.gp0_words_needed)
        return fail("GPU register block has a command in assembly whose opcode does not match its length");
    // Origin and size are bounded separately, not their sum: x 1000 with width 100 passes. Code
    // that walks a transfer cannot assume that the rectangle ends before the edge of VRAM.
    if (t.vram_write_x > 1023 || t.vram_read_x > 1023 || t.vram_write_y > 511 || t.vram_read_y > 511 ||
        t.vram_write_w > 1024 || t.vram_read_w > 1024 || t.vram_write_h > 512 || t.vram_read_h > 512)
        return fail("GPU register block has a transfer outside VRAM");
    // The cursor only matters while an upload is open, so in other states leftover values are
    // accepted. For a width of 64 the column may be 0 to 63. The fields are unsigned and need no
    // lower bound.
    if (t.gp0_state == 2 && !(t.vram_write_w && t.vram_write_h && t.vram_write_col < t.vram_write_w &&
                              t.vram_write_row < t.vram_write_h && t.vram_write_remaining != 0))
        return fail("GPU register block has an upload with a bad cursor");
    // A download is marked by its own flag and not by gp0_state, so its cursor is checked whatever
    // the command state is.
    if (t.vram_read_active && !(t.vram_read_w && t.vram_read_h && t.vram_read_col < t.vram_read_w &&
                                t.vram_read_row < t.vram_read_h))
        return fail("GPU register block has a download with a bad cursor");
    return true;
}

// Runs in two modes over the same bytes: apply false only checks, apply true also restores. Call
// it with true only after a pass with false has accepted the block, as gpu_snapshot_read does,
// because the texture caches are restored before the queue checks are repeated further down.
bool tail(const uint8_t* b, uint32_t size, bool apply) {
    // The exact size match comes first because the offsets below are fixed and are not checked
    // again one by one.
    if (size != tail_bytes()) return fail("GPU snapshot tail does not match the timing model");
    if (size == 0) return true;
    // The reference-timing block is checked first: a refused one changes nothing.
    const uint32_t model_bytes = source_gpu_runtime_snapshot_bytes();
    // The queue block comes first when it is present; without it the reference-timing block starts
    // at offset 0.
    const uint32_t model_at = g_gpu.dma_model ? kQueueBytes : 0;
    if (model_bytes && !source_gpu_runtime_snapshot_read(b + model_at, model_bytes, 0))
        return fail("GPU reference-timing block refused");
    const uint32_t cache_bytes = texture_cache_bytes();
    const uint8_t* cache = b + model_at + model_bytes;
    if (cache_bytes && !sw_source_texture_snapshot_read(cache, cache_bytes, 0))
        return fail("GPU reference texture cache block refused");
    if (apply && cache_bytes) sw_source_texture_snapshot_read(cache, cache_bytes, 1);
    // With no queue block there is nothing more to check, and b itself is the start of the
    // reference-timing block.
    if (!g_gpu.dma_model) {
        if (apply) source_gpu_runtime_snapshot_read(b, model_bytes, 1);
        return true;
    }
    if (std::memcmp(b, "GSQ1", 4) != 0) return fail("GPU queue block has no GSQ1 tag");
    GpuState& s = g_gpu;
    // The size alone cannot tell two DMA model kinds apart, since their queue blocks are equally
    // long; the mode word does.
    if (psx_le::get32(b + 4) != queue_mode_word())
        return fail("GPU queue block was written with another DMA model");
    // All sixteen slots are checked, including those past the queue count, because all sixteen are
    // restored.
    for (int i = 0; i < 16; ++i)
        if (psx_le::get32(b + 136 + 4 * i) >= 0x10000u) return fail("GPU queue block has a bad list node");
    const uint32_t count = psx_le::get32(b + 200);
    const int32_t budget = static_cast<int32_t>(psx_le::get32(b + 204));
    const uint32_t hold = psx_le::get32(b + 216);
    const int32_t second = static_cast<int32_t>(psx_le::get32(b + 224));
    // The count is unsigned, so one comparison covers it. The budget is signed and has only an
    // upper limit: FFFFFFF6h reads as -10 and is accepted. The second-quad cost may not be
    // negative.
    if (count > 16 || budget > 256 || hold > 1 || second < 0 || psx_le::get32(b + 228) > 2 ||
        psx_le::get32(b + 232) > 1)
        return fail("GPU queue block has values out of range");
    // From here on the function only writes state; a new check on the queue block belongs above
    // this line.
    if (!apply) return true;
    if (model_bytes) source_gpu_runtime_snapshot_read(b + model_at, model_bytes, 1);
    for (int i = 0; i < 16; ++i) {
        s.q.queue_words[i] = psx_le::get32(b + 8 + 4 * i);
        s.q.queue_source_addrs[i] = psx_le::get32(b + 72 + 4 * i);
        s.q.queue_list_nodes[i] = psx_le::get32(b + 136 + 4 * i);
    }
    s.q.queue_count = count;
    s.q.queue_budget = budget;
    // The queue clock may not stand after the restored cycle count (the
    // queue refuses to run backwards): a later stamp counts as now.
    s.q.queue_last_cycle = std::min<uint64_t>(psx_le::get64(b + 208), psx_get_cycle_count());
    s.quad_hold_active = static_cast<int32_t>(hold);
    s.quad_hold_threshold = static_cast<int32_t>(psx_le::get32(b + 220));
    s.last_quad_second_cost = second;
    s.gsq_reserved[0] = psx_le::get32(b + 228);
    s.gsq_reserved[1] = psx_le::get32(b + 232);
    return true;
}

// The offsets mirror those in tail and must change with them: three arrays of 64 bytes at 8, 72
// and 136, then the single values from 200 on. Unused slots are written too, which keeps the block
// at a fixed size.
void write_queue(uint8_t* b) {
    const GpuState& s = g_gpu;
    std::memcpy(b, "GSQ1", 4);
    psx_le::put32(b + 4, queue_mode_word());
    for (int i = 0; i < 16; ++i) {
        psx_le::put32(b + 8 + 4 * i, s.q.queue_words[i]);
        psx_le::put32(b + 72 + 4 * i, s.q.queue_source_addrs[i]);
        psx_le::put32(b + 136 + 4 * i, s.q.queue_list_nodes[i]);
    }
    psx_le::put32(b + 200, s.q.queue_count);
    psx_le::put32(b + 204, static_cast<uint32_t>(s.q.queue_budget));
    psx_le::put64(b + 208, s.q.queue_last_cycle);
    psx_le::put32(b + 216, static_cast<uint32_t>(s.quad_hold_active));
    psx_le::put32(b + 220, static_cast<uint32_t>(s.quad_hold_threshold));
    psx_le::put32(b + 224, static_cast<uint32_t>(s.last_quad_second_cost));
    // The last two words go out as zero whatever gsq_reserved holds, although tail accepts small
    // values there and keeps them in the state.
    psx_le::put32(b + 228, 0);
    psx_le::put32(b + 232, 0);
}

// Copies drawing settings from g_gpu to the renderer, so it must run after the registers have been
// parsed; run earlier, it would hand over the old values.
void reapply_front(bool all) {
    const GpuState& s = g_gpu;
    gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    gr_set_dither(s.dither_enabled);
    if (!all) return;
    gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
    gr_set_texture_window(static_cast<uint32_t>(s.texture_window_value));
    gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
}

// There is one slot: a new save replaces the last one. Next to the encoded registers it keeps the
// few counters and split-screen fields that the register block has no room for.
struct Checkpoint {
    bool saved;
    uint8_t regs[kCheckpointBytes];
    uint32_t gpustat_read_count;
    int32_t doff_min, doff_max;
    uint32_t doff_cnt;
    uint8_t split_left_seen, split_right_seen;
    uint16_t split_display_w, split_display_h;
};
Checkpoint s_checkpoint{};

}  // namespace
}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

// The result changes when a timing model is switched on or off, so ask for it again before sizing
// a buffer.
uint32_t gpu_snapshot_bytes(void) { return kRegBytes + tail_bytes(); }
uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }

// The buffer must hold gpu_snapshot_bytes() bytes; no size is passed, so only null can be refused.
// The blocks go out in the order that tail reads them: registers, queue, reference timing, texture
// caches.
int gpu_snapshot_write(uint8_t* buf) {
    if (!buf) return 0;
    write_registers(buf);
    if (g_gpu.dma_model) write_queue(buf + kRegBytes);
    if (source_gpu_runtime_active()) {
        uint8_t* at = buf + kRegBytes + (g_gpu.dma_model ? kQueueBytes : 0);
        source_gpu_runtime_snapshot_write(at);
        sw_source_texture_snapshot_write(at + source_gpu_runtime_snapshot_bytes());
    }
    return 1;
}
int gpu_cosim_snapshot_write(uint8_t* buf) { return gpu_snapshot_write(buf); }

// Returns the message of the latest refusal. The next validation resets it, so read it before
// trying another block.
const char* gpu_snapshot_error(void) { return s_error; }

// Changes no GPU state, so a caller can check a block before committing to a load. The size is
// compared first because both later checks read at fixed offsets.
int gpu_snapshot_validate(const uint8_t* buf, uint32_t size) {
    s_error = "";
    if (!buf || size != gpu_snapshot_bytes()) return fail("GPU snapshot size does not match this configuration");
    if (!tail(buf + kRegBytes, size - kRegBytes, false)) return 0;
    return validate_registers(buf) ? 1 : 0;
}

// The machine's cycle count must already be restored when this runs: the queue clock is limited by
// it and the draw timing is set from it. Validation covers the registers and the whole tail before
// the first field changes, so a refused block leaves the running state alone.
int gpu_snapshot_read(const uint8_t* buf, uint32_t size) {
    if (!gpu_snapshot_validate(buf, size)) return 0;
    GpuState& s = g_gpu;
    parse_registers(buf, s);
    tail(buf + kRegBytes, size - kRegBytes, true);
    // The draw budget and busy time are not in the block. They start again at the current cycle,
    // so that a stamp from before the load cannot keep the GPU busy.
    s.draw_budget = 0;
    s.draw_busy_until = s.draw_budget_cycle = psx_get_cycle_count();
    psx_video_timing_set_pal(s.video_mode);
    vblank_reset_split_and_stats();
    diag_reset_transfers();
    // Our backends keep every setting the commands gave them, so all of it
    // is handed back, not only what the reference model keeps.
    reapply_front(true);
    gr_set_semi_transparency(0, s.semi_transparency);
    // State 2 is an upload still receiving words, and the renderer has to be told whether one is
    // open after the load.
    gr_vram_upload_set_open(s.gp0_state == 2);
    ws_nw_sync_target();
    return 1;
}

// Clears the three words at 276, 280 and 284: the 24-bit upload edge, the hold word and the last
// height. The result is for comparison only, since without bit 9 in the hold word
// gpu_snapshot_validate refuses it. A null or short buffer is left alone.
void gpu_snapshot_mask_present_helpers(uint8_t* buf, uint32_t size) {
    if (buf && size >= kRegBytes) std::memset(buf + 276, 0, 12);
}

// Returns the length without the final zero, 0 when there is no usable buffer, or -1 with an
// emptied buffer when formatting fails. Text that does not fit is cut off and still counts as
// success. The depth24 fields are not listed.
int32_t gpu_cosim_dump(char* buf, size_t size) {
    if (!buf || size < 2) return 0;
    GpuState& s = g_gpu;
    size_t used = 0;
    buf[0] = '\0';
    bool stop = false;
    // Once fewer than two bytes are left, stop stays set and later pieces are skipped, so the dump
    // ends at the first cut and has no gaps. Skipping returns true because only a formatting error
    // should end in -1.
    auto piece = [&](const char* fmt, auto... args) {
        if (stop || size - used < 2) {
            stop = true;
            return true;
        }
        const int n = format_into(buf + used, size - used, fmt, args...);
        if (n < 0) return false;
        // The formatter may report more than fitted, so the position is held at the final zero:
        // with size 100, used 95 and n 12, it becomes 99 and not 107.
        used = std::min(size - 1, used + static_cast<size_t>(n));
        return true;
    };
    // The value parameter is unsigned long long so that the argument matches %llx whatever width
    // the field has.
    auto kv = [&](const char* key, unsigned long long v) { return piece(" %s %llx", key, v); };
    const struct {
        const char* key;
        int32_t* v;
    } head[] = {{"texpage_x", &s.texpage_x}, {"texpage_y", &s.texpage_y}, {"semi_transparency", &s.semi_transparency},
                {"texpage_colors", &s.texpage_colors}, {"dither_enabled", &s.dither_enabled},
                {"draw_to_display", &s.draw_to_display}, {"texture_disable", &s.texture_disable},
                {"texture_window_value", &s.texture_window_value}, {"set_mask_bit", &s.set_mask_bit},
                {"check_mask_bit", &s.check_mask_bit}, {"interlace_field", &s.interlace_field},
                {"reverse_flag", &s.reverse_flag}, {"draw_area_left", &s.draw_area_left},
                {"draw_area_top", &s.draw_area_top}, {"draw_area_right", &s.draw_area_right},
                {"draw_area_bottom", &s.draw_area_bottom}, {"draw_offset_x", &s.draw_offset_x},
                {"draw_offset_y", &s.draw_offset_y}, {"hres1", &s.hres1}, {"hres2", &s.hres2}, {"vres", &s.vres},
                {"video_mode", &s.video_mode}, {"display_depth", &s.display_depth},
                {"vertical_interlace", &s.vertical_interlace}, {"display_disabled", &s.display_disabled},
                {"irq1_flag", &s.irq1_flag}, {"dma_direction", &s.dma_direction}, {"lcf", &s.lcf},
                {"display_area_x", &s.display_area_x}, {"display_area_y", &s.display_area_y},
                {"h_display_x1", &s.h_display_x1}, {"h_display_x2", &s.h_display_x2},
                {"v_display_y1", &s.v_display_y1}, {"v_display_y2", &s.v_display_y2}};
    bool ok = true;
    // The cast to 32 bits comes before the widening: an offset of -1 prints as ffffffff and not as
    // sixteen digits.
    for (const auto& f : head) ok = ok && kv(f.key, static_cast<uint32_t>(*f.v));
    ok = ok && kv("gpuread_latch", s.gpuread_latch) && kv("gpuread_data_last", s.gpuread_data_last) &&
         kv("gp0_state", static_cast<uint32_t>(s.gp0_state));
    for (int i = 0; i < 16 && ok; ++i) ok = piece(" gp0_cmd_buf%d %08x", i, s.gp0_cmd_buf[i]);
    // This table holds values and not pointers because its fields differ in width and sign.
    const struct {
        const char* key;
        uint32_t v;
    } tail_fields[] = {{"gp0_words_collected", static_cast<uint32_t>(s.gp0_words_collected)},
                       {"gp0_words_needed", static_cast<uint32_t>(s.gp0_words_needed)},
                       {"gp0_next_source_addr", s.gp0_next_source_addr},
                       {"gp0_cmd_source_addr", s.gp0_cmd_source_addr},
                       {"polyline_color", s.polyline_color},
                       {"polyline_prev_x", static_cast<uint32_t>(s.polyline_prev_x)},
                       {"polyline_prev_y", static_cast<uint32_t>(s.polyline_prev_y)},
                       {"polyline_prev_c", s.polyline_prev_c},
                       {"polyline_semi_trans", static_cast<uint32_t>(s.polyline_semi_trans)},
                       {"polyline_has_prev", static_cast<uint32_t>(s.polyline_has_prev)},
                       {"vram_write_x", s.vram_write_x},
                       {"vram_write_y", s.vram_write_y},
                       {"vram_write_w", s.vram_write_w},
                       {"vram_write_h", s.vram_write_h},
                       {"vram_write_col", s.vram_write_col},
                       {"vram_write_row", s.vram_write_row},
                       {"vram_write_remaining", static_cast<uint32_t>(s.vram_write_remaining)},
                       {"vram_read_active", static_cast<uint32_t>(s.vram_read_active)},
                       {"vram_read_x", s.vram_read_x},
                       {"vram_read_y", s.vram_read_y},
                       {"vram_read_w", s.vram_read_w},
                       {"vram_read_h", s.vram_read_h},
                       {"vram_read_col", s.vram_read_col},
                       {"vram_read_row", s.vram_read_row}};
    for (const auto& f : tail_fields) ok = ok && kv(f.key, f.v);
    ok = ok && piece("\n");
    if (!ok) {
        buf[0] = '\0';
        return -1;
    }
    return static_cast<int32_t>(used);
}

// A return of 0 means that nothing was saved; a checkpoint taken earlier then stays in the slot
// and can still be restored.
int gpu_pass_checkpoint_save(void) {
    if (gpu_snapshot_bytes() > kCheckpointBytes) return 0;
    Checkpoint& c = s_checkpoint;
    write_registers(c.regs);
    const GpuState& s = g_gpu;
    c.gpustat_read_count = s.gpustat_read_count;
    c.doff_min = g_doff_min_this;
    c.doff_max = g_doff_max_this;
    c.doff_cnt = g_doff_cnt_this;
    c.split_left_seen = s.split_left_seen;
    c.split_right_seen = s.split_right_seen;
    c.split_display_w = s.split_display_w;
    c.split_display_h = s.split_display_h;
    gpu_ws_tags_checkpoint_save();  // primitive tags and the display-list prepass
    c.saved = true;
    return 1;
}

// The saved registers need no range check, since write_registers made them from the running state.
// VRAM contents are not part of the checkpoint, so pixels drawn since the save stay.
void gpu_pass_checkpoint_restore(void) {
    Checkpoint& c = s_checkpoint;
    if (!c.saved) return;
    GpuState& s = g_gpu;
    parse_registers(c.regs, s);
    s.gpustat_read_count = c.gpustat_read_count;
    g_doff_min_this = c.doff_min;
    g_doff_max_this = c.doff_max;
    g_doff_cnt_this = c.doff_cnt;
    s.split_left_seen = c.split_left_seen;
    s.split_right_seen = c.split_right_seen;
    s.split_display_w = c.split_display_w;
    s.split_display_h = c.split_display_h;
    gpu_ws_tags_checkpoint_restore();
    reapply_front(true);
    ws_nw_sync_target();
    // A checkpoint is used up by one restore; a second call does nothing until the next save.
    c.saved = false;
}

// Hashes the encoded block and not the struct, so padding and host-side members cannot affect the
// result. A return of 0 means that the snapshot is over the checkpoint limit and no hash was made.
uint64_t gpu_pass_state_hash(void) {
    if (gpu_snapshot_bytes() > kCheckpointBytes) return 0;
    uint8_t b[kRegBytes];
    write_registers(b);
    // This is 64-bit FNV-1a: each byte is mixed in by XOR before the multiplication, so the order
    // of the bytes matters. The status read count is then folded in as one whole number, because
    // the register block does not carry it.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t byte : b) h = (h ^ byte) * 0x100000001B3ull;
    return (h ^ g_gpu.gpustat_read_count) * 0x100000001B3ull;
}

}  // extern "C"
