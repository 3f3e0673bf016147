// The MDEC source timing model: the decoder of comparison runs, one 8x8
// block at a time through 32-word input and output FIFOs, with a block cost
// in guest cycles and the placement offsets that turn DMA channel 1's word
// stream into 16x16 macroblocks. It decodes with the default decoder's
// dequantisation, IDCT and colour arithmetic.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/env_switch.h"
#include "media/mdec/mdec.h"
#include "media/mdec/mdec_core.h"
#include "media/mdec/mdec_source.h"

namespace mdec_src {
namespace {

// Runs a state machine over one shared Model, m: register and DMA writes push words into the input
// FIFO, run() takes them through the command states, and finished blocks pass through staged into
// the output FIFO for the read functions. Guest cycles arrive as budget and each finished block
// spends block_cost of it, so its output waits until the debt is paid. The quantisation and IDCT
// tables live in mdec::g_state, not in m. A failure is recorded in m.failed, which halts run();
// entry points that drive run() then call check(), which ends the process.
struct Model {
    bool active;
    int32_t block_cost;
    // Bits 29 and 30 enable the output and input requests; a register write strips bit 31, which
    // asks for a reset.
    uint32_t control;
    uint32_t in[32];
    // The next word is at in_read and the free slot at (in_read + in_count) & 31; the count tells
    // a full FIFO (32) from an empty one (0), where both indices coincide.
    int32_t in_read, in_count;
    uint32_t out[32];
    int32_t out_read, out_count;
    uint32_t command;
    uint16_t params;  // FFFFh: no more parameters
    // Stays 1 after a command's last word until state 0 finds the input FIFO empty.
    int32_t in_command;
    int32_t state;  // 0 fetch, 1 start, 2 parameters, 3 block done, 4 output
    // Cycles in hand, capped at 128; negative while a block's cost is being paid off.
    int32_t budget;
    // 0 between blocks, otherwise the coefficient positions covered so far, skipped zeros
    // included.
    int32_t coef_index;
    uint16_t block[64];
    int32_t block_len;
    // 0 is Cr, 1 is Cb, 2 to 5 are the luma quadrants; monochrome stays at 2.
    int32_t block_index;
    // 48 words hold the largest block: 64 pixels of 3 bytes make 192 bytes.
    uint32_t staged[48];
    int32_t staged_count, staged_moved;
    int32_t quant_pos, idct_pos;
    // Kept until the macroblock's four luma blocks have been coloured from them.
    int16_t cr[64], cb[64];
    uint8_t row_counter, words_left, words_per_row;
    int32_t failed;
};

Model m{};

// Output is flushed by hand before the exit, so the message is out when status 2 is returned.
[[noreturn]] void fail_out() {
    std::fputs("[mdec-source] unqualified operation or decode\n", stderr);
    std::fflush(stderr);
    std::exit(2);
}

void check() {
    if (m.failed) fail_out();
}

// Does not test for room: the caller must see out_count below 32 first, or the oldest unread word
// is overwritten.
void push_out(uint32_t w) {
    m.out[(m.out_read + m.out_count) & 31] = w;
    ++m.out_count;
}

// The caller must have seen in_count above zero.
uint32_t pop_in() {
    const uint32_t w = m.in[m.in_read];
    m.in_read = (m.in_read + 1) & 31;
    --m.in_count;
    return w;
}

uint32_t depth() { return (m.command >> 27) & 3; }

// Writes one parameter word into the tables shared through g_state, lowest byte or halfword first.
// For kind 2 the position counts bytes over both tables: position 60 fills luma 60 to 63, position
// 64 starts chroma at 0. For the IDCT table it counts halfwords.
void table_word(uint32_t kind, int32_t position, uint32_t word) {
    mdec::State& s = mdec::g_state;
    if (kind == 2) {
        for (int i = 0; i < 4; ++i) {
            const int32_t at = (position + i) & 127;
            const uint8_t v = static_cast<uint8_t>(word >> (8 * i));
            if (at < 64)
                s.luma[at] = v;
            else
                s.chroma[at - 64] = v;
        }
    } else {
        s.idct[position & 63] = static_cast<int16_t>(word & 0xFFFF);
        s.idct[(position + 1) & 63] = static_cast<int16_t>(word >> 16);
    }
}

// Decodes the buffered block; answers the words it produced (into staged).
int32_t decode_buffered() {
    const mdec::State& s = mdec::g_state;
    int16_t idct[64];
    for (int i = 0; i < 64; ++i) idct[i] = static_cast<int16_t>(s.idct[i] >> 3);  // raw / 8, rounded down
    const bool colour = depth() >= 2;
    // Only Cr and Cb use the chroma table; monochrome has block_index 2 and so takes luma.
    const uint8_t* q = colour && m.block_index < 2 ? s.chroma : s.luma;
    uint32_t pos = 0;
    int8_t px[64];
    if (!mdec::block_decode(idct, m.block, static_cast<uint32_t>(m.block_len), pos, q, px)) return 0;
    const bool sign = (m.command >> 26) & 1, bit15 = (m.command >> 25) & 1;
    uint8_t bytes[192];
    uint32_t n = 0;
    if (colour) {
        // Chroma blocks yield no words; they are only stored for the luma blocks that follow,
        // which is why they must come first.
        if (m.block_index < 2) {
            int16_t* dst = m.block_index == 0 ? m.cr : m.cb;
            for (int i = 0; i < 64; ++i) dst[i] = px[i];
            return 0;
        }
        const int quadrant = m.block_index - 2;
        const int qr = quadrant >> 1, qc = quadrant & 1;
        uint8_t* o = bytes;
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                // Each chroma sample covers 2x2 pixels of the 16x16 macroblock. In the last
                // quadrant (qr = qc = 1) the pixel at row 7, column 7 is macroblock pixel 15,15
                // and takes sample 7 * 8 + 7 = 63.
                const int c = ((row + 8 * qr) / 2) * 8 + (col + 8 * qc) / 2;
                mdec::put_colour(px[row * 8 + col], m.cr[c], m.cb[c], depth() == 2, sign, bit15, o);
            }
        n = static_cast<uint32_t>(o - bytes);
        // Counted and stamped at the first luma block, so once for each colour macroblock and not
        // at all for monochrome.
        if (m.block_index == 2) {
            ++mdec::g_state.decode_count;
            mdec::g_state.last_color_cycle = psx_get_cycle_count();
        }
    } else {
        mdec::put_mono(px, depth() == 1, sign, bytes);
        n = depth() == 1 ? 64 : 32;
    }
    // 48 words at depth 2, 32 at depth 3, 16 at depth 1 and 8 at depth 0.
    const uint32_t words = n / 4;
    if (words > 48) {
        m.failed = 1;
        return 0;
    }
    for (uint32_t i = 0; i < words; ++i)
        m.staged[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
                      uint32_t{bytes[4 * i + 3]} << 24;
    return static_cast<int32_t>(words);
}

// One halfword into the run-length state; answers whether a block finished.
bool rle_step(uint16_t h) {
    // FE00h before a block's first halfword is padding; inside a block the same value ends it.
    if (m.coef_index == 0 && h == 0xFE00u) return false;
    // While decoding, coef_index grows at least as fast as block_len and ends the block at 64, so
    // a full buffer can be met here only after a restored tail.
    if (m.block_len >= 64) {
        m.failed = 1;
        return false;
    }
    m.block[m.block_len++] = h;
    bool finished;
    // The first halfword fills position 0 and carries no run, so it cannot end the block.
    if (m.coef_index == 0) {
        m.coef_index = 1;
        finished = false;
    } else if (h == 0xFE00u) {
        finished = true;
    } else {
        // The top six bits are the run of zeros before this coefficient: 0C05h has run 3 and moves
        // the index from 1 to 5.
        m.coef_index += (h >> 10) + 1;
        finished = m.coef_index >= 64;
    }
    if (!finished) return false;
    m.coef_index = 0;
    // Must come before block_len and block_index change, as the decode reads both.
    const int32_t words = decode_buffered();
    m.block_len = 0;
    // Chroma blocks leave staged_count at the zero set by state 2, so state 4 has nothing to move
    // for them.
    if (m.block_index >= 2) m.staged_count = words;
    m.block_index = depth() >= 2 ? (m.block_index + 1) % 6 : 2;
    return true;
}

// Adds the cycles and steps until input, budget or output room is lacking. Calling it with 0
// spends no time but lets newly arrived words or freed output slots be used at once.
void run(uint32_t cycles) {
    if (m.failed) return;
    if (cycles > 1000000) {
        m.failed = 1;
        return;
    }
    // Idle time cannot be hoarded: a debt of -400 plus 600 cycles gives 128, not 200. The sum is
    // taken in 64 bits before the cap.
    m.budget = static_cast<int32_t>(std::min<int64_t>(int64_t{m.budget} + cycles, 128));
    for (;;) {
        if (m.failed) return;
        switch (m.state) {
        case 0:
            // The only place where in_command falls: a command already queued behind the last one
            // keeps it set.
            if (m.in_count == 0) {
                m.in_command = 0;
                return;
            }
            m.command = pop_in();
            m.in_command = 1;
            // Fetching costs one cycle even from an empty budget; state 1 then holds the command
            // until the budget is positive.
            m.budget -= 1;
            m.state = 1;
            break;
        case 1: {
            if (m.budget <= 0) return;
            const uint32_t kind = m.command >> 29;
            if (kind == 1) {
                // A new decode command discards output not yet read and any half-built block.
                m.out_count = m.out_read = 0;
                m.block_len = 0;
                m.staged_count = m.staged_moved = 0;
                m.coef_index = 0;
                m.block_index = depth() >= 2 ? 0 : 2;
                m.row_counter = 0;
                // Eight pixels take 24 bytes (6 words) at depth 2 and 16 bytes (4 words) at depth
                // 3. Zero for monochrome switches placement off.
                m.words_per_row = depth() == 2 ? 6 : depth() == 3 ? 4 : 0;
                m.words_left = m.words_per_row;
                // Held as the count less one, so the decrement after the last word wraps to FFFFh:
                // a count of 2 goes 1, 0, FFFFh.
                m.params = static_cast<uint16_t>((m.command & 0xFFFF) - 1);
            } else if (kind == 2) {
                m.quant_pos = 0;
                // 32 words load both 64-byte tables; 16 load luma alone.
                m.params = (m.command & 1) ? 31 : 15;
            } else if (kind == 3) {
                m.idct_pos = 0;
                // 32 words carry the 64 halfwords of the table.
                m.params = 31;
            } else {
                // Other kinds take no parameters: the low half merely shows in the status word,
                // and the next input word is read as a command.
                m.params = static_cast<uint16_t>(m.command & 0xFFFF);
                m.state = 0;
                break;
            }
            m.state = 2;
            break;
        }
        case 2: {
            if (m.in_count == 0) return;
            const uint32_t w = pop_in();
            m.params = static_cast<uint16_t>(m.params - 1);
            const uint32_t kind = m.command >> 29;
            if (kind == 2 || kind == 3) {
                if (kind == 2) {
                    table_word(2, m.quant_pos, w);
                    m.quant_pos = (m.quant_pos + 4) & 127;
                } else {
                    table_word(3, m.idct_pos, w);
                    m.idct_pos = (m.idct_pos + 2) & 63;
                }
                if (m.params == 0xFFFF) m.state = 0;
                break;
            }
            // Without this, a word that finishes no luma block would send the previous block's
            // words out again.
            m.staged_count = 0;
            // The low halfword comes first. One word can finish at most one block, because the
            // halfword after an end only pads or opens the next block.
            for (const uint16_t h : {static_cast<uint16_t>(w), static_cast<uint16_t>(w >> 16)})
                if (rle_step(h)) m.budget -= m.block_cost;
            m.state = 3;
            break;
        }
        case 3:
            // A finished block is held back here until its cost is paid: with 128 in hand and a
            // cost of 512 the budget falls to -384, so 385 more cycles are needed. A word that
            // finished no block passes straight through.
            if (m.budget <= 0) return;
            m.staged_moved = 0;
            m.state = 4;
            break;
        default:  // 4
            while (m.staged_moved < m.staged_count && m.out_count < 32) push_out(m.staged[m.staged_moved++]);
            // The output FIFO is full. A 48-word block needs at least 16 reads before its last
            // word fits, and staged_moved keeps the place meanwhile.
            if (m.staged_moved < m.staged_count) return;
            // The parameter count is tested only after the output has moved, so the last block is
            // delivered before the next command is fetched.
            m.state = m.params != 0xFFFF ? 2 : 0;
            break;
        }
    }
}

void push_in(uint32_t w) {
    if (m.in_count >= 32) return;  // a word arriving at a full FIFO is dropped
    m.in[(m.in_read + m.in_count) & 31] = w;
    ++m.in_count;
}

// Clears FIFOs, command, budget and any failure, but keeps the chosen model and the control bits.
// The tables in g_state are untouched.
void reset_model() {
    const bool active = m.active;
    const int32_t cost = m.block_cost;
    const uint32_t control = m.control;
    m = Model{};
    m.active = active;
    m.block_cost = cost;
    m.control = control;
    m.params = 0;
    m.block_index = 2;
}

}  // namespace
}  // namespace mdec_src

using mdec_src::m;

extern "C" {

int mdec_source_active(void) { return m.active ? 1 : 0; }

void mdec_source_select(void) {
    // Cleared first, so an unset variable leaves the model off whatever it was before.
    m = mdec_src::Model{};
    const char* name = std::getenv("PSX_MDEC_SOURCE_MODEL");
    if (!name || !*name) return;
    static const char* const kModels[] = {"octoshock-2.3", "nymashock-1.29.0", "nymashock-1.32.1", "octoshock-2.4.2",
                                          "octoshock-2.6.2"};
    bool known = false;
    for (const char* k : kModels) known |= std::strcmp(name, k) == 0;
    if (!known) {
        std::fputs("[mdec-source] unknown model\n", stderr);
        // The spelled line names no value: the second one says which.
        std::fprintf(stderr, "[mdec-source] PSX_MDEC_SOURCE_MODEL=%s is not a known model\n", name);
        std::fflush(stderr);
        std::exit(2);
    }
    m.active = true;
    // The first listed name costs 474 cycles a block, the others 512. Tail reading compares this
    // cost, so a tail is refused under a model of different cost.
    m.block_cost = std::strcmp(name, "octoshock-2.3") == 0 ? 474 : 512;
    m.block_index = 2;
    std::printf("fennrel: MDEC source timing model %s (%d cycles a block)\n", name, m.block_cost);
    // The shared tables start at zero when the model is on; with it off they are left as they are.
    mdec::State& s = mdec::g_state;
    std::memset(s.luma, 0, sizeof s.luma);
    std::memset(s.chroma, 0, sizeof s.chroma);
    std::memset(s.idct, 0, sizeof s.idct);
}

void mdec_source_test_off(void) { m = mdec_src::Model{}; }

int32_t mdec_source_block_cost(void) { return m.active ? m.block_cost : 0; }

void mdec_source_advance(uint32_t cycles) {
    if (!m.active || m.failed) return;
    mdec_src::run(cycles);
    mdec_src::check();
}

// Idle concerns input only: up to 32 finished words may still wait in the output FIFO.
int mdec_source_idle(void) { return !m.active || m.failed || (m.state == 0 && m.in_count == 0) ? 1 : 0; }

uint32_t mdec_source_dma_read(int32_t* offset_out) {
    if (offset_out) *offset_out = 0;
    if (!m.active || m.out_count == 0) return 0;
    const uint32_t w = m.out[m.out_read];
    m.out_read = (m.out_read + 1) & 31;
    --m.out_count;
    // Taken before the counter steps, since this word belongs to the row just being finished or
    // continued.
    const uint8_t d = m.row_counter;
    if (m.words_left > 0 && --m.words_left == 0) {
        m.words_left = m.words_per_row;
        ++m.row_counter;
    }
    // The freed slot may let the rest of a staged block move.
    mdec_src::run(0);
    mdec_src::check();
    // The offset is the distance in words from a word's place in the stream to its place in the
    // macroblock. With 6-word rows, row 2 of the left block is stream word 12 but belongs at 24:
    // +12. The right block's row 0 is stream word 48 but belongs at 6: (0 - 7) * 6 = -42.
    const int32_t row = (d & 8) ? static_cast<int32_t>(d & 7) - 7 : static_cast<int32_t>(d & 7);
    if (offset_out) *offset_out = row * m.words_per_row;
    return w;
}

uint32_t mdec_source_read(uint32_t address) {
    if (address & 4) {
        uint32_t st = m.params;
        // Command bits 25 to 28 appear as status bits 23 to 26.
        st |= ((m.command >> 25) & 0xFu) << 23;
        // Asks for a read only when all 32 slots are full; 4-bit monochrome gives 8 words a block,
        // so that takes four blocks.
        if ((m.control & (1u << 29)) && m.out_count == 32) st |= 1u << 27;
        if ((m.control & (1u << 30)) && m.in_command && m.in_count == 0 && m.params != 0xFFFF) st |= 1u << 28;
        if (m.in_command) st |= 1u << 29;
        if (m.in_count == 32) st |= 1u << 30;
        if (m.out_count == 0) st |= 1u << 31;
        return st;
    }
    // Unlike the DMA read, this neither runs the machine nor steps the placement counters.
    if (m.out_count == 0) return 0;
    const uint32_t w = m.out[m.out_read];
    m.out_read = (m.out_read + 1) & 31;
    --m.out_count;
    return w;
}

void mdec_source_write(uint32_t address, uint32_t value) {
    if (address & 4) {
        // Stored before the reset, which carries control over.
        m.control = value & 0x7FFFFFFFu;
        if (value & 0x80000000u) mdec_src::reset_model();
        return;
    }
    mdec_src::push_in(value);
    // With no command running, the fetch then leaves the budget at 0 rather than below it, so
    // state 1 waits for a single cycle.
    if (m.budget <= 0 && !m.in_command) m.budget = 1;
    mdec_src::run(0);
    mdec_src::check();
}

void mdec_source_dma_write_word(uint32_t word) {
    mdec_src::push_in(word);
    mdec_src::run(0);
    mdec_src::check();
}

// Stops at a full FIFO instead of dropping words; the answer tells the caller where to resume.
// Each word runs the machine, so more than 32 can be taken in one call.
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count && m.in_count < 32) mdec_source_dma_write_word(words[taken++]);
    return taken;
}

// The same condition as status bit 28.
int mdec_source_write_ready(void) {
    return m.in_count == 0 && m.in_command && (m.control & (1u << 30)) && m.params != 0xFFFF;
}

int mdec_source_read_ready(void) { return (m.control & (1u << 29)) && m.out_count == 32; }

}  // extern "C"

// ---- The "SMF1" snapshot tail ----

namespace {
void t32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t g32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int32_t gi(const uint8_t* p) { return static_cast<int32_t>(g32(p)); }
}  // namespace

extern "C" {

uint32_t mdec_source_tail_bytes(void) { return m.active ? 913u : 0u; }

// The caller provides 913 bytes. Numbers are little-endian and unaligned; from offset 653 on, the
// 32-bit and 16-bit fields lie at odd offsets.
void mdec_source_tail_write(uint8_t* o) {
    if (!m.active) return;
    std::memset(o, 0, 913);
    std::memcpy(o, "SMF1", 4);
    t32(o + 4, static_cast<uint32_t>(m.block_cost));
    for (int i = 0; i < 32; ++i) t32(o + 8 + 4 * i, m.in[i]);
    for (int i = 0; i < 32; ++i) t32(o + 136 + 4 * i, m.out[i]);
    for (int i = 0; i < 48; ++i) t32(o + 264 + 4 * i, m.staged[i]);
    // This order fixes offsets 456 to 515, which the reader addresses by number.
    const int32_t ints[15] = {m.in_read,       m.in_count,     m.out_read,   m.out_count,
                              static_cast<int32_t>(m.command), static_cast<int32_t>(m.control),
                              m.state,         m.in_command,   m.coef_index, m.block_len,
                              m.block_index,   m.staged_count, m.staged_moved, m.quant_pos,
                              m.idct_pos};
    for (int i = 0; i < 15; ++i) t32(o + 456 + 4 * i, static_cast<uint32_t>(ints[i]));
    t32(o + 516, static_cast<uint32_t>(m.budget));
    o[520] = static_cast<uint8_t>(m.params);
    o[521] = static_cast<uint8_t>(m.params >> 8);
    for (int i = 0; i < 64; ++i) {
        o[522 + 2 * i] = static_cast<uint8_t>(m.block[i]);
        o[523 + 2 * i] = static_cast<uint8_t>(m.block[i] >> 8);
    }
    o[650] = m.row_counter;
    o[651] = m.words_left;
    o[652] = m.words_per_row;
    t32(o + 653, static_cast<uint32_t>(m.failed));
    for (int i = 0; i < 64; ++i) {
        o[657 + 2 * i] = static_cast<uint8_t>(m.cr[i]);
        o[658 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(m.cr[i]) >> 8);
        o[785 + 2 * i] = static_cast<uint8_t>(m.cb[i]);
        o[786 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(m.cb[i]) >> 8);
    }
}

// Checks everything before changing anything: with apply 0 it only answers whether the tail fits,
// and with apply 1 a refused tail leaves m untouched. With the model off, only an empty tail is
// accepted.
int mdec_source_tail_read(const uint8_t* t, uint32_t size, int apply) {
    if (!m.active) return size == 0 ? 1 : 0;
    if (!t || size != 913 || std::memcmp(t, "SMF1", 4) != 0 || gi(t + 4) != m.block_cost) return 0;
    auto in = [&](uint32_t off, int32_t lo, int32_t hi) { return gi(t + off) >= lo && gi(t + off) <= hi; };
    // These bounds keep FIFO and table indices inside their arrays and the state within 0 to 4.
    // The budget cannot be lower than one block's cost below zero, and a failed model is not
    // restored.
    const bool ok = in(456, 0, 31) && in(460, 0, 32) && in(464, 0, 31) && in(468, 0, 32) && in(480, 0, 4) &&
                    in(484, 0, 1) && in(488, 0, 64) && in(492, 0, 64) && in(496, 0, 5) && in(500, 0, 48) &&
                    in(504, 0, 48) && in(508, 0, 127) && in(512, 0, 63) && in(516, -m.block_cost, 128) &&
                    gi(t + 653) == 0;
    if (!ok) return 0;
    if (!apply) return 1;
    for (int i = 0; i < 32; ++i) m.in[i] = g32(t + 8 + 4 * i);
    for (int i = 0; i < 32; ++i) m.out[i] = g32(t + 136 + 4 * i);
    for (int i = 0; i < 48; ++i) m.staged[i] = g32(t + 264 + 4 * i);
    m.in_read = gi(t + 456);
    m.in_count = gi(t + 460);
    m.out_read = gi(t + 464);
    m.out_count = gi(t + 468);
    m.command = g32(t + 472);
    m.control = g32(t + 476);
    m.state = gi(t + 480);
    m.in_command = gi(t + 484);
    m.coef_index = gi(t + 488);
    m.block_len = gi(t + 492);
    m.block_index = gi(t + 496);
    m.staged_count = gi(t + 500);
    m.staged_moved = gi(t + 504);
    m.quant_pos = gi(t + 508);
    m.idct_pos = gi(t + 512);
    m.budget = gi(t + 516);
    m.params = static_cast<uint16_t>(t[520] | t[521] << 8);
    for (int i = 0; i < 64; ++i) m.block[i] = static_cast<uint16_t>(t[522 + 2 * i] | t[523 + 2 * i] << 8);
    m.row_counter = t[650];
    m.words_left = t[651];
    m.words_per_row = t[652];
    m.failed = 0;
    for (int i = 0; i < 64; ++i) {
        m.cr[i] = static_cast<int16_t>(t[657 + 2 * i] | t[658 + 2 * i] << 8);
        m.cb[i] = static_cast<int16_t>(t[785 + 2 * i] | t[786 + 2 * i] << 8);
    }
    return 1;
}

}  // extern "C"
