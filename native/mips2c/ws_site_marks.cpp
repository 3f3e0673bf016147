// Marks the functions and sites game.toml's widescreen tables name in the
// functions our generator compiles (the calls themselves: ws_sites.cpp).
#include <algorithm>
#include <cstdio>

#include "native/mips2c/mips2c.h"
#include "native/mips2c/ws_sites.h"

namespace fennrel::mips2c {

size_t mark_widescreen_sites(const Image& image, std::vector<Function>& functions, const WidescreenSites& sites,
                             std::string* log) {
    const struct {
        uint32_t pc;
        uint8_t kind;
        const char* name;
    } wanted[] = {
        {sites.count_site, WS_SITE_COUNT, "count_site"},
        {sites.startcol_site, WS_SITE_STARTCOL, "startcol_site"},
        {sites.startx_site, WS_SITE_STARTX, "startx_site"},
        {sites.stream_left_site, WS_SITE_STREAM_LEFT, "stream_left_site"},
        {sites.stream_right_site, WS_SITE_STREAM_RIGHT, "stream_right_site"},
        {sites.bufbase_site, WS_SITE_BUFBASE, "bufbase_site"},
        {sites.cap_site, WS_SITE_CAP, "cap_site"},
    };
    size_t n = 0;
    for (Function& f : functions) {
        f.ws_entry = 0;
        f.ws_sites.clear();
        for (uint32_t e : sites.sprite_tag_funcs)
            if (e != 0 && ws_kseg0_of(e) == f.entry) f.ws_entry |= WS_ENTRY_SPRITE_TAG;
        if (sites.bg2d_init_func != 0 && ws_kseg0_of(sites.bg2d_init_func) == f.entry) f.ws_entry |= WS_ENTRY_BG2D_INIT;
        n += size_t(f.ws_entry & 1) + size_t(f.ws_entry >> 1);
        for (const auto& s : wanted) {
            const uint32_t a = ws_kseg0_of(s.pc);
            if (s.pc == 0 || !image.has(a) || !std::binary_search(f.insns.begin(), f.insns.end(), a)) continue;
            const char* why = ws_site_refusal(image.word(a), s.kind);
            if (!why && image.has(a - 4) && std::binary_search(f.insns.begin(), f.insns.end(), a - 4) &&
                ws_transfer_word(image.word(a - 4)))
                why = "is a delay slot";
            if (why) {
                if (log) *log += "widescreen.bg2d." + std::string(s.name) + " " + ws_hex8(a) + " " + why + ": skipped\n";
                continue;
            }
            f.ws_sites.emplace_back(a, s.kind);
            ++n;
        }
        std::sort(f.ws_sites.begin(), f.ws_sites.end());
        f.ws_sites.erase(std::unique(f.ws_sites.begin(), f.ws_sites.end(),
                                     [](const auto& x, const auto& y) { return x.first == y.first; }),
                         f.ws_sites.end());
    }
    return n;
}

}  // namespace fennrel::mips2c
