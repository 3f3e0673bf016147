// Shard file names and ".ranges" manifests. Both come from the shard cache
// directory, so they are read as hostile input: every line and number is
// bounded, and a file that breaks any rule is refused whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/checked_file.h"
#include "native/overlay/overlay_abi.h"
#include "native/overlay/loader_state.h"

namespace {

// Drops the top three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Exclusive bound of the 8 MiB physical window. The last word a range can hold is at 0x7FFFFC.
constexpr uint32_t kRamTop = 0x00800000u;
// Two limits apply to a line: over 159 bytes in all refuses the file, and so do over 128 bytes
// before its first carriage return.
constexpr size_t kLineKeep = 159;
constexpr size_t kLineTextMax = 128;
constexpr char kProvenancePrefix[] = "# fennrel overlay provenance ";

// Carriage return counts as blank, so lines ending in CR LF parse like plain ones. The line feed
// is absent because callers split on it first.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One hexadecimal number of at most `max_digits` digits at *p, followed by
// whitespace or the end of the text.
bool read_hex(const char*& p, const char* end, unsigned max_digits, uint64_t* out) {
    while (p < end && is_ws(*p)) ++p;
    uint64_t v = 0;
    unsigned n = 0;
    while (p < end && hex_digit(*p) >= 0) {
        // Leading zeros count as digits too: with a limit of 8, "000000001" is refused. The limit
        // of 16 used for pairs keeps the shift from losing bits of the 64-bit value.
        if (++n > max_digits) return false;
        v = (v << 4) | uint64_t(hex_digit(*p));
        ++p;
    }
    if (n == 0) return false;
    // Without this, "1234G" would be read as 0x1234 and the stray letter left for the next field.
    if (p < end && !is_ws(*p)) return false;
    *out = v;
    return true;
}

bool rest_blank(const char* p, const char* end) {
    for (; p < end; ++p)
        if (!is_ws(*p)) return false;
    return true;
}

// State carried from line to line. `error` is sticky and refuses the file at the end, while `oom`
// stops the reading at once. `recs` is a malloc block that parse_manifest_text frees on failure or
// hands to its caller.
struct Parse {
    OverlayManifestFunction* recs = nullptr;
    int count = 0;
    int cap = 0;
    uint32_t segment = 0x80000000u;
    bool seen_s = false, seen_p = false;
    uint64_t pair = 0;
    int provenance = 0;
    bool provenance_seen = false;
    bool error = false;
    bool oom = false;
};

// Leaves 0 when no such line exists and gives -1 for an unknown word. The word must match exactly,
// so a trailing blank also gives -1. None of this refuses the file.
void note_provenance(Parse& st, const char* line, size_t len) {
    if (len > 0 && line[len - 1] == '\r') --len;
    const size_t plen = sizeof kProvenancePrefix - 1;
    if (len < plen || std::memcmp(line, kProvenancePrefix, plen) != 0) return;
    const std::string word(line + plen, len - plen);
    int kind = -1;
    if (word == "hosted-v1") kind = OVERLAY_PROVENANCE_HOSTED;
    if (word == "orphan-v1") kind = OVERLAY_PROVENANCE_ORPHAN;
    // A second provenance line makes the result -1 even when it repeats the first word, and
    // further ones keep it there.
    st.provenance = st.provenance_seen ? -1 : kind;
    st.provenance_seen = true;
}

// In the switch, `return` accepts the line and `break` falls through to setting the error at the
// end. A new case must keep to that, or a bad record would pass unnoticed.
void parse_record(Parse& st, const char* line, size_t len) {
    const char* p = line;
    const char* end = line + len;
    while (p < end && is_ws(*p)) ++p;
    if (p >= end) return;
    const char letter = *p;
    // Lines with any other first letter are skipped without error, which is how "#" comments and
    // unknown records get through.
    if (letter != 'F' && letter != 'I' && letter != 'P' && letter != 'R' && letter != 'S') return;
    if (p + 1 < end && !is_ws(p[1])) return;  // free text starting with the letter
    ++p;
    uint64_t a = 0, b = 0;
    switch (letter) {
    case 'S':
        if (!read_hex(p, end, 8, &a) || !rest_blank(p, end)) break;
        // The segment may be set once and only before the first function, since every F line is
        // checked against it. Only the bare bases 0, 0x80000000 and 0xA0000000 pass.
        if (st.seen_s || st.count > 0 || (a & kPhysMask) != 0 ||
            (a != 0 && a != 0x80000000u && a != 0xA0000000u))
            break;
        st.seen_s = true;
        st.segment = uint32_t(a);
        return;
    case 'P':
        if (!read_hex(p, end, 16, &a) || !rest_blank(p, end) || st.seen_p) break;
        st.seen_p = true;
        st.pair = a;
        return;
    case 'F': {
        if (!read_hex(p, end, 8, &a) || !read_hex(p, end, 8, &b) || !rest_blank(p, end)) break;
        // With no S line the segment is 0x80000000, so entry 80012340 passes and 00012340 refuses
        // the file.
        if ((uint32_t(a) & ~kPhysMask) != st.segment) break;
        if (st.count == st.cap) {
            const int cap = st.cap * 2;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated, and parse_manifest_text still has to free it through `recs`.
            void* grown = std::realloc(st.recs, size_t(cap) * sizeof(OverlayManifestFunction));
            if (!grown) {
                st.oom = true;
                return;
            }
            st.recs = static_cast<OverlayManifestFunction*>(grown);
            st.cap = cap;
        }
        OverlayManifestFunction& f = st.recs[st.count++];
        // Memory from malloc and realloc is not zeroed, and R lines count up from `range_count`.
        std::memset(&f, 0, sizeof f);
        f.entry = uint32_t(a);
        f.crc = uint32_t(b);
        f.valid = 1;
        return;
    }
    case 'I': {
        // The function just named runs interpreted at its first reach (an
        // older runtime ignores the record and runs it native every time;
        // manifest_interpret_first gives the entries).
        if (!read_hex(p, end, 8, &a) || !rest_blank(p, end) || st.count == 0) break;
        // The line must repeat the entry of the latest F record. R lines may stand between the
        // two.
        if (uint32_t(a) != st.recs[st.count - 1].entry) break;
        return;
    }
    case 'R': {
        if (!read_hex(p, end, 8, &a) || !read_hex(p, end, 8, &b) || !rest_blank(p, end)) break;
        // The numbers were already checked above, so a malformed R line refuses the file even
        // here.
        if (st.count == 0) return;  // before any function: ignored
        OverlayManifestFunction& f = st.recs[st.count - 1];
        // An empty range, or one more than the record's arrays hold, refuses the file; this test
        // must come before the two stores.
        if (b == 0 || f.range_count >= int(OVERLAY_MAX_RANGES)) break;
        f.range_start[f.range_count] = uint32_t(a);
        f.range_len[f.range_count] = uint32_t(b);
        ++f.range_count;
        return;
    }
    }
    st.error = true;
}

// Runs after the last line, because a function's ranges follow it and cannot be judged while
// reading. A file without a function is refused.
bool whole_file_ok(const Parse& st) {
    if (st.error || st.count == 0) return false;
    if (!man_structurally_valid(&st.recs[st.count - 1])) return false;
    for (int i = 0; i < st.count; ++i) {
        const OverlayManifestFunction& f = st.recs[i];
        if (f.range_count < 1) return false;
        const uint32_t entry = f.entry & kPhysMask;
        bool inside = false;
        for (int r = 0; r < f.range_count; ++r) {
            const uint32_t s = f.range_start[r] & kPhysMask;
            // The sum is taken in 64 bits: start 0x10 with length 0xFFFFFFF8 would wrap to 8 in 32
            // bits and pass. The bound also keeps the 32-bit sum on the next line from wrapping.
            if (s >= kRamTop || uint64_t(s) + f.range_len[r] > kRamTop) return false;
            if (entry >= s && entry < s + f.range_len[r]) inside = true;
        }
        if (!inside) return false;
    }
    // Entries are unique by physical address: sorted, no two neighbours
    // alike. (A bitmap of all RAM cost a quarter megabyte of fresh pages at
    // every start, for a manifest of a few records.)
    if (st.count > 1) {
        std::vector<uint32_t> phys(size_t(st.count));
        for (int i = 0; i < st.count; ++i) phys[size_t(i)] = st.recs[i].entry & kPhysMask;
        std::sort(phys.begin(), phys.end());
        if (std::adjacent_find(phys.begin(), phys.end()) != phys.end()) return false;
    }
    return true;
}

// Gives callers defined values on failure, since the real ones are stored only after the whole
// file has passed. Each pointer may be null.
void clear_outputs(int* count, uint64_t* pair_id, int* has_pair_id, int* provenance, uint32_t* segment) {
    if (count) *count = 0;
    if (pair_id) *pair_id = 0;
    if (has_pair_id) *has_pair_id = 0;
    if (provenance) *provenance = 0;
    if (segment) *segment = 0x80000000u;
}

}  // namespace

extern "C" {

uint32_t overlay_loader_abi_tag(void) { return OVERLAY_SHARD_ABI; }
uint32_t overlay_loader_codegen_hash(void) { return OVERLAY_CODEGEN_HASH; }
uint32_t overlay_loader_codegen_ver(void) { return OVERLAY_CODEGEN_VERSION; }
const char* overlay_loader_arch_abi(void) { return OVERLAY_ARCH_ABI; }

// Needs exactly eight digits and ignores what follows them. A terminator is no digit, so a short
// string ends the loop before anything past it is read. `out` is untouched on failure.
int parse_hex8(const char* text, uint32_t* out) {
    if (!text) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return 0;
        v = (v << 4) | uint32_t(d);
    }
    if (out) *out = v;
    return 1;
}

// Accepts "80010000_1A2B3C4D.so", giving region 0x80010000 and hash 0x1A2B3C4D, or the same with a
// further "_" and eight digits before ".so". That third number must be hexadecimal but is not
// returned.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* hash) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    uint32_t r = 0, h = 0, extra = 0;
    // 20 is 8 + 1 + 8 + 3 characters, and the optional part adds 9. Fixing the length first keeps
    // the indexing below inside the string.
    if (n != 20 && n != 29) return 0;
    if (!parse_hex8(name, &r) || name[8] != '_' || !parse_hex8(name + 9, &h)) return 0;
    const char* tail = name + 17;
    if (n == 29) {
        if (tail[0] != '_' || !parse_hex8(tail + 1, &extra)) return 0;
        tail += 9;
    }
    if (std::strcmp(tail, ".so") != 0) return 0;
    if (region) *region = r;
    if (hash) *hash = h;
    return 1;
}

int man_structurally_valid(const OverlayManifestFunction* f) {
    if (!f || f->valid != 1 || f->range_count < 1 || f->range_count > int(OVERLAY_MAX_RANGES)) return 0;
    const uint32_t e = f->entry;
    // An entry may be given in KUSEG, KSEG0 or KSEG1, whereas the range starts below must be KSEG0
    // addresses.
    const bool seg_ok = e < 0x20000000u || (e >= 0x80000000u && e <= 0xBFFFFFFFu);
    if (!seg_ok || (e & kPhysMask) >= kRamTop || (e & 3u)) return 0;
    const uint32_t low = e & 0x007FFFFFu;
    bool entry_in = false;
    for (int i = 0; i < f->range_count; ++i) {
        const uint32_t s = f->range_start[i], l = f->range_len[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u)) return 0;
        if (l < 4 || (l & 3u) || uint64_t(s & 0x007FFFFFu) + l > kRamTop) return 0;
        const uint32_t a = s & 0x007FFFFFu, b = a + l;
        for (int j = 0; j < i; ++j) {
            const uint32_t c = f->range_start[j] & 0x007FFFFFu, d = c + f->range_len[j];
            // Half-open overlap test: ranges that only touch, such as 0x1000 to 0x1010 and 0x1010
            // to 0x1020, are allowed.
            if (a < d && c < b) return 0;
        }
        // The whole four-byte instruction at the entry must lie in one range, not just its first
        // byte.
        if (low >= a && uint64_t(low) + 4 <= b) entry_in = true;
    }
    return entry_in ? 1 : 0;
}

// Splits the text into lines, feeds each to note_provenance and parse_record, then judges the
// whole. The caller owns the returned array and releases it with free; null means refused or out
// of memory.
OverlayManifestFunction* parse_manifest_text(const char* text, size_t size, int* count, uint64_t* pair_id,
                                             int* has_pair_id, int* provenance, uint32_t* segment) {
    clear_outputs(count, pair_id, has_pair_id, provenance, segment);
    if (!text) return nullptr;
    Parse st;
    st.cap = 1024;
    st.recs = static_cast<OverlayManifestFunction*>(std::malloc(size_t(st.cap) * sizeof(OverlayManifestFunction)));
    if (!st.recs) return nullptr;
    size_t pos = 0;
    while (pos < size && !st.oom) {
        const char* lf = static_cast<const char*>(std::memchr(text + pos, '\n', size - pos));
        // A last line without a line feed is still parsed.
        const size_t full = lf ? size_t(lf - (text + pos)) : size - pos;
        const char* line = text + pos;
        pos += full + (lf ? 1 : 0);
        const bool broken = full > kLineKeep;
        const size_t len = broken ? kLineKeep : full;
        note_provenance(st, line, len);
        bool bad = broken;
        size_t before_cr = len;
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // Applies to every line, so a zero byte or a non-ASCII character refuses the file even
            // inside a comment.
            if (c == 0 || c >= 0x80) bad = true;
            if (c == '\r' && before_cr == len) before_cr = i;
        }
        // With no carriage return this is the line's full length. 128 characters plus a carriage
        // return pass, 129 do not.
        if (before_cr > kLineTextMax) bad = true;
        if (bad) {
            st.error = true;
            continue;
        }
        parse_record(st, line, len);
    }
    if (st.oom || !whole_file_ok(st)) {
        std::free(st.recs);
        return nullptr;
    }
    if (count) *count = st.count;
    // The separate flag tells a pair of 0 from a manifest without a P line.
    if (st.seen_p) {
        if (pair_id) *pair_id = st.pair;
        if (has_pair_id) *has_pair_id = 1;
    }
    if (provenance) *provenance = st.provenance;
    if (segment) *segment = st.segment;
    return st.recs;
}

OverlayManifestFunction* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair_id,
                                        int* provenance, uint32_t* segment) {
    // Needed here as well, because the returns below can leave before parse_manifest_text clears
    // the outputs.
    clear_outputs(count, pair_id, has_pair_id, provenance, segment);
    if (!path) return nullptr;
    // Never waits on a FIFO and reads a regular file only.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(path, 0, kind);
    if (!f) return nullptr;
    // A manifest of 65536 functions of 16 ranges stays far below this.
    constexpr size_t kMaxBytes = 64u << 20;
    std::string data;
    char buf[65536];
    size_t n;
    bool too_big = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
        if (data.size() > kMaxBytes) {
            too_big = true;
            break;
        }
    }
    // Must be read before fclose. A read error ends the loop just as end of file does, and the
    // shortened text could otherwise parse as a complete manifest.
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (too_big || read_error) return nullptr;
    return parse_manifest_text(data.data(), data.size(), count, pair_id, has_pair_id, provenance, segment);
}

// Returns 1 when every branch or jump in the ranges has its delay slot inside them too, and no
// refused encoding occurs. It decodes guest RAM as it stands at the call, so the answer holds only
// while that code is unchanged.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count) {
    if (!starts || !lengths || count < 1 || count > int(OVERLAY_MAX_RANGES)) return 0;
    const uint32_t ram = g_psx_ram_size ? g_psx_ram_size : 0x200000u;
    // A slot may lie in a different range from its branch.
    auto in_ranges = [&](uint32_t phys) {
        for (int i = 0; i < count; ++i) {
            const uint32_t s = starts[i] & kPhysMask;
            if (phys >= s && uint64_t(phys) + 4 <= uint64_t(s) + lengths[i]) return true;
        }
        return false;
    };
    // All ranges are checked before any word is read, so the scan below works on aligned addresses
    // within RAM and its end address cannot wrap.
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask, l = lengths[i];
        if ((s & 3u) || s >= kRamTop || l < 4 || (l & 3u) || uint64_t(s) + l > ram) return 0;
    }
    if (!g_psx_ram) return 0;
    auto word_at = [](uint32_t phys) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), 4);
        return w;
    };
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        for (uint32_t a = s; a < s + lengths[i]; a += 4) {
            const uint32_t w = word_at(a);
            const uint32_t op = w >> 26;
            // Refuses the branch-likely opcodes 0x14 to 0x17 and the coprocessor condition
            // branches, wherever they occur in a range.
            if ((op >= 0x14 && op <= 0x17) || ((op & 0x3Cu) == 0x10 && ((w >> 21) & 31) == 8)) return 0;
            bool branch = false;
            if (op == 0) {
                const uint32_t fn = w & 63;
                // These are jr and jalr.
                branch = fn == 0x08 || fn == 0x09;
            } else if (op == 1) {
                const uint32_t rt = (w >> 16) & 31;
                // Allows bltz, bgez, bltzal and bgezal; other values of this field are refused
                // rather than treated as ordinary instructions.
                if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return 0;
                branch = true;
            } else {
                // Opcodes 2 to 7 are j, jal, beq, bne, blez and bgtz.
                branch = op >= 2 && op <= 7;
            }
            if (!branch) continue;
            const uint32_t slot = a + 4;
            // For a range at 0x10000 of length 0x10, a jr at 0x1000C has its slot at 0x10010, so
            // the result is 0 unless another range covers that word.
            if (slot > 0x7FFFFCu || !in_ranges(slot)) return 0;
            const uint32_t sw = word_at(slot);
            const uint32_t sop = sw >> 26;
            // A branch or jump inside a delay slot is refused, here and in the two tests that
            // follow.
            if ((sop >= 1 && sop <= 7) || (sop >= 0x14 && sop <= 0x17)) return 0;
            if ((sop & 0x3Cu) == 0x10 && ((sw >> 21) & 31) == 8) return 0;
            if (sop == 0 && ((sw & 63) == 0x08 || (sw & 63) == 0x09)) return 0;
        }
    }
    return 1;
}

}  // extern "C"

namespace overlay_internal {

std::vector<uint32_t> manifest_interpret_first(const char* text, size_t size) {
    std::vector<uint32_t> out;
    const char* p = text;
    const char* const end = text + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) eol = end;
        const char* q = p;
        while (q < eol && is_ws(*q)) ++q;
        uint64_t a = 0;
        if (q + 1 < eol && *q == 'I' && is_ws(q[1])) {
            ++q;
            if (read_hex(q, eol, 8, &a) && rest_blank(q, eol)) out.push_back(uint32_t(a));
        }
        p = eol + 1;
    }
    return out;
}

}  // namespace overlay_internal
