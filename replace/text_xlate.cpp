/*
 * Swaps a running game's text for translations read from TOML tables. A table load fills the lists
 * and the source set, and then arms the hook through which the core reports function entries. At
 * such an entry text_xlate_on_dispatch looks for strings behind the four argument registers,
 * records them when capturing, and points a register at a translated copy when the table knows the
 * string. Every 512th entry it also patches labels and messages where they lie in RAM, and VRAM
 * uploads have their pictures exchanged. g_mtx guards the tables, the language and the captures,
 * while atomic flags and counters let the frequent paths turn back without the lock.
 */
#include "replace/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/toml_guard.h"
#include "core/checked_file.h"
#include "core/checked_range.h"
#include "core/bus/dirty_ram.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "gpu/renderer_front.h"
#include "replace/native_text/native_text.h"

namespace fs = std::filesystem;

namespace {

// How a string ends: with no mark of its own, with one zero byte, or with two 0xFF bytes.
enum TermKind : uint32_t { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct TableEntry {
    std::string text;
    uint32_t term = kTermNul;
};
// A text of fixed width in RAM. `width` is in bytes and not less than the source's length; the
// source bytes must be found at `addr` before anything is written there.
struct GlyphLabel {
    uint32_t addr = 0, width = 0;
    std::vector<uint8_t> source;
    std::string text;
    bool patched = false;
};
// A picture in VRAM words. `source` and `replacement` both hold w * h values, row by row; the
// loader drops a row where either count differs.
struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> source, replacement;
    uint64_t applied = 0;
};
// A message overwritten where it lies. Its translation may not grow past the source's length; the
// terminator goes into the two bytes that follow at most.
struct MsgInplace {
    uint32_t ram_addr = 0;
    std::vector<uint8_t> source;
    std::string text;
    uint32_t term = kTermNul;
    bool patched = false;
};
struct NulSep {
    uint32_t addr = 0;
    bool done = false;
};
// One distinct string seen while capturing. `len` is its real length, up to 511 bytes, while
// `bytes` keeps the first 96 at most; `addr`, `pc` and `ra` tell of the latest sighting. `xl` says
// whether the table now loaded has a translation for it.
struct CapRec {
    uint8_t bytes[96] = {};
    uint8_t stored_len = 0;
    uint16_t len = 0;
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    uint32_t term = kTermNul;
    bool xl = false;
};

// Once this many are held, new strings are passed over, but known ones are still counted.
constexpr size_t kMaxCaptures = 60000;
// 528 bytes: room for the 512 bytes of text that replace_string allows and a two-byte terminator,
// so neighbouring slots don't overlap.
constexpr uint32_t kScratchSlotStride = 0x210;

std::mutex g_mtx;
std::string language = "en";
fs::path translations_dir;
std::unordered_map<uint64_t, TableEntry> entries;
std::vector<GlyphLabel> glyph_labels;
std::vector<VramPatch> vram_patches;
std::vector<MsgInplace> msg_inplace;
std::vector<NulSep> msg_seps;
std::atomic<bool> active{false};
// The pending counts are the rows still waiting for their source bytes; at zero,
// text_xlate_on_dispatch skips the matching pass without taking the lock.
std::atomic<int32_t> glyph_pending{0}, msg_inplace_pending{0}, msg_sep_pending{0}, vram_patch_count{0};
std::atomic<bool> capture{false};
std::atomic<uint64_t> calls{0}, hits{0};
// The last 32 places where translations were written. scan_register passes over pointers into
// them, so a translated string handed on to another function isn't taken for a new one.
std::atomic<uint32_t> scratch_ring[32];
std::atomic<uint32_t> scratch_next{0};
std::unordered_map<uint64_t, CapRec> captures;

// The first two bytes of every table source, as a set of 65536 bits (bit
// first << 8 | second). A scanned string is at least three bytes long, so
// it can be in the table only when its own first two bytes are in the set:
// while only replacing (no capture), a register whose string begins
// otherwise is passed over before its string is read, hashed or looked up.
// Written whole at each table load, a word at a time (each word reads old
// or new, so a pair of both tables never reads as absent); read without
// the lock.
constexpr size_t kPairWords = 65536 / 64;
std::atomic<uint64_t> source_pairs[kPairWords];
uint64_t source_pairs_next[kPairWords];  // the set being built by a load (g_mtx)

void note_source_pair(const std::vector<uint8_t>& src) {
    if (src.size() < 2) return;  // never equal to a scanned string
    // The bytes 82 A0 give pair 0x82A0 = 33440, which is bit 32 of word 522.
    const uint32_t pair = uint32_t(src[0]) << 8 | src[1];
    source_pairs_next[pair >> 6] |= uint64_t(1) << (pair & 63);
}
void publish_source_pairs_locked() {
    for (size_t i = 0; i < kPairWords; ++i) source_pairs[i].store(source_pairs_next[i], std::memory_order_relaxed);
}
// A yes means just that some source begins this way; the hash lookup in replace_string decides.
bool source_pair_known(uint8_t first, uint8_t second) {
    const uint32_t pair = uint32_t(first) << 8 | second;
    return (source_pairs[pair >> 6].load(std::memory_order_relaxed) >> (pair & 63)) & 1u;
}

// The developer switches, read once each (reset by the test hook).
std::atomic<int> allow_nul_state{-1}, little_endian_state{-1};

bool env_begins_with_1(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}
// A state of -1 means not read yet. The environment is asked on first use and the answer kept, so
// a later change of the variable has no effect until the state is set back to -1.
bool lazy_switch(std::atomic<int>& state, const char* name) {
    int v = state.load(std::memory_order_acquire);
    if (v < 0) {
        v = env_begins_with_1(name) ? 1 : 0;
        state.store(v, std::memory_order_release);
    }
    return v == 1;
}

// ---- Guest addresses ----

bool in_ram(uint32_t address) { return (address & 0x1F800000u) == 0; }
// The mask folds mirrors together: with a mask of 0x1FFFFF, 0x80210000 becomes index 0x10000.
uint32_t ram_index(uint32_t address) { return (address & 0x1FFFFFFFu) & g_psx_ram_mask; }

// True when all `length` bytes from `address` lie in guest RAM as one run in
// the RAM buffer (no mirror crossed), the sum taken without wrapping.
bool ram_span(uint32_t address, uint64_t length) {
    return in_ram(address) && psx_range::fits(ram_index(address), length, 0, g_psx_ram_size);
}

// Why a table row's address and length cannot name guest RAM, or empty.
// Checked when the table is read, in 64 bits: a 32-bit sum would wrap a huge
// width back into RAM.
std::string table_span_problem(int64_t address, int64_t length) {
    char text[128];
    if (address <= 0 || address > int64_t(UINT32_MAX)) {
        std::snprintf(text, sizeof text, "addr %lld is not a guest address", static_cast<long long>(address));
        return text;
    }
    if (!in_ram(uint32_t(address))) {
        std::snprintf(text, sizeof text, "addr 0x%08X is not in guest RAM", unsigned(address));
        return text;
    }
    // Measured against the 8 MiB window that in_ram accepts: 0x807FFFFF with length 2 is refused.
    // Whether the span fits the real RAM buffer is tested by ram_span at patch time.
    if (length <= 0 || !psx_range::fits(uint64_t(address) & 0x1FFFFFFFu, uint64_t(length), 0, 0x800000u)) {
        std::snprintf(text, sizeof text, "addr 0x%08X + length %lld runs past guest RAM", unsigned(address),
                      static_cast<long long>(length));
        return text;
    }
    return {};
}

void ram_write(uint8_t* ram, uint32_t address, uint8_t value) {
    if (!in_ram(address)) return;
    const uint32_t i = ram_index(address);
    ram[i] = value;
    psx_kernel_bless_note_range(i, 1);
}
// Hands over the RAM contents as they are now, so it has to come after the writes. The bytes are
// taken as one run in the buffer, which the callers have checked with ram_span.
void bless(uint8_t* ram, uint32_t address, uint32_t length) {
    dirty_ram_text_bless(address & 0x1FFFFFFFu, ram + ram_index(address), length);
}
// An empty source would match anywhere; the loader drops rows without source bytes.
bool ram_matches(const uint8_t* ram, uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (ram[ram_index(address + uint32_t(i))] != bytes[i]) return false;
    return true;
}

// ---- Text ----

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// The lenient decoding of a translation's UTF-8 text.
std::vector<uint32_t> decode_lenient(const std::string& text) {
    std::vector<uint32_t> out;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = uint8_t(text[i]);
        uint32_t c;
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            c = (uint32_t(b & 0x1F) << 6) | (uint8_t(text[i + 1]) & 0x3F);
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            c = (uint32_t(b & 0x0F) << 12) | (uint32_t(uint8_t(text[i + 1]) & 0x3F) << 6) |
                (uint8_t(text[i + 2]) & 0x3F);
            i += 3;
        } else {
            c = ' ';
            i += 1;
        }
        // Full-width forms are folded to ASCII, so that both spellings meet the same encoder:
        // U+FF21 minus 0xFEE0 is 0x41, "A".
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        else if (c == 0x3000) c = ' ';
        out.push_back(c);
    }
    return out;
}

// Key of the text whose keys is the active language, else "en", else empty;
// a key present with another type reads as empty and does not fall back.
std::string choose_text(const toml::value& row, const char* suffix) {
    const auto& t = row.as_table();
    auto it = t.find(language + suffix);
    if (it == t.end()) it = t.find(std::string("en") + suffix);
    if (it == t.end() || !it->second.is_string()) return {};
    return it->second.as_string();
}
bool has_key(const toml::value& row, const char* key) { return row.as_table().count(key) != 0; }
std::string str_or(const toml::value& row, const char* key, const std::string& fallback = {}) {
    const auto& t = row.as_table();
    const auto it = t.find(key);
    return it != t.end() && it->second.is_string() ? std::string(it->second.as_string()) : fallback;
}
int64_t int_or(const toml::value& row, const char* key, int64_t fallback) {
    const auto& t = row.as_table();
    const auto it = t.find(key);
    return it != t.end() && it->second.is_integer() ? int64_t(it->second.as_integer()) : fallback;
}

// An unknown word counts as "nul".
uint32_t term_from(const std::string& s) {
    if (s == "none") return kTermNone;
    if (s == "ffff" || s == "FFFF") return kTermFfff;
    return kTermNul;
}

// An array of tables at the top level (a key of another type: no rows). An
// element that is not a table abandons the file.
const toml::array* rows_of(const toml::value& doc, const char* key) {
    const auto& t = doc.as_table();
    const auto it = t.find(key);
    if (it == t.end() || !it->second.is_array()) return nullptr;
    for (const toml::value& e : it->second.as_array())
        if (!e.is_table()) throw std::runtime_error("row is not a table");
    return &it->second.as_array();
}

// These count accepted rows, so when two rows share one source the number is larger than
// entries.size().
size_t g_loaded_entry_rows = 0, g_loaded_glyph_rows = 0, g_loaded_patch_rows = 0;

void refuse_row(const std::string& file, const char* kind, size_t index, const std::string& why) {
    std::fprintf(stderr, "[xlate] %s: %s row %zu refused: %s\n", file.c_str(), kind, index + 1, why.c_str());
}

// "entry" rows are read even when `apply` is false, so that captures can still be marked as
// translated or not; the other kinds are there to change memory and are skipped then.
void read_file_rows(const toml::value& doc, bool apply, const std::string& file) {
    if (const toml::array* rows = rows_of(doc, "entry")) {
        for (size_t index = 0; index < rows->size(); ++index) {
            const toml::value& row = (*rows)[index];
            if (!has_key(row, "src_hex")) continue;
            std::vector<uint8_t> src = FennrelV4::xlate_hex_to_bytes(str_or(row, "src_hex"));
            if (src.empty()) continue;
            std::string text = choose_text(row, "");
            if (text.empty()) continue;
            const uint32_t term = term_from(str_or(row, "term", "nul"));
            const int64_t ram_addr = int_or(row, "ram_addr", 0);
            if (has_key(row, "ram_addr") && ram_addr != 0) {
                // The two extra bytes are room for the terminator. A row refused for its address
                // is left out of the lookup table as well.
                if (const std::string why = table_span_problem(ram_addr, int64_t(src.size()) + 2); !why.empty()) {
                    refuse_row(file, "entry", index, why);
                    continue;
                }
                msg_inplace.push_back({uint32_t(ram_addr), src, text, term, false});
            }
            // The same source in a later row, or in a later file by name, replaces the earlier
            // one.
            entries[FennrelV4::xlate_source_key(src.data(), src.size())] = {text, term};
            note_source_pair(src);
            ++g_loaded_entry_rows;
        }
    }
    if (!apply) return;
    if (const toml::array* rows = rows_of(doc, "glyph_label")) {
        for (size_t index = 0; index < rows->size(); ++index) {
            const toml::value& row = (*rows)[index];
            if (!has_key(row, "addr") || !has_key(row, "src_hex")) continue;
            std::vector<uint8_t> src = FennrelV4::xlate_hex_to_bytes(str_or(row, "src_hex"));
            if (src.empty()) continue;
            std::string text = choose_text(row, "");
            if (text.empty()) continue;
            const int64_t addr = int_or(row, "addr", 0);
            // Without a width the label is as wide as its source.
            const int64_t width = int_or(row, "width", int64_t(src.size()));
            if (addr == 0 || width == 0) continue;
            // The span test comes first and refuses a negative width, so the cast to unsigned
            // compares a positive number.
            if (std::string why = table_span_problem(addr, width); !why.empty() || uint64_t(width) < src.size()) {
                if (why.empty()) why = "width " + std::to_string(width) + " is shorter than src_hex";
                refuse_row(file, "glyph_label", index, why);
                continue;
            }
            glyph_labels.push_back({uint32_t(addr), uint32_t(width), std::move(src), std::move(text), false});
            ++g_loaded_glyph_rows;
        }
    }
    if (const toml::array* rows = rows_of(doc, "vram_patch")) {
        for (const toml::value& row : *rows) {
            if (!has_key(row, "src_hex")) continue;
            const int64_t x = int_or(row, "x", -1), y = int_or(row, "y", -1), w = int_or(row, "w", 0),
                          h = int_or(row, "h", 0);
            // Compared without sums, so no huge value can wrap inside.
            if (x < 0 || y < 0 || w <= 0 || h <= 0 || x >= 1024 || y >= 512 || w > 1024 - x || h > 512 - y) continue;
            std::vector<uint16_t> src = FennrelV4::xlate_hex_to_halfwords(str_or(row, "src_hex"));
            std::vector<uint16_t> rep = FennrelV4::xlate_hex_to_halfwords(choose_text(row, "_hex"));
            // The bounds above hold this to 1024 * 512 at most.
            const size_t count = size_t(w * h);
            if (src.size() != count || rep.size() != count) continue;
            vram_patches.push_back({int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(src), std::move(rep), 0});
            ++g_loaded_patch_rows;
        }
    }
    if (const toml::array* rows = rows_of(doc, "msg_sep")) {
        for (size_t index = 0; index < rows->size(); ++index) {
            const toml::value& row = (*rows)[index];
            const int64_t addr = int_or(row, "addr", 0);
            if (!has_key(row, "addr") || addr == 0) continue;
            if (const std::string why = table_span_problem(addr, 2); !why.empty()) {
                refuse_row(file, "msg_sep", index, why);
                continue;
            }
            msg_seps.push_back({uint32_t(addr), false});
        }
    }
}

// The interpreter hands its calls' entries to the hook only while there is
// something to do with them.
void arm_entry_hook() { g_psx_text_entry_hook = (active.load() || capture.load()) ? 1u : 0u; }

// Rebuilds every list from the folder; the caller holds g_mtx. Rows start out unpatched again, and
// the captures stay, with their `xl` flags worked out anew.
void load_tables_locked() {
    entries.clear();
    glyph_labels.clear();
    vram_patches.clear();
    msg_inplace.clear();
    msg_seps.clear();
    glyph_pending = 0;
    msg_inplace_pending = 0;
    msg_sep_pending = 0;
    vram_patch_count = 0;
    for (auto& [key, rec] : captures) rec.xl = false;
    g_loaded_entry_rows = g_loaded_glyph_rows = g_loaded_patch_rows = 0;
    std::memset(source_pairs_next, 0, sizeof source_pairs_next);

    std::error_code ec;
    // Without a folder the empty source set is still published, so pairs of the former table don't
    // linger.
    if (translations_dir.empty() || !fs::exists(translations_dir, ec)) {
        publish_source_pairs_locked();
        active = false;
        arm_entry_hook();
        return;
    }
    // With an empty language, "jp" or "off" the tables are read but `active` stays false, and
    // nothing is replaced.
    const bool apply = !(language.empty() || language == "jp" || language == "off");
    // Table files in name order, so which of two rows with one source wins
    // does not depend on the folder listing.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(translations_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        // Every .toml entry is tried: one that is not a regular file (a
        // folder, a FIFO) is refused by the reader and named below.
        if (it->path().extension() == ".toml") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    size_t loaded_files = 0;
    for (const fs::path& file : files) {
        try {
            const toml::value doc = FennrelV4::parse_toml_file(file, psx_file::kTableCap);
            if (!doc.is_table()) continue;
            read_file_rows(doc, apply, file.string());
            ++loaded_files;
        } catch (const std::exception& e) {
            // The whole file is set aside (a table is read whole or not at
            // all), with its reason.
            std::fprintf(stderr, "[xlate] table %s skipped: %s\n", file.string().c_str(), e.what());
        }
    }
    glyph_pending = int32_t(glyph_labels.size());
    vram_patch_count = int32_t(vram_patches.size());
    msg_inplace_pending = int32_t(msg_inplace.size());
    msg_sep_pending = int32_t(msg_seps.size());
    publish_source_pairs_locked();
    // Replacing stays off when the tables gave no rows, which lets the entry hook be disarmed
    // unless capture needs it.
    active = apply && (!entries.empty() || !glyph_labels.empty() || !vram_patches.empty() || !msg_inplace.empty() ||
                       !msg_seps.empty());
    for (auto& [key, rec] : captures) rec.xl = entries.count(key) != 0;
    arm_entry_hook();
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 g_loaded_entry_rows, g_loaded_glyph_rows, g_loaded_patch_rows, msg_inplace.size(), loaded_files,
                 translations_dir.string().c_str(), language.c_str(), active ? "on" : "off");
}

// ---- Periodic RAM passes ----

void glyph_labels_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (GlyphLabel& g : glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        // The text isn't loaded yet, or something else lies there: the row stays pending for a
        // later pass.
        if (!ram_span(g.addr, g.width) || g.source.size() > g.width ||
            !ram_matches(ram, g.addr, g.source)) {
            ++pending;
            continue;
        }
        // Rounded down to whole characters: a width of 7 gives 6 bytes, so "OK" becomes O, K and
        // one space, and the seventh byte keeps its value.
        const size_t cap = g.width & ~1u;
        std::vector<uint8_t> buf;
        for (uint32_t c : decode_lenient(g.text)) {
            if (buf.size() + 2 > cap) break;
            const uint16_t code = FennrelV4::xlate_fw_sjis_for_ascii(c);
            buf.push_back(uint8_t(code));
            buf.push_back(uint8_t(code >> 8));
        }
        while (buf.size() + 2 <= cap) {
            // 0x8140, the full-width space, low byte first.
            buf.push_back(0x40);
            buf.push_back(0x81);
        }
        if (buf.empty()) {
            ++pending;
            continue;
        }
        for (size_t i = 0; i < buf.size(); ++i) ram_write(ram, g.addr + uint32_t(i), buf[i]);
        bless(ram, g.addr, uint32_t(buf.size()));
        g.patched = true;
    }
    glyph_pending = pending;
}

// Like the label pass, but with control codes for breaks and a terminator behind the text. The
// translation is cut to the source's length, since whatever follows in RAM belongs to something
// else.
void msg_inplace_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (MsgInplace& m : msg_inplace) {
        if (m.patched || m.text.empty() || m.source.empty()) continue;
        const uint32_t len = uint32_t(m.source.size());
        // The terminator's two bytes are in the span too.
        if (!ram_span(m.ram_addr, uint64_t(len) + 2) || !ram_matches(ram, m.ram_addr, m.source)) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> enc;
        for (uint32_t c : decode_lenient(m.text)) {
            uint16_t code;
            // replace_string writes these control codes with the same bytes: 10 FC for a carriage
            // return, 30 FC for a form feed, FE FF for a line feed.
            if (c == '\r') code = 0xFC10;
            else if (c == '\f') code = 0xFC30;
            else if (c == '\n') code = 0xFFFE;
            else code = FennrelV4::xlate_fw_sjis_for_ascii(c);
            enc.push_back(uint8_t(code));
            enc.push_back(uint8_t(code >> 8));
        }
        while (enc.size() > len) enc.resize(enc.size() >= 2 ? enc.size() - 2 : 0);
        // A one-byte source has no room for a two-byte code; the row is then marked as patched
        // with nothing written.
        if (enc.empty()) {
            m.patched = true;
            continue;
        }
        // The padding keeps the end mark where the source ended: for an 8-byte source, "Hi" takes
        // 4 bytes and two spaces the other 4, and the terminator goes to offset 8. Without a
        // terminator, the tail of the source is left standing.
        if (m.term != kTermNone) {
            while (enc.size() + 2 <= len) {
                enc.push_back(0x40);
                enc.push_back(0x81);
            }
        }
        for (size_t i = 0; i < enc.size(); ++i) ram_write(ram, m.ram_addr + uint32_t(i), enc[i]);
        const uint32_t end = m.ram_addr + uint32_t(enc.size());
        // A zero end is one byte and FF FF is two; both lie within the two bytes that the span
        // test added.
        if (m.term == kTermNul) {
            ram_write(ram, end, 0);
        } else if (m.term == kTermFfff && in_ram(end + 1)) {
            ram_write(ram, end, 0xFF);
            ram_write(ram, end + 1, 0xFF);
        }
        bless(ram, m.ram_addr, uint32_t(enc.size()) + 2);
        m.patched = true;
    }
    msg_inplace_pending = pending;
}

// Turns one full-width space, found as 40 81, into the end mark FF FF. A row waits until that
// space is in RAM.
void msg_seps_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (NulSep& s : msg_seps) {
        if (s.done) continue;
        if (!ram_span(s.addr, 2) || ram[ram_index(s.addr)] != 0x40 ||
            ram[ram_index(s.addr + 1)] != 0x81) {
            ++pending;
            continue;
        }
        ram_write(ram, s.addr, 0xFF);
        ram_write(ram, s.addr + 1, 0xFF);
        bless(ram, s.addr, 2);
        s.done = true;
    }
    msg_sep_pending = pending;
}

// Labels and in-place messages are written once their untranslated bytes
// appear; a game that loads the same text again (a new scene reading its
// file anew) brings the untranslated bytes back. A patched row whose source
// bytes are in RAM again is therefore pending once more.
void rearm_reloaded_rows_locked(const uint8_t* ram) {
    int32_t g = 0, m = 0;
    for (GlyphLabel& l : glyph_labels) {
        if (l.patched && ram_span(l.addr, l.width) && ram_matches(ram, l.addr, l.source)) {
            l.patched = false;
            ++g;
        }
    }
    for (MsgInplace& r : msg_inplace) {
        const uint32_t len = uint32_t(r.source.size());
        if (r.patched && len && ram_span(r.ram_addr, uint64_t(len) + 2) &&
            ram_matches(ram, r.ram_addr, r.source)) {
            r.patched = false;
            ++m;
        }
    }
    // Added to the counts and not stored over them, because other rows may still be waiting for
    // their first patch.
    if (g) glyph_pending += g;
    if (m) msg_inplace_pending += m;
}

// Exchanges the patches that lie wholly inside the given rectangle, or with `force` looks at them
// regardless of it. Returns how many were written. The caller holds g_mtx.
int vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    int count = 0;
    for (VramPatch& p : vram_patches) {
        if (!force && !(p.x >= x && p.y >= y && p.x + p.w <= x + w && p.y + p.h <= y + h)) continue;
        // The whole source is compared before anything is written, so a picture that is only
        // partly there is left alone. A picture already exchanged differs from its source and is
        // skipped until the game uploads the old one again.
        bool same = true;
        for (int32_t r = 0; r < p.h && same; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.source[size_t(r) * p.w + c]) {
                    same = false;
                    break;
                }
        if (!same) continue;
        for (int32_t r = 0; r < p.h; ++r)
            for (int32_t c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.replacement[size_t(r) * p.w + c]);
        ++p.applied;
        ++count;
    }
    return count;
}

// ---- Argument strings ----

bool sj_clean_text(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length;) {
        if (is_lead(bytes[i]) && i + 1 < length && is_trail(bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (bytes[i] < 0x20 && bytes[i] != 0x0A && bytes[i] != 0x10) return false;
        ++i;
    }
    return true;
}

// A guess by counting, to keep binary data out of the captures. It wants at least two pairs from
// the rows 0x82 (above 0x4E) and 0x83, four fifths of the pairs in the common rows, and at least
// one common pair for four bytes. With 10 pairs in 20 bytes, 8 must be common (5 * 8 >= 4 * 10); 7
// are too few.
bool looks_japanese(const uint8_t* b, size_t n) {
    size_t pairs = 0, common = 0, kana = 0;
    for (size_t i = 0; i < n;) {
        if (is_lead(b[i]) && i + 1 < n && is_trail(b[i + 1])) {
            const uint8_t lead = b[i], trail = b[i + 1];
            ++pairs;
            if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
                ++common;
            if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 4 * common >= n;
}

void capture_string(const uint8_t* ram, uint32_t v, const uint8_t* bytes, size_t length, uint32_t term,
                    uint64_t key, uint32_t func, uint32_t ra) {
    // Accepts a string that begins right behind the end of another, after a zero byte or after FF
    // FF. A pointer into the middle of a text is passed over, which keeps its tails from filling
    // the list.
    if (in_ram(v - 1) && ram[ram_index(v - 1)] != 0) {
        if (ram[ram_index(v - 1)] != 0xFF || !in_ram(v - 2) || ram[ram_index(v - 2)] != 0xFF) return;
    }
    if (length < 4 || !looks_japanese(bytes, length)) return;
    // Taken here and not by the caller; the mutex isn't recursive, so scan_register must run
    // without it.
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = captures.find(key);
    if (it != captures.end()) {
        // A known string keeps its first bytes and terminator; just the count and the latest place
        // and caller are renewed.
        ++it->second.count;
        it->second.addr = v;
        it->second.pc = func;
        it->second.ra = ra;
        return;
    }
    if (captures.size() >= kMaxCaptures) return;
    CapRec rec;
    // At most 96, so it fits the byte. scan_register stops at 511, which fits the 16-bit length
    // below.
    rec.stored_len = uint8_t(std::min<size_t>(length, 96));
    std::memcpy(rec.bytes, bytes, rec.stored_len);
    rec.len = uint16_t(length);
    rec.addr = v;
    rec.pc = func;
    rec.ra = ra;
    rec.count = 1;
    rec.term = term;
    rec.xl = entries.count(key) != 0;
    captures.emplace(key, rec);
}

// Writes the translation of one argument string below the stack pointer, in
// the argument's own slot, and points the register there.
void replace_string(CPUState* cpu, uint8_t* ram, int reg_slot, const uint8_t* bytes, size_t length,
                    uint32_t found_term, uint64_t key) {
    TableEntry entry;
    {
        // The entry is copied out under the lock, because a reload on another thread may empty the
        // table while the text is being encoded.
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = entries.find(key);
        if (it == entries.end()) return;
        entry = it->second;
    }
    // A text ended by FF FF is taken as it is. One ended by a zero byte is more easily mistaken
    // for other data, so it must pass sj_clean_text unless the switch allows it.
    if (found_term != kTermFfff && !lazy_switch(allow_nul_state, "PSX_XLATE_ALLOW_NUL") &&
        !sj_clean_text(bytes, length))
        return;
    if (entry.text.empty()) return;
    // Breaks stay single bytes in this first step and are widened in the next. The two can't be
    // confused, because the bytes of the encoded characters are all 0x40 or above.
    std::vector<uint8_t> first;
    for (uint32_t c : decode_lenient(entry.text)) {
        if (c == '\r' || c == '\f' || c == '\n') {
            first.push_back(uint8_t(c));
            continue;
        }
        const uint16_t code = FennrelV4::xlate_fw_sjis_for_ascii(c);
        // The high byte comes first here unless the switch says otherwise, while the in-place
        // passes above write the low byte first.
        if (lazy_switch(little_endian_state, "PSX_XLATE_LE")) {
            first.push_back(uint8_t(code));
            first.push_back(uint8_t(code >> 8));
        } else {
            first.push_back(uint8_t(code >> 8));
            first.push_back(uint8_t(code));
        }
    }
    // "nul" in the table, also the default, means the end found in RAM: a string that ended in FF
    // FF gets FF FF again. Another setting overrides it.
    const uint32_t term = entry.term == kTermNul ? found_term : entry.term;
    std::vector<uint8_t> out;
    for (uint8_t b : first) {
        if (b == 0x0A) {
            if (term == kTermFfff) {
                out.push_back(0xFE);
                out.push_back(0xFF);
            }
        } else if (b == 0x0D) {
            out.push_back(0x10);
            out.push_back(0xFC);
        } else if (b == 0x0C) {
            out.push_back(0x30);
            out.push_back(0xFC);
        } else {
            out.push_back(b);
        }
    }
    // Register 29 is the stack pointer. With sp = 0x801FFF00, slot 0 lies at 0x801FF600 and slot
    // 1, 0x210 lower, at 0x801FF3F0.
    const uint32_t sp = cpu->gpr[29];
    // Each argument register has its own slot, so two known strings passed
    // to one function each get their own translation.
    const uint32_t scratch = (sp & ~7u) - 0x900u - uint32_t(reg_slot) * kScratchSlotStride;
    const uint32_t end = scratch + uint32_t(out.size()) + 2;
    // When the copy would be empty, too long or outside RAM, the register is left alone and the
    // game shows its own text.
    if (out.empty() || sp < 0x80001000u || out.size() > 512 || !in_ram(scratch) || (end & 0x01800000u)) return;
    for (size_t i = 0; i < out.size(); ++i) ram_write(ram, scratch + uint32_t(i), out[i]);
    const uint32_t tail = scratch + uint32_t(out.size());
    if (term == kTermFfff) {
        ram_write(ram, tail, 0xFF);
        ram_write(ram, tail + 1, 0xFF);
    } else {
        ram_write(ram, tail, 0);
    }
    // The ring takes the newest place over the oldest; fetch_add gives callers different slots.
    scratch_ring[scratch_next.fetch_add(1) % 32].store(scratch, std::memory_order_relaxed);
    cpu->gpr[4 + reg_slot] = scratch;
    hits.fetch_add(1);
}

// Looks at one argument register, $a0 to $a3 for slots 0 to 3, and decides by stages of rising
// cost whether it points at text: address, first byte, first pair, own scratch, and then the whole
// string. It takes no lock itself.
void scan_register(CPUState* cpu, uint8_t* ram, int slot, bool cap, bool act, uint32_t func) {
    const uint32_t v = cpu->gpr[4 + slot];
    if (!in_ram(v)) return;
    const uint8_t first = ram[ram_index(v)];
    // Text may begin with printable ASCII, a half-width katakana (0xA1 to 0xDF) or a Shift-JIS
    // lead byte.
    if (!((first >= 0x20 && first <= 0x7E) || (first >= 0xA1 && first <= 0xDF) || is_lead(first))) return;
    if (!cap) {
        // Only replacing: a string whose first two bytes begin no table
        // source cannot be replaced. Whenever the read below keeps two or
        // more bytes, they are the bytes at v and v + 1 (the first byte is
        // never 0x00 or 0xFF); a v + 1 past the end of RAM ends the string
        // after one byte, too short to count.
        const uint32_t next = v + 1;
        if (next & 0x00800000u) return;
        if (!source_pair_known(first, ram[ram_index(next)])) return;
    }
    for (const auto& s : scratch_ring) {
        const uint32_t a = s.load(std::memory_order_relaxed);
        // Zero marks an unused place. 516 covers the longest copy, 512 bytes and its two-byte end.
        if (a != 0 && a <= v && v < a + 516) return;
    }
    uint8_t buf[512];
    size_t n = 0, i = 0;
    unsigned pairs = 0, chars = 0;
    uint32_t term = kTermNul;
    for (;;) {
        const uint32_t at = v + uint32_t(i);
        if (at & 0x00800000u) {
            term = kTermNul;
            break;
        }
        const uint8_t b = ram[ram_index(at)];
        // Tested before the lead bytes, so that FF FF ends the string; a lone 0xFF goes on as an
        // ordinary byte.
        if (b == 0xFF) {
            const uint32_t at2 = at + 1;
            const uint8_t b2 = (at2 & 0x01800000u) ? 0 : ram[ram_index(at2)];
            if (b2 == 0xFF) {
                term = kTermFfff;
                break;
            }
        }
        if (b == 0x00) {
            term = kTermNul;
            break;
        }
        const uint32_t at2 = at + 1;
        const uint8_t b2 = (at2 & 0x00800000u) ? 0 : ram[ram_index(at2)];
        // A pair is copied whole, so its trail byte isn't judged as a character by itself.
        if (is_lead(b) && is_trail(b2)) {
            // A string without an end within 511 bytes is given up, not cut, as a cut one would
            // have another hash.
            if (i + 2 > 511) return;
            buf[n++] = b;
            buf[n++] = b2;
            ++pairs;
            ++chars;
            i += 2;
        } else {
            if (i + 1 > 511) return;
            buf[n++] = b;
            if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
            i += 1;
        }
    }
    // Too short to be told from chance: one two-byte character or "ab" is dropped, while two such
    // characters or "abc" go on.
    if (pairs < 2 && chars < 3) return;
    const uint64_t key = FennrelV4::xlate_source_key(buf, n);
    // Register 31 is the return address, which shows where the function was called from.
    if (cap) capture_string(ram, v, buf, n, term, key, func, cpu->gpr[31]);
    if (act) replace_string(cpu, ram, slot, buf, n, term, key);
}

// ---- Debug answer ----

struct Out {
    char* buf;
    size_t size;
    size_t len = 0;  // the full length, as if nothing were cut
    size_t remaining() const { return len < size ? size - len : 0; }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        const size_t room = remaining();
        char scratch[1];
        // With no room left the text is formatted into one spare byte, just for its length.
        const int n = std::vsnprintf(room ? buf + len : scratch, room ? room : 1, fmt, ap);
        va_end(ap);
        if (n > 0) len += size_t(n);
    }
    // Quotes, backslashes and control bytes are escaped; bytes from 0x80 up pass unchanged.
    void json_string(const std::string& s) {
        put("\"");
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') put("\\%c", c);
            else if (c < 0x20) put("\\u%04x", c);
            else put("%c", c);
        }
        put("\"");
    }
};

const char* yes(bool b) { return b ? "true" : "false"; }

void debug_captures(Out& o, bool todo_only) {
    o.put("[");
    bool first = true;
    for (const auto& [key, r] : captures) {
        if (todo_only && r.xl) continue;
        // A record needs up to 192 hex digits besides its fields. Stopping while 512 bytes are
        // left keeps it whole and leaves space for the closing bracket. The caller holds g_mtx.
        if (o.remaining() < 512) break;
        o.put("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              first ? "" : ",", (unsigned long long)key, r.addr, r.pc, r.ra, unsigned(r.len),
              (unsigned long long)r.count, r.term == kTermFfff ? "ffff" : "nul", yes(r.xl));
        first = false;
        for (unsigned i = 0; i < r.stored_len && o.remaining() > 4; ++i) o.put("%02x", r.bytes[i]);
        o.put("\"}");
    }
    o.put("]");
}

}  // namespace

namespace FennrelV4 {

// Reads up to the first character that is no hex digit and keeps what came before; an odd last
// digit is dropped. "82A0F" gives 82 A0, and "82 A0" gives just 82.
std::vector<uint8_t> xlate_hex_to_bytes(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// The low byte comes first: "3412" is 0x1234. An odd number of bytes gives an empty list, which
// the loader's count test then drops.
std::vector<uint16_t> xlate_hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> b = xlate_hex_to_bytes(text);
    std::vector<uint16_t> out;
    if (b.empty() || b.size() % 2) return out;
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(uint16_t(b[i] | b[i + 1] << 8));
    return out;
}

// Xor and then multiply, byte by byte, in the manner of FNV-1a. The table loader and the scan both
// take their keys from here, which is what makes a string in RAM find its row.
uint64_t xlate_source_key(const uint8_t* bytes, size_t length) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Digits and letters lie in unbroken runs, so an offset is enough: "C" is 0x8260 + 2 = 0x8262.
// Anything not listed, the space included, becomes the full-width space 0x8140.
uint16_t xlate_fw_sjis_for_ascii(uint32_t c) {
    if (c >= '0' && c <= '9') return uint16_t(0x824F + (c - '0'));
    if (c >= 'A' && c <= 'Z') return uint16_t(0x8260 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return uint16_t(0x8281 + (c - 'a'));
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

void text_xlate_reset_for_tests() {
    std::lock_guard<std::mutex> lock(g_mtx);
    language = "en";
    translations_dir.clear();
    entries.clear();
    std::memset(source_pairs_next, 0, sizeof source_pairs_next);
    publish_source_pairs_locked();
    glyph_labels.clear();
    vram_patches.clear();
    msg_inplace.clear();
    msg_seps.clear();
    captures.clear();
    active = false;
    capture = false;
    glyph_pending = msg_inplace_pending = msg_sep_pending = vram_patch_count = 0;
    calls = 0;
    hits = 0;
    for (auto& s : scratch_ring) s = 0;
    scratch_next = 0;
    // Back to -1, so that the environment is read again at the next use.
    allow_nul_state = -1;
    little_endian_state = -1;
    arm_entry_hook();
}

}  // namespace FennrelV4

// Runs at reported function entries, possibly very often, so it leaves first when there is nothing
// to do. The passes take g_mtx one at a time, and it is free again before the registers are
// scanned.
extern "C" void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
    const bool cap = capture.load(std::memory_order_relaxed);
    const bool act = active.load(std::memory_order_relaxed);
    if (!cap && !act) return;
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint64_t n = calls.fetch_add(1);
    // The count starts at 0, so the passes also run on the very first call and then at 512, 1024
    // and so on.
    if (act && n % 512 == 0) {
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            rearm_reloaded_rows_locked(ram);
        }
        if (glyph_pending.load() >= 1) {
            std::lock_guard<std::mutex> lock(g_mtx);
            glyph_labels_patch_locked(ram);
        }
        if (msg_inplace_pending.load() >= 1) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_inplace_patch_locked(ram);
        }
        if (msg_sep_pending.load() >= 1) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_seps_patch_locked(ram);
        }
    }
    for (int k = 0; k < 4; ++k) scan_register(cpu, ram, k, cap, act, pc);
}

// The comparison reads VRAM itself, so the uploaded pixels must already be there when this is
// called.
extern "C" void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (vram_patch_count.load(std::memory_order_relaxed) < 1 || !active.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

// A null or empty argument leaves the present language or folder as it is. The capture switch is
// set before the load, since the load arms the hook from it.
extern "C" void text_xlate_init(const char* base_folder, const char* lang) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (lang && *lang) language = lang;
    if (base_folder && *base_folder) translations_dir = fs::path(base_folder) / "translations";
    if (const char* v = std::getenv("PSX_XLATE_CAPTURE")) {
        // Any other first character leaves capture unchanged.
        if (v[0] == '0') capture = false;
        else if (v[0] == '1') capture = true;
    }
    load_tables_locked();
    arm_entry_hook();
}

// A null language counts as empty and so turns replacing off. Naming the current language again
// does nothing; use the "reload" query to read changed tables.
extern "C" void text_xlate_set_language(const char* lang) {
    const std::string code = lang ? lang : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (code == language) return;
    language = code;
    load_tables_locked();
}

extern "C" int text_xlate_debug_json(const char* query, char* buf, size_t size) {
    if (!buf || size < 1) return 0;
    buf[0] = '\0';
    const std::string q = query ? query : "stats";
    Out o{buf, size};
    std::lock_guard<std::mutex> lock(g_mtx);
    if (q == "stats") {
        size_t glyph_patched = 0, msg_patched = 0;
        uint64_t vram_applied = 0;
        for (const GlyphLabel& g : glyph_labels) glyph_patched += g.patched;
        for (const MsgInplace& m : msg_inplace) msg_patched += m.patched;
        for (const VramPatch& p : vram_patches) vram_applied += p.applied;
        o.put("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
              "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
              "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
              "\"msg_inplace_pending\":%d}",
              language.c_str(), yes(active), yes(capture), entries.size(), captures.size(),
              (unsigned long long)calls.load(), (unsigned long long)hits.load(), glyph_labels.size(), glyph_patched,
              int(glyph_pending.load()), vram_patches.size(), (unsigned long long)vram_applied, msg_inplace.size(),
              msg_patched, int(msg_inplace_pending.load()));
    } else if (q == "reload") {
        load_tables_locked();
        o.put("{\"reloaded\":true,\"entries\":%zu}", entries.size());
    } else if (q == "vpatch") {
        // Forced, so the empty rectangle doesn't matter and each patch is tried against the
        // present VRAM.
        const int now = active ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        o.put("{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const VramPatch& p : vram_patches) {
            if (o.remaining() < 160) break;
            o.put("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  (unsigned long long)p.applied);
            first = false;
        }
        o.put("]}");
    } else if (q == "glyph") {
        o.put("[");
        bool first = true;
        for (const GlyphLabel& g : glyph_labels) {
            if (o.remaining() < 256) break;
            o.put("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", first ? "" : ",", g.addr, g.width,
                  yes(g.patched));
            o.json_string(g.text);
            o.put("}");
            first = false;
        }
        o.put("]");
    } else {
        debug_captures(o, q == "todo");
    }
    // Ends the text inside the buffer even when `len` has run past it.
    buf[std::min(o.len, size - 1)] = '\0';
    return int(o.len);
}

extern "C" int native_text_debug_json(const char* request, char* buf, size_t size) {
    std::string folder, lang;
    {
        // Held just to copy the two strings: the request may read a catalog from disk, and the
        // scans would wait for the lock all that time.
        std::lock_guard<std::mutex> lock(g_mtx);
        folder = translations_dir.string();
        lang = language;
    }
    return FennrelV4::native_text_debug_request(request, folder, lang, buf, size);
}

// Puts both functions into the core's hook table. This alone replaces nothing; text_xlate_init has
// to load the tables and arm the entry hook.
extern "C" void replace_register_core_hooks(void) {
    g_psx_core_hooks.text_xlate_on_dispatch = text_xlate_on_dispatch;
    g_psx_core_hooks.text_xlate_vram_upload = text_xlate_vram_upload;
}
