// The widescreen display-list prepass and its validators over guest RAM the
// input fills: lists that loop, leave RAM or claim wrong word counts, and
// the tagging operations over whatever packets the bytes form. Work stays
// bounded (8,192 nodes, 2,048 items) and nothing reads outside RAM.
#include <cstring>

#include "core/bus/memory.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "geometry/widescreen.h"
#include "geometry/widescreen/ws_prepass.h"

namespace {

constexpr uint32_t kBase = 0x80030000u, kBytes = 0x10000u;

uint32_t word_at(const uint8_t* d, size_t size, size_t i) {
    uint32_t w = 0;
    if (i + 4 <= size) std::memcpy(&w, d + i, 4);
    return w;
}

}  // namespace

FENNREL_FUZZ_TARGET(ws_prepass) {
    fennrel_fuzz::machine();
    // Byte 0 picks squash or native wide; the rest fills RAM from kBase.
    const int mode = (size > 0 && (data[0] & 1)) ? WS_MODE_NATIVE_WIDE : WS_MODE_SQUASH;
    gpu_ws_reset();
    gpu_ws_configure(16, 9, 0, 0, mode);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    const uint8_t* ram = size > 0 ? data + 1 : data;
    const size_t n = size > 0 ? size - 1 : 0;
    for (uint32_t off = 0; off < kBytes; off += 4) psx_write_word_raw(kBase + off, word_at(ram, n, off));
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(kBase);
    // Validate along the list as the walker would, at most 64 nodes.
    uint32_t addr = kBase;
    for (int i = 0; i < 64; ++i) {
        const uint32_t header = psx_read_word_raw(addr);
        gpu_ws_validate_linked_list_header(addr, header);
        gpu_ws_validate_linked_list_node(addr, header >> 24);
        gpu_set_gp0_linked_list_node(addr, header >> 24);
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
        addr = 0x80000000u | (header & 0x1FFFFCu);
    }
    gpu_ws_end_linked_list();
    // Tag every eighth word's packet and ask the draw-time questions of it.
    for (uint32_t off = 0; off < 512 && off + 64 <= kBytes; off += 32) {
        const uint32_t a = kBase + off;
        gpu_ws_tag_hud_prim(a, 1);
        gpu_ws_tag_background_prim(a);
        gpu_ws_tag_repeat_rect(a, int32_t(word_at(ram, n, off) & 0x1FFF));
        gpu_ws_tag_radial_screen_mask_quad(a, float(word_at(ram, n, off + 4) & 0x7F));
        gpu_ws_tag_screen_prim(a, 160);
        uint32_t words[16];
        int32_t count = 0;
        if (ws_hud_command_words(a + 4, words, &count)) {
            gpu_ws_set_current_command(words, count, a + 4);
            int32_t xs[4] = {0, 16, 0, 16}, ys[4] = {0, 0, 16, 16};
            ws_draw_place_vertices(words[0] >> 24, xs, ys, 4);
            int32_t x = 300, y = 10, w = 16, h = 16;
            ws_draw_place_rect(0x64, &x, &y, &w, &h);
            gpu_ws_set_current_command(nullptr, 0, 0xFFFFFFFFu);
        }
    }
    char text[2048];
    psx_ws_ui_groups_json(text, sizeof text);
    gpu_ws_reset();
    return 0;
}

FENNREL_FUZZ_SEEDS(ws_prepass) {
    // An ordering table of three levels, two glyphs on the front one, and a
    // node that points at itself.
    auto put = [](std::vector<uint8_t>& b, uint32_t off, uint32_t w) {
        if (b.size() < off + 4) b.resize(off + 4, 0);
        std::memcpy(b.data() + off, &w, 4);
    };
    std::vector<uint8_t> list;
    put(list, 0, 0x00030004u);
    put(list, 4, 0x00030008u);
    put(list, 8, 0x00030100u);
    put(list, 0x100, 0x02030110u);
    put(list, 0x104, 0x78F0F0F0u);
    put(list, 0x108, 0x00100120u);
    put(list, 0x110, 0x02FFFFFFu);
    put(list, 0x114, 0x78F0F0F0u);
    put(list, 0x118, 0x00100130u);
    std::vector<uint8_t> seed{0};
    seed.insert(seed.end(), list.begin(), list.end());
    std::vector<uint8_t> loop{1, 0x00, 0x00, 0x03, 0x00};
    return {{"ot_glyphs", seed}, {"self_loop", loop}};
}
