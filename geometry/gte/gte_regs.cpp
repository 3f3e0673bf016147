// GTE register file: the transfers on the CPU's architectural words and on
// the working copy, unpack and pack, and the command dispatcher.
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "geometry/gte/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace Fennrel::GTE {

namespace {

// True between the replay begin and end calls below; while set, register writes are not reported
// to PGXP.
bool s_suppressed = false;

// Control registers held as 16-bit values (read back sign-extended).
constexpr uint32_t kCtrl16Mask = 0x6C101010u;

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFFu))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
// The low half goes through uint16_t first, otherwise a negative value would fill the high half
// with ones: lo -1 and hi 2 give 0x0002FFFF.
inline uint32_t pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
inline void unpair(uint32_t v, int16_t& lo, int16_t& hi) {
    lo = static_cast<int16_t>(v & 0xFFFFu);
    hi = static_cast<int16_t>(v >> 16);
}

// Turns an IR value into a 5-bit colour level by dividing by 128 and clamping: 0x400 gives 8,
// 0xF7F gives 30, and 0xF80 or more gives 31. Negative values give 0, so callers must pass a
// sign-extended number.
uint32_t orgb_channel(int32_t ir) {
    if (ir <= 0) return 0;
    if (ir >= 0xF80) return 31;
    return static_cast<uint32_t>(ir) >> 7;
}

// Brings the architectural GTE words into canonical form (FLAG untouched).
void canonicalize(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    d[1] = sext16(d[1]);
    d[3] = sext16(d[3]);
    d[5] = sext16(d[5]);
    d[7] = zext16(d[7]);
    for (int i = 8; i <= 11; ++i) d[i] = sext16(d[i]);
    // Register 15 is a mirror of 14, the newest screen coordinate, so whatever was stored there is
    // replaced.
    d[15] = d[14];
    for (int i = 16; i <= 19; ++i) d[i] = zext16(d[i]);
    // Has to follow the sign extension of registers 9 to 11 above; a raw 0x0000FFFF would
    // otherwise count as a large positive value and give 31 instead of 0.
    d[28] = d[29] = gte_orgb(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]),
                             static_cast<int32_t>(d[11]));
    d[31] = gte_lzcr(d[30]);
    uint32_t* c = cpu->gte_ctrl;
    // The mask selects registers 4, 12, 20, 26, 27, 29 and 30. The loop stops before 31, which is
    // FLAG.
    for (int i = 0; i < 31; ++i)
        if (kCtrl16Mask & (1u << i)) c[i] = sext16(c[i]);
}

}  // namespace

bool gte_side_effects_suppressed() { return s_suppressed; }

// Counts how many leading bits equal the sign bit by inverting negative values first: 0x00FF0000
// gives 8 and 0xFFFF0000 gives 16.
uint32_t gte_lzcr(uint32_t value) {
    const uint32_t v = (value & 0x80000000u) ? ~value : value;
    // 0 and 0xFFFFFFFF both arrive here as 0, for which __builtin_clz is undefined.
    if (v == 0) return 32;
    return static_cast<uint32_t>(__builtin_clz(v));
}

// Packs three levels with IR1 in the lowest five bits: 0x80, 0x100 and 0xF80 become 1, 2 and 31,
// which gives 0x7C41.
uint32_t gte_orgb(int32_t ir1, int32_t ir2, int32_t ir3) {
    return orgb_channel(ir1) | (orgb_channel(ir2) << 5) | (orgb_channel(ir3) << 10);
}

// Reads a data register from the working copy in the same form that gte_pack stores. Signed 16-bit
// fields are widened through int32_t so that the upper half repeats the sign; the unsigned OTZ and
// SZ fields widen with zeros.
uint32_t gte_mfc2(const GTEState* s, uint32_t reg) {
    switch (reg) {
    case 0: return pair(s->VX0, s->VY0);
    case 1: return static_cast<uint32_t>(static_cast<int32_t>(s->VZ0));
    case 2: return pair(s->VX1, s->VY1);
    case 3: return static_cast<uint32_t>(static_cast<int32_t>(s->VZ1));
    case 4: return pair(s->VX2, s->VY2);
    case 5: return static_cast<uint32_t>(static_cast<int32_t>(s->VZ2));
    case 6: return s->RGBC;
    case 7: return s->OTZ;
    case 8: return static_cast<uint32_t>(static_cast<int32_t>(s->IR0));
    case 9: return static_cast<uint32_t>(static_cast<int32_t>(s->IR1));
    case 10: return static_cast<uint32_t>(static_cast<int32_t>(s->IR2));
    case 11: return static_cast<uint32_t>(static_cast<int32_t>(s->IR3));
    case 12: return s->SXY0;
    case 13: return s->SXY1;
    case 14: return s->SXY2;
    case 15: return s->SXYP;
    case 16: return s->SZ0;
    case 17: return s->SZ1;
    case 18: return s->SZ2;
    case 19: return s->SZ3;
    case 20: return s->RGB0;
    case 21: return s->RGB1;
    case 22: return s->RGB2;
    case 23: return s->RES1;
    case 24: return static_cast<uint32_t>(s->MAC0);
    case 25: return static_cast<uint32_t>(s->MAC1);
    case 26: return static_cast<uint32_t>(s->MAC2);
    case 27: return static_cast<uint32_t>(s->MAC3);
    // Registers 28 and 29 have no field of their own; both are computed from the current IR1 to
    // IR3 on each read.
    case 28:
    case 29: return gte_orgb(s->IR1, s->IR2, s->IR3);
    case 30: return static_cast<uint32_t>(s->LZCS);
    case 31: return s->LZCR;
    default: return 0;
    }
}

// Writes a data register of the working copy. Fields narrower than 32 bits keep only the low half
// of the value, and registers that are derived from others are updated here or ignored.
void gte_mtc2(GTEState* s, uint32_t reg, uint32_t v) {
    switch (reg) {
    case 0: unpair(v, s->VX0, s->VY0); break;
    case 1: s->VZ0 = static_cast<int16_t>(v); break;
    case 2: unpair(v, s->VX1, s->VY1); break;
    case 3: s->VZ1 = static_cast<int16_t>(v); break;
    case 4: unpair(v, s->VX2, s->VY2); break;
    case 5: s->VZ2 = static_cast<int16_t>(v); break;
    case 6: s->RGBC = v; break;
    case 7: s->OTZ = static_cast<uint16_t>(v); break;
    case 8: s->IR0 = static_cast<int16_t>(v); break;
    case 9: s->IR1 = static_cast<int16_t>(v); break;
    case 10: s->IR2 = static_cast<int16_t>(v); break;
    case 11: s->IR3 = static_cast<int16_t>(v); break;
    case 12: s->SXY0 = v; break;
    case 13: s->SXY1 = v; break;
    // SXY2 and SXYP are two names for the newest coordinate and must be changed together, or
    // registers 14 and 15 would read back differently.
    case 14: s->SXY2 = s->SXYP = v; break;
    // Writing register 15 pushes onto the three-entry queue: A, B, C followed by a write of D
    // becomes B, C, D. The moves must run from the oldest entry up, or values would be overwritten
    // before they are copied.
    case 15:
        s->SXY0 = s->SXY1;
        s->SXY1 = s->SXY2;
        s->SXY2 = s->SXYP = v;
        break;
    case 16: s->SZ0 = static_cast<uint16_t>(v); break;
    case 17: s->SZ1 = static_cast<uint16_t>(v); break;
    case 18: s->SZ2 = static_cast<uint16_t>(v); break;
    case 19: s->SZ3 = static_cast<uint16_t>(v); break;
    case 20: s->RGB0 = v; break;
    case 21: s->RGB1 = v; break;
    case 22: s->RGB2 = v; break;
    case 23: s->RES1 = v; break;
    case 24: s->MAC0 = static_cast<int32_t>(v); break;
    case 25: s->MAC1 = static_cast<int32_t>(v); break;
    case 26: s->MAC2 = static_cast<int32_t>(v); break;
    case 27: s->MAC3 = static_cast<int32_t>(v); break;
    // Spreads a 15-bit colour over IR1 to IR3, each level times 128: 0x7C41 gives 0x80, 0x100 and
    // 0xF80. Bit 15 and above are dropped.
    case 28:
        s->IR1 = static_cast<int16_t>((v & 0x1Fu) << 7);
        s->IR2 = static_cast<int16_t>((v << 2) & 0xF80u);
        s->IR3 = static_cast<int16_t>((v >> 3) & 0xF80u);
        break;
    // The leading-bit count is worked out at the write, so reading register 31 only returns the
    // stored LZCR.
    case 30:
        s->LZCS = static_cast<int32_t>(v);
        s->LZCR = gte_lzcr(v);
        break;
    default: break;  // 29, 31 and out of range: ignored
    }
}

// Reads a control register from the working copy. The lambda takes int32_t, so the 16-bit fields
// passed to it are sign-extended on the way in.
uint32_t gte_cfc2(const GTEState* s, uint32_t reg) {
    auto sx = [](int32_t v) { return static_cast<uint32_t>(v); };
    switch (reg) {
    case 0: return pair(s->RT11, s->RT12);
    // The nine 16-bit matrix entries are packed row by row, two to a word, so a word can span two
    // rows, and the ninth sits alone in its register.
    case 1: return pair(s->RT13, s->RT21);
    case 2: return pair(s->RT22, s->RT23);
    case 3: return pair(s->RT31, s->RT32);
    case 4: return sx(s->RT33);
    case 5: return sx(s->TRX);
    case 6: return sx(s->TRY);
    case 7: return sx(s->TRZ);
    case 8: return pair(s->L11, s->L12);
    case 9: return pair(s->L13, s->L21);
    case 10: return pair(s->L22, s->L23);
    case 11: return pair(s->L31, s->L32);
    case 12: return sx(s->L33);
    case 13: return sx(s->RBK);
    case 14: return sx(s->GBK);
    case 15: return sx(s->BBK);
    case 16: return pair(s->LR1, s->LR2);
    case 17: return pair(s->LR3, s->LG1);
    case 18: return pair(s->LG2, s->LG3);
    case 19: return pair(s->LB1, s->LB2);
    case 20: return sx(s->LB3);
    case 21: return sx(s->RFC);
    case 22: return sx(s->GFC);
    case 23: return sx(s->BFC);
    case 24: return sx(s->OFX);
    case 25: return sx(s->OFY);
    case 26: return sx(static_cast<int16_t>(s->H));  // H reads back sign-extended
    case 27: return sx(s->DQA);
    case 28: return sx(s->DQB);
    case 29: return sx(s->ZSF3);
    case 30: return sx(s->ZSF4);
    case 31: return s->FLAG;
    default: return 0;
    }
}

// Writes a control register of the working copy; w is the full word and h its low half as a signed
// number, for the registers that hold only 16 bits.
void gte_ctc2(GTEState* s, uint32_t reg, uint32_t v) {
    const int32_t w = static_cast<int32_t>(v);
    const int16_t h = static_cast<int16_t>(v);
    switch (reg) {
    case 0: unpair(v, s->RT11, s->RT12); break;
    case 1: unpair(v, s->RT13, s->RT21); break;
    case 2: unpair(v, s->RT22, s->RT23); break;
    case 3: unpair(v, s->RT31, s->RT32); break;
    case 4: s->RT33 = h; break;
    case 5: s->TRX = w; break;
    case 6: s->TRY = w; break;
    case 7: s->TRZ = w; break;
    case 8: unpair(v, s->L11, s->L12); break;
    case 9: unpair(v, s->L13, s->L21); break;
    case 10: unpair(v, s->L22, s->L23); break;
    case 11: unpair(v, s->L31, s->L32); break;
    case 12: s->L33 = h; break;
    case 13: s->RBK = w; break;
    case 14: s->GBK = w; break;
    case 15: s->BBK = w; break;
    case 16: unpair(v, s->LR1, s->LR2); break;
    case 17: unpair(v, s->LR3, s->LG1); break;
    case 18: unpair(v, s->LG2, s->LG3); break;
    case 19: unpair(v, s->LB1, s->LB2); break;
    case 20: s->LB3 = h; break;
    case 21: s->RFC = w; break;
    case 22: s->GFC = w; break;
    case 23: s->BFC = w; break;
    case 24: s->OFX = w; break;
    case 25: s->OFY = w; break;
    // Kept unsigned for calculation although it reads back signed: writing 0x8000 stores 32768,
    // and gte_cfc2 returns 0xFFFF8000.
    case 26: s->H = static_cast<uint16_t>(v); break;
    case 27: s->DQA = h; break;
    case 28: s->DQB = w; break;
    case 29: s->ZSF3 = h; break;
    case 30: s->ZSF4 = h; break;
    case 31:
        // Only the bits in FLAG_WRITE_MASK are stored; the summary bit is then set if the written
        // value has any bit of FLAG_ERROR_MASK.
        s->FLAG = v & FLAG_WRITE_MASK;
        if (v & FLAG_ERROR_MASK) s->FLAG |= FLAG_SUMMARY;
        break;
    default: break;
    }
}

// Builds the working copy from the CPU's words. Data words 15, 28, 29 and 31 are not read, since
// they follow from 14, 9 to 11, and 30, so stale contents there do no harm.
void gte_unpack(const CPUState* cpu, GTEState* s) {
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    unpair(d[0], s->VX0, s->VY0);
    s->VZ0 = static_cast<int16_t>(d[1]);
    unpair(d[2], s->VX1, s->VY1);
    s->VZ1 = static_cast<int16_t>(d[3]);
    unpair(d[4], s->VX2, s->VY2);
    s->VZ2 = static_cast<int16_t>(d[5]);
    s->RGBC = d[6];
    s->OTZ = static_cast<uint16_t>(d[7]);
    s->IR0 = static_cast<int16_t>(d[8]);
    s->IR1 = static_cast<int16_t>(d[9]);
    s->IR2 = static_cast<int16_t>(d[10]);
    s->IR3 = static_cast<int16_t>(d[11]);
    s->SXY0 = d[12];
    s->SXY1 = d[13];
    // Both names of the newest coordinate come from word 14, which sets up the equality that the
    // register writes keep.
    s->SXY2 = s->SXYP = d[14];
    s->SZ0 = static_cast<uint16_t>(d[16]);
    s->SZ1 = static_cast<uint16_t>(d[17]);
    s->SZ2 = static_cast<uint16_t>(d[18]);
    s->SZ3 = static_cast<uint16_t>(d[19]);
    s->RGB0 = d[20];
    s->RGB1 = d[21];
    s->RGB2 = d[22];
    s->RES1 = d[23];
    s->MAC0 = static_cast<int32_t>(d[24]);
    s->MAC1 = static_cast<int32_t>(d[25]);
    s->MAC2 = static_cast<int32_t>(d[26]);
    s->MAC3 = static_cast<int32_t>(d[27]);
    s->LZCS = static_cast<int32_t>(d[30]);
    // Recomputed from the source word so that LZCR agrees with LZCS even if word 31 was out of
    // date.
    s->LZCR = gte_lzcr(d[30]);

    unpair(c[0], s->RT11, s->RT12);
    unpair(c[1], s->RT13, s->RT21);
    unpair(c[2], s->RT22, s->RT23);
    unpair(c[3], s->RT31, s->RT32);
    s->RT33 = static_cast<int16_t>(c[4]);
    s->TRX = static_cast<int32_t>(c[5]);
    s->TRY = static_cast<int32_t>(c[6]);
    s->TRZ = static_cast<int32_t>(c[7]);
    unpair(c[8], s->L11, s->L12);
    unpair(c[9], s->L13, s->L21);
    unpair(c[10], s->L22, s->L23);
    unpair(c[11], s->L31, s->L32);
    s->L33 = static_cast<int16_t>(c[12]);
    s->RBK = static_cast<int32_t>(c[13]);
    s->GBK = static_cast<int32_t>(c[14]);
    s->BBK = static_cast<int32_t>(c[15]);
    unpair(c[16], s->LR1, s->LR2);
    unpair(c[17], s->LR3, s->LG1);
    unpair(c[18], s->LG2, s->LG3);
    unpair(c[19], s->LB1, s->LB2);
    s->LB3 = static_cast<int16_t>(c[20]);
    s->RFC = static_cast<int32_t>(c[21]);
    s->GFC = static_cast<int32_t>(c[22]);
    s->BFC = static_cast<int32_t>(c[23]);
    s->OFX = static_cast<int32_t>(c[24]);
    s->OFY = static_cast<int32_t>(c[25]);
    s->H = static_cast<uint16_t>(c[26]);
    s->DQA = static_cast<int16_t>(c[27]);
    s->DQB = static_cast<int32_t>(c[28]);
    s->ZSF3 = static_cast<int16_t>(c[29]);
    s->ZSF4 = static_cast<int16_t>(c[30]);
    s->FLAG = c[31] & FLAG_WRITE_MASK;
}

// Writes the working copy back over all 32 data and 32 control words. The 16-bit fields are
// widened by their signedness, which is the form canonicalize produces, so a later canonicalize
// changes nothing in them.
void gte_pack(const GTEState* s, CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    auto sx = [](int32_t v) { return static_cast<uint32_t>(v); };
    d[0] = pair(s->VX0, s->VY0);
    d[1] = sx(s->VZ0);
    d[2] = pair(s->VX1, s->VY1);
    d[3] = sx(s->VZ1);
    d[4] = pair(s->VX2, s->VY2);
    d[5] = sx(s->VZ2);
    d[6] = s->RGBC;
    d[7] = s->OTZ;
    d[8] = sx(s->IR0);
    d[9] = sx(s->IR1);
    d[10] = sx(s->IR2);
    d[11] = sx(s->IR3);
    d[12] = s->SXY0;
    d[13] = s->SXY1;
    d[14] = s->SXY2;
    d[15] = s->SXYP;
    d[16] = s->SZ0;
    d[17] = s->SZ1;
    d[18] = s->SZ2;
    d[19] = s->SZ3;
    d[20] = s->RGB0;
    d[21] = s->RGB1;
    d[22] = s->RGB2;
    d[23] = s->RES1;
    d[24] = sx(s->MAC0);
    d[25] = sx(s->MAC1);
    d[26] = sx(s->MAC2);
    d[27] = sx(s->MAC3);
    // Commands may have changed IR1 to IR3 in the working copy, so the colour mirrors are rebuilt
    // from the values being stored.
    d[28] = d[29] = gte_orgb(s->IR1, s->IR2, s->IR3);
    d[30] = sx(s->LZCS);
    d[31] = s->LZCR;

    c[0] = pair(s->RT11, s->RT12);
    c[1] = pair(s->RT13, s->RT21);
    c[2] = pair(s->RT22, s->RT23);
    c[3] = pair(s->RT31, s->RT32);
    c[4] = sx(s->RT33);
    c[5] = sx(s->TRX);
    c[6] = sx(s->TRY);
    c[7] = sx(s->TRZ);
    c[8] = pair(s->L11, s->L12);
    c[9] = pair(s->L13, s->L21);
    c[10] = pair(s->L22, s->L23);
    c[11] = pair(s->L31, s->L32);
    c[12] = sx(s->L33);
    c[13] = sx(s->RBK);
    c[14] = sx(s->GBK);
    c[15] = sx(s->BBK);
    c[16] = pair(s->LR1, s->LR2);
    c[17] = pair(s->LR3, s->LG1);
    c[18] = pair(s->LG2, s->LG3);
    c[19] = pair(s->LB1, s->LB2);
    c[20] = sx(s->LB3);
    c[21] = sx(s->RFC);
    c[22] = sx(s->GFC);
    c[23] = sx(s->BFC);
    c[24] = sx(s->OFX);
    c[25] = sx(s->OFY);
    // Goes through int16_t because H is unsigned in the working copy while its control word is
    // held sign-extended.
    c[26] = sx(static_cast<int16_t>(s->H));
    c[27] = sx(s->DQA);
    c[28] = sx(s->DQB);
    c[29] = sx(s->ZSF3);
    c[30] = sx(s->ZSF4);
    c[31] = s->FLAG;
}

}  // namespace Fennrel::GTE

using namespace Fennrel::GTE;

extern "C" {

// Normalizes the word on the way out without changing the stored state, so the result is right
// even when the words are not in canonical form. Register numbers of 32 and above read as 0.
uint32_t gte_read_data(CPUState* cpu, uint32_t reg) {
    if (reg >= 32) return 0;
    const uint32_t* d = cpu->gte_data;
    switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 7: case 16: case 17: case 18: case 19: return zext16(d[reg]);
    case 15: return d[14];
    case 28:
    case 29:
        // The casts restore the sign that a word not yet canonical may lack; without them a
        // negative IR could be read as full brightness.
        return gte_orgb(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]),
                        static_cast<int16_t>(d[11]));
    case 31: return gte_lzcr(d[30]);
    default: return d[reg];
    }
}

// Writes a data register straight to the CPU's words, following the same rules as gte_mtc2 on the
// working copy; a change to one has to be made in the other as well.
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value) {
    if (reg >= 32) return;
    gte_nclip_clear_zero_area();
    // Runs before the write because some cases build on other registers: 9 to 11 rebuild the
    // colour from all three IR words, and 15 shifts the older coordinates.
    canonicalize(cpu);
    uint32_t* d = cpu->gte_data;
    switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = sext16(value); break;
    // The colour mirrors in 28 and 29 depend on these three registers and are refreshed with each
    // write to one of them.
    case 9: case 10: case 11:
        d[reg] = sext16(value);
        d[28] = d[29] = gte_orgb(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]),
                                 static_cast<int32_t>(d[11]));
        break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = zext16(value); break;
    case 14: d[14] = d[15] = value; break;
    // The same queue push as in gte_mtc2, with word 15 kept equal to word 14.
    case 15:
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = value;
        break;
    case 28:
        d[9] = (value & 0x1Fu) << 7;
        d[10] = (value << 2) & 0xF80u;
        d[11] = (value >> 3) & 0xF80u;
        // No call to gte_orgb is needed: each level was just multiplied by 128, and packing
        // divides by 128 again, so the low 15 bits come back unchanged.
        d[28] = d[29] = value & 0x7FFFu;
        break;
    // The written value is discarded; the register keeps showing the colour derived from IR1 to
    // IR3.
    case 29:
        d[28] = d[29] = gte_orgb(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]),
                                 static_cast<int32_t>(d[11]));
        break;
    case 30:
        d[30] = value;
        d[31] = gte_lzcr(value);
        break;
    // Also discards the value; the count always follows from register 30.
    case 31: d[31] = gte_lzcr(d[30]); break;
    default: d[reg] = value; break;
    }
    // Reported after the words are updated, with the register number as written, so a push through
    // 15 is told apart from a plain write to 14. Nothing is reported during a replay.
    if (reg >= 12 && reg <= 15 && !s_suppressed) pgxp_gte_reg_written(reg, value);
}

// Sign-extends the 16-bit registers on the way out, so a word that is not canonical still reads
// correctly; the stored word is left as it is.
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg) {
    if (reg >= 32) return 0;
    const uint32_t v = cpu->gte_ctrl[reg];
    return (kCtrl16Mask & (1u << reg)) ? sext16(v) : v;
}

void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value) {
    if (reg >= 32) return;
    gte_nclip_clear_zero_area();
    canonicalize(cpu);
    uint32_t* c = cpu->gte_ctrl;
    // FLAG is handled apart from the mask test because only some of its bits can be written and
    // its summary bit is derived, as in gte_ctc2.
    if (reg == 31) {
        c[31] = value & FLAG_WRITE_MASK;
        if (value & FLAG_ERROR_MASK) c[31] |= FLAG_SUMMARY;
    } else if (kCtrl16Mask & (1u << reg)) {
        c[reg] = sext16(value);
    } else {
        c[reg] = value;
    }
}

// Besides normalizing the words, this drops the precise records, since they describe values from
// before the call. Inside a speculative section the GTE part of that waits until the section ends.
void gte_canonicalize_cpu_state(CPUState* cpu) {
    canonicalize(cpu);
    gte_precision_timeline_invalidate();
}

// Returns 1 if this call started the suppression and 0 if it was already on. Calls are not
// counted, so a caller that got 0 must not call the end function, or it would end the suppression
// for the one that started it.
int gte_replay_side_effects_begin(void) {
    if (s_suppressed) return 0;
    s_suppressed = true;
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    // A call without an active replay does nothing, which keeps the PGXP suppression balanced.
    if (!s_suppressed) return;
    pgxp_suppress_end();
    s_suppressed = false;
}

// No count is kept; the result is always 0.
uint32_t gte_get_exec_count(void) { return 0; }

}  // extern "C"
