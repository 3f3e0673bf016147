// Loading a program image and discovering its functions: the words each
// function runs, the words it leaves to the interpreter, its callees and
// ranges.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/checked_file.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/le_bytes.h"
#include "core/checksums.h"
#include "native/mips2c/mips2c.h"
#include "native/mips2c/mips2c_internal.h"
#include "native/overlay/overlay_abi.h"

namespace fennrel::mips2c {

using namespace detail;

namespace detail {

// True for words that branch or jump, including the likely and coprocessor branches that decode
// leaves to the interpreter. discover_one uses it to refuse a transfer sitting in another one's
// delay slot.
bool is_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    if (op >= 0x14 && op <= 0x17) return true;
    if ((op & 0x3Cu) == 0x10 && ((w >> 21) & 31) == 8) return true;
    return op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09);
}

// Sorts a word by how control goes on after it. The target is 0 for the kinds whose destination is
// not in the word itself.
Decoded decode(uint32_t pc, uint32_t w) {
    const uint32_t op = w >> 26;
    // The offset counts words from the delay slot and is signed: at 0x80010010 an offset field of
    // 0xFFFE gives 0x80010014 - 8 = 0x8001000C.
    const uint32_t branch_target = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
    if (!dirty_ram_word_looks_decodable(w)) return {Kind::Leave, 0};
    switch (op) {
    case 0x00: {
        const uint32_t fn = w & 63;
        if (fn == 0x08) return {Kind::RegJump, 0};
        if (fn == 0x09) return {Kind::RegCall, 0};
        return {Kind::Plain, 0};
    }
    case 0x01: {
        const uint32_t rt = (w >> 16) & 31;
        if (rt == 0 || rt == 1) return {Kind::Branch, branch_target};
        return {Kind::Leave, 0};  // the linking forms stay with the interpreter
    }
    case 0x02:
        // A jump holds 26 bits of word address and takes the top four bits from its delay slot's
        // address: at 0x80010000 a field of 0x4010 gives 0x80010040.
        return {Kind::Jump, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)};
    case 0x03:
        return {Kind::Call, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)};
    case 0x04: case 0x05: case 0x06: case 0x07:
        return {Kind::Branch, branch_target};
    default:
        if (op >= 0x14 && op <= 0x17) return {Kind::Leave, 0};
        if ((op & 0x3Cu) == 0x10 && ((w >> 21) & 31) == 8) return {Kind::Leave, 0};
        return {Kind::Plain, 0};
    }
}

}  // namespace detail

namespace {

constexpr size_t kMaxInsns = 16384;

// Merges sorted word addresses into at most 16 ranges (closing the
// smallest gaps first).
std::vector<Range> make_ranges(const std::vector<uint32_t>& addrs) {
    std::vector<Range> r;
    for (uint32_t a : addrs) {
        if (!r.empty() && r.back().start + r.back().length == a)
            r.back().length += 4;
        else
            r.push_back({a, 4});
    }
    while (r.size() > OVERLAY_MAX_RANGES) {
        size_t best = 0;
        uint32_t gap = 0xFFFFFFFFu;
        for (size_t i = 0; i + 1 < r.size(); ++i) {
            const uint32_t g = r[i + 1].start - (r[i].start + r[i].length);
            if (g < gap) {
                gap = g;
                best = i;
            }
        }
        // Joining also takes in the gap, so a range can cover words the function does not run.
        // With 8 bytes at 0x100 and 4 at 0x110 the gap is 8 and the joined length is 0x114 - 0x100
        // = 0x14.
        r[best].length = r[best + 1].start + r[best + 1].length - r[best].start;
        r.erase(r.begin() + long(best) + 1);
    }
    return r;
}

// `stops` (may be null): entries of other functions, where this one ends
// (control that reaches one leaves the function, and the host runs on from
// there).
Function discover_one(const Image& img, uint32_t entry, const std::set<uint32_t>* stops = nullptr) {
    Function f;
    f.entry = entry;
    std::set<uint32_t> seen, leave;
    std::vector<uint32_t> work{entry};
    std::set<uint32_t> callees;
    while (!work.empty() && seen.size() < kMaxInsns) {
        const uint32_t pc = work.back();
        work.pop_back();
        if (seen.count(pc) || leave.count(pc)) continue;
        // The function's own entry is among the stops too, so it is exempt; otherwise the walk
        // would end before its first word.
        if (stops && pc != entry && stops->count(pc)) continue;
        if (!img.has(pc)) {
            leave.insert(pc);
            continue;
        }
        const uint32_t w = img.word(pc);
        Decoded d = decode(pc, w);
        const bool has_slot = d.kind != Kind::Plain && d.kind != Kind::Leave;
        // A transfer and its delay slot are compiled as one unit, so when the slot is outside the
        // image or is itself a transfer, the whole transfer is left.
        if (has_slot && (!img.has(pc + 4) || is_transfer(img.word(pc + 4)))) d.kind = Kind::Leave;
        if (d.kind == Kind::Leave) {
            leave.insert(pc);
            continue;
        }
        seen.insert(pc);
        if (has_slot) seen.insert(pc + 4);
        switch (d.kind) {
        case Kind::Plain:
            work.push_back(pc + 4);
            break;
        case Kind::Branch:
            // Past a branch or call the walk resumes at pc + 8, because the slot at pc + 4 has
            // already been taken with it.
            work.push_back(pc + 8);
            work.push_back(d.target);
            // A target at or before the branch counts as a loop, including a branch to itself.
            f.loops = f.loops || d.target <= pc;
            break;
        case Kind::Jump:
            work.push_back(d.target);
            f.loops = f.loops || d.target <= pc;
            break;
        case Kind::Call:
            callees.insert(d.target);
            work.push_back(pc + 8);
            break;
        case Kind::RegCall:
            work.push_back(pc + 8);
            break;
        case Kind::RegJump:
        case Kind::Leave:
            break;
        }
    }
    // A word that both runs and is left (reached before its slot proved
    // bad) is left.
    for (uint32_t a : leave) seen.erase(a);
    // The sets hand over their addresses in ascending order, which the binary searches in discover
    // and mark_option_stores depend on.
    f.insns.assign(seen.begin(), seen.end());
    f.leave.assign(leave.begin(), leave.end());
    f.callees.assign(callees.begin(), callees.end());
    f.ranges = make_ranges(f.insns);
    // The checksum runs over whole ranges, joined gaps included, so a change to a gap word changes
    // it as well. Words are fed in as little-endian bytes, whatever the host's order.
    uint32_t crc = 0xFFFFFFFFu;
    for (const Range& r : f.ranges) {
        for (uint32_t a = r.start; a < r.start + r.length; a += 4) {
            uint8_t b[4];
            psx_le::put32(b, img.word(a));
            crc = crc32_update(crc, b, 4);
        }
    }
    f.crc = ~crc;
    return f;
}

}  // namespace

// The whole aligned word has to fit: with base 0x80010000 and 0x800 bytes the last valid address
// is 0x800107FC. The sums are 64-bit so that they cannot wrap.
bool Image::has(uint32_t address) const {
    const uint32_t a = kseg0(address);
    return (a & 3u) == 0 && a >= base && uint64_t(a) + 4 <= uint64_t(base) + bytes.size();
}

// Gives 0 outside the image or for an unaligned address. As 0 is also a valid instruction word,
// code that must tell the two apart asks has() first.
uint32_t Image::word(uint32_t address) const {
    if (!has(address)) return 0;
    return psx_le::get32(bytes.data() + (kseg0(address) - base));
}

// A `raw_base` of 0 means the file must be a PS-X EXE; other values place the bare bytes at that
// address. On failure the returned image has no bytes and `error` says why.
Image load_image(const std::string& path, uint32_t raw_base, std::string* error) {
    Image img;
    // Never waits on a FIFO and reads a regular file only.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(path.c_str(), 0, kind);
    if (!f) {
        if (error) *error = "cannot open " + path + (kind.refusal == psx_file::Refusal::missing ? "" : ": " + kind.reason());
        return img;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    // The size is tested before each append, so an oversized file passes 16 MiB by at most one
    // buffer before the reading stops and the check below refuses it.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= (16u << 20)) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    if (data.size() > (16u << 20)) {
        if (error) *error = path + " is larger than any guest image";
        return img;
    }
    if (raw_base != 0) {
        img.base = kseg0(raw_base);
        // The mask drops the segment bits to leave the physical address. 0x100000 bytes at
        // 0x80700000 end exactly at the 8 MiB limit and fit; one byte more is refused.
        if ((img.base & 3u) || uint64_t(img.base & 0x1FFFFFFFu) + data.size() > 0x00800000u) {
            if (error) *error = "raw image does not fit in guest RAM at that address";
            return img;
        }
        img.bytes = std::move(data);
        return img;
    }
    return exe_image(data, path, error);
}

Image exe_image(const std::vector<uint8_t>& data, const std::string& path, std::string* error) {
    Image img;
    if (data.size() < 0x800 || std::memcmp(data.data(), "PS-X EXE", 8) != 0) {
        if (error) *error = path + " is not a PS-X EXE (give a raw base address for a RAM image)";
        return img;
    }
    const uint32_t pc0 = psx_le::get32(data.data() + 0x10);
    const uint32_t t_addr = psx_le::get32(data.data() + 0x18);
    const uint32_t t_size = psx_le::get32(data.data() + 0x1C);
    // The subtraction cannot wrap, because files shorter than the 0x800-byte header were turned
    // away above.
    if ((t_addr & 3u) || t_size > data.size() - 0x800 || uint64_t(t_addr & 0x1FFFFFFFu) + t_size > 0x00800000u) {
        if (error) *error = path + ": text section outside the file or guest RAM";
        return img;
    }
    img.base = kseg0(t_addr);
    img.entry = pc0;
    img.bytes.assign(data.begin() + 0x800, data.begin() + 0x800 + t_size);
    return img;
}

// Returns the functions sorted by entry, each entry once however often it is listed or called.
// Entries that cannot be compiled are noted in `log` and skipped without failing the rest.
std::vector<Function> discover(const Image& image, const std::vector<uint32_t>& entries, bool follow_calls,
                               std::string* log) {
    std::vector<Function> out;
    std::set<uint32_t> done;
    std::vector<uint32_t> work;
    // Pushed in reverse, so that the first entry given is the first one popped.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) work.push_back(kseg0(*it));
    while (!work.empty()) {
        const uint32_t e = work.back();
        work.pop_back();
        if (done.count(e)) continue;
        done.insert(e);
        if (!image.has(e)) {
            if (log) *log += "skipped entry " + hex8(e) + ": outside the image\n";
            continue;
        }
        Function f = discover_one(image, e);
        // An entry whose very first word is left to the interpreter is not among its own
        // instructions and gives no function.
        if (f.insns.empty() || f.insns.front() > e || !std::binary_search(f.insns.begin(), f.insns.end(), e)) {
            if (log) *log += "skipped entry " + hex8(e) + ": nothing to compile there\n";
            continue;
        }
        if (follow_calls)
            for (auto it = f.callees.rbegin(); it != f.callees.rend(); ++it) work.push_back(kseg0(*it));
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(), [](const Function& a, const Function& b) { return a.entry < b.entry; });
    return out;
}

// Walks every function again with all the entries as stops. If one at 0x80010000 runs on into
// another's entry at 0x80010080, it now ends there instead of holding a second copy of that code.
std::vector<Function> split_at_entries(const Image& image, const std::vector<Function>& functions) {
    std::set<uint32_t> entries;
    for (const Function& f : functions) entries.insert(f.entry);
    std::vector<Function> out;
    out.reserve(functions.size());
    for (const Function& f : functions) {
        Function g = discover_one(image, f.entry, &entries);
        // The new walk starts from a fresh Function, so this mark has to be carried over by hand.
        // `option_stores` starts empty, so mark_option_stores belongs after the split.
        g.data_shard = f.data_shard;
        out.push_back(std::move(g));
    }
    return out;
}

// Sets the mark on every function, clearing it where the entry is not listed, so a second call
// replaces the first. The count is of functions marked, not of entries given.
size_t mark_data_shards(std::vector<Function>& functions, const std::vector<uint32_t>& entries) {
    const std::set<uint32_t> wanted = [&] {
        std::set<uint32_t> w;
        for (uint32_t e : entries) w.insert(kseg0(e));
        return w;
    }();
    size_t n = 0;
    for (Function& f : functions) {
        f.data_shard = wanted.count(f.entry) != 0;
        n += f.data_shard ? 1 : 0;
    }
    return n;
}

// Replaces each function's list with those `pcs` that it runs and that hold a byte, halfword or
// word store; others are ignored. A store shared by two functions counts once for each.
size_t mark_option_stores(const Image& image, std::vector<Function>& functions, const std::vector<uint32_t>& pcs) {
    size_t n = 0;
    for (Function& f : functions) {
        f.option_stores.clear();
        for (uint32_t pc : pcs) {
            const uint32_t a = kseg0(pc);
            if (pc == 0 || !std::binary_search(f.insns.begin(), f.insns.end(), a) || !image.has(a)) continue;
            const uint32_t op = image.word(a) >> 26;
            if (op == 0x28 || op == 0x29 || op == 0x2B) f.option_stores.push_back(a);  // SB, SH, SW
        }
        // Two addresses that kseg0 maps to the same place would be listed twice, so duplicates are
        // removed after sorting.
        std::sort(f.option_stores.begin(), f.option_stores.end());
        f.option_stores.erase(std::unique(f.option_stores.begin(), f.option_stores.end()), f.option_stores.end());
        n += f.option_stores.size();
    }
    return n;
}

}  // namespace fennrel::mips2c
