#include "native/mips2c/ws_sites.h"

#include <algorithm>
#include <cstdio>

#include "native/overlay/overlay_abi.h"

namespace fennrel::mips2c {
namespace {

// A branch or jump (its next word is a delay slot).
bool transfer_word(uint32_t w) {
    const uint32_t op = w >> 26, funct = w & 63;
    return (op >= 0x01 && op <= 0x07) || (op == 0 && (funct == 0x08 || funct == 0x09));
}

// The register an instruction computes from registers and immediates alone
// (0 when it is anything else: a load, a store, a transfer, a coprocessor
// move, or a write to r0).
uint32_t computed_register(uint32_t w) {
    const uint32_t op = w >> 26, funct = w & 63;
    if (op >= 0x08 && op <= 0x0F) return (w >> 16) & 31;  // ADDI .. LUI
    if (op != 0) return 0;
    const bool alu = funct == 0x00 || funct == 0x02 || funct == 0x03 || funct == 0x04 || funct == 0x06 ||
                     funct == 0x07 || funct == 0x10 || funct == 0x12 || (funct >= 0x20 && funct <= 0x27) ||
                     funct == 0x2A || funct == 0x2B;
    return alu ? (w >> 11) & 31 : 0;
}

bool set_less_than(uint32_t w) {
    const uint32_t op = w >> 26, funct = w & 63;
    return op == 0x0A || op == 0x0B || (op == 0 && (funct == 0x2A || funct == 0x2B));
}

thread_local const std::vector<std::pair<uint32_t, uint8_t>>* g_sites = nullptr;

uint8_t site_kind(uint32_t pc) {
    if (!g_sites) return 0;
    const uint32_t a = ws_kseg0_of(pc);
    const auto it = std::lower_bound(g_sites->begin(), g_sites->end(), std::make_pair(a, uint8_t(0)));
    return it != g_sites->end() && it->first == a ? it->second : 0;
}

std::string reg(uint32_t r) { return "cpu->gpr[" + std::to_string(r) + "]"; }
std::string slot_fn(const char* type, unsigned slot) {
    return "((" + std::string(type) + ")H->slot[" + std::to_string(slot) + "])";
}
std::string slot_ok(unsigned slot) { return "H && H->slot[" + std::to_string(slot) + "]"; }

}  // namespace

const char* ws_site_refusal(uint32_t word, uint8_t kind) {
    if (computed_register(word) == 0) return "computes no register from registers and immediates";
    if (kind == WS_SITE_CAP && !set_less_than(word)) return "is no set-on-less-than";
    return nullptr;
}

bool ws_transfer_word(uint32_t word) { return transfer_word(word); }

WsSiteScope::WsSiteScope(const std::vector<std::pair<uint32_t, uint8_t>>& sites) {
    g_sites = sites.empty() ? nullptr : &sites;
}
WsSiteScope::~WsSiteScope() { g_sites = nullptr; }

bool ws_site_at(uint32_t pc) { return site_kind(pc) != 0; }

std::string ws_site_before(uint32_t pc, uint32_t w) {
    const uint8_t kind = site_kind(pc);
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const bool takes_operands = (kind == WS_SITE_STARTCOL && op == 0x0C) || kind == WS_SITE_CAP;
    if (!takes_operands) return {};
    // The operands as the instruction reads them (a load in flight into one
    // of them is not seen yet).
    const std::string id = ws_hex8(pc);
    return "    uint32_t wsa_" + id + " = fx_peek(cpu, " + std::to_string(rs) + "), wsb_" + id + " = fx_peek(cpu, " +
           std::to_string(rt) + ");\n    (void)wsa_" + id + "; (void)wsb_" + id + ";\n";
}

std::string ws_site_after(uint32_t pc, uint32_t w) {
    const uint8_t kind = site_kind(pc);
    if (kind == 0) return {};
    const uint32_t op = w >> 26, d = computed_register(w);
    const std::string v = reg(d), id = ws_hex8(pc);
    const char* unary = "uint32_t (*)(uint32_t)";
    const char* binary = "uint32_t (*)(uint32_t, uint32_t)";
    std::string call;
    unsigned slot = 0;
    switch (kind) {
    case WS_SITE_COUNT: slot = OVERLAY_SLOT_WS_BG2D_COLS; break;
    case WS_SITE_STARTX: slot = OVERLAY_SLOT_WS_BG2D_STARTX; break;
    case WS_SITE_STREAM_LEFT: slot = OVERLAY_SLOT_WS_BG2D_STREAM_LEFT; break;
    case WS_SITE_STREAM_RIGHT: slot = OVERLAY_SLOT_WS_BG2D_STREAM_RIGHT; break;
    case WS_SITE_BUFBASE: slot = OVERLAY_SLOT_WS_BG2D_BUFBASE; break;
    case WS_SITE_STARTCOL:
        slot = OVERLAY_SLOT_WS_BG2D_STARTCOL;
        call = slot_fn(binary, slot) + (op == 0x0C ? "(wsa_" + id + ", " + std::to_string(w & 0xFFFFu) + "u)"
                                                   : "(" + v + ", 0xFFFFFFFFu)");
        break;
    case WS_SITE_CAP: {
        slot = OVERLAY_SLOT_WS_BG2D_UNDERCAP;
        const std::string limit = op == 0 ? "wsb_" + id : "(uint32_t)(int32_t)(int16_t)" + std::to_string(w & 0xFFFFu);
        call = slot_fn(binary, slot) + "(wsa_" + id + ", " + limit + ")";
        break;
    }
    default: return {};
    }
    if (call.empty()) call = slot_fn(unary, slot) + "(" + v + ")";
    return "    if (" + slot_ok(slot) + ") " + v + " = " + call + ";\n";
}

std::string ws_entry_calls(uint8_t entry) {
    std::string s;
    if (entry & WS_ENTRY_SPRITE_TAG)
        s += "    if (" + slot_ok(OVERLAY_SLOT_WS_SPRITE_TAG) + ") " +
             slot_fn("void (*)(CPUState*)", OVERLAY_SLOT_WS_SPRITE_TAG) + "(cpu);\n";
    if (entry & WS_ENTRY_BG2D_INIT)
        s += "    if (" + slot_ok(OVERLAY_SLOT_WS_BG2D_STAGE_INIT) + ") " +
             slot_fn("void (*)(void)", OVERLAY_SLOT_WS_BG2D_STAGE_INIT) + "();\n";
    return s;
}

uint32_t ws_kseg0_of(uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }

std::string ws_hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

}  // namespace fennrel::mips2c
