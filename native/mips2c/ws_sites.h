// The widescreen calls our generator writes into a game's code where its
// game.toml asks for them: the sprite tag at the entry of each function of
// `[widescreen] sprite_tag_funcs`, the 2D background stage's start at the
// entry of `[widescreen.bg2d] init_func`, and the column-streaming functions
// at the background sites of `[widescreen.bg2d]`, each applied to the value
// the site's instruction computes. They reach the runtime through the host
// callback table (the OVERLAY_SLOT_WS_ slots).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fennrel::mips2c {

// What game.toml names (guest addresses in any segment; 0 is none).
struct WidescreenSites {
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t bg2d_init_func = 0;
    uint32_t count_site = 0, startcol_site = 0, startx_site = 0, stream_left_site = 0, stream_right_site = 0,
             bufbase_site = 0, cap_site = 0;
};

// The kinds of a background site.
enum WsSiteKind : uint8_t {
    WS_SITE_COUNT = 1,         // the column count:     v = psx_ws_bg2d_cols(v)
    WS_SITE_STARTCOL = 2,      // the start column:     ANDI: psx_ws_bg2d_startcol(rs, imm), else (v, all ones)
    WS_SITE_STARTX = 3,        // the start x:          v = psx_ws_bg2d_startx(v)
    WS_SITE_STREAM_LEFT = 4,   // the left stream x:    v = psx_ws_bg2d_stream_left(v)
    WS_SITE_STREAM_RIGHT = 5,  // the right stream x:   v = psx_ws_bg2d_stream_right(v)
    WS_SITE_BUFBASE = 6,       // the buffer base:      v = psx_ws_selk_bg_bufbase(v)
    WS_SITE_CAP = 7,           // the packet limit:     SLTI/SLTIU/SLT: psx_ws_bg2d_undercap(rs, limit)
};
// Function entry calls (Function::ws_entry bits).
enum : uint8_t { WS_ENTRY_SPRITE_TAG = 1, WS_ENTRY_BG2D_INIT = 2 };

// Why an instruction cannot be a site of `kind` (null when it can): it must
// compute a register from registers and immediates (no load, no transfer),
// and a cap site must be a set-on-less-than.
const char* ws_site_refusal(uint32_t word, uint8_t kind);
// Whether a word is a branch or jump (the word after it is a delay slot).
bool ws_transfer_word(uint32_t word);

// While one function is written: its sites (address and kind, sorted).
class WsSiteScope {
public:
    explicit WsSiteScope(const std::vector<std::pair<uint32_t, uint8_t>>& sites);
    ~WsSiteScope();
    WsSiteScope(const WsSiteScope&) = delete;
    WsSiteScope& operator=(const WsSiteScope&) = delete;
};
// Whether pc is a site of the function being written (it keeps out of runs).
bool ws_site_at(uint32_t pc);
// The C before and after the site's instruction (empty when pc is no site).
std::string ws_site_before(uint32_t pc, uint32_t word);
std::string ws_site_after(uint32_t pc, uint32_t word);
// The C of a function's entry calls (WS_ENTRY_ bits; empty for none).
std::string ws_entry_calls(uint8_t entry);

// The KSEG0 form of an address, and a word as eight upper-case hex digits
// (the forms game.toml's addresses and the log lines use).
uint32_t ws_kseg0_of(uint32_t a);
std::string ws_hex8(uint32_t v);

}  // namespace fennrel::mips2c
