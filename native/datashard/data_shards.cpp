// Data shards: recording, the memo table, replay and the shard files.
#include "native/datashard/data_shards.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/irq/interrupts.h"
#include "core/le_bytes.h"
#include "core/checksums.h"

namespace {

// Memoises guest routine calls: the first run is recorded, and a later call with the same key,
// arguments and input memory is replayed from the stored result. Entering a routine either replays
// a matching shard or arms the recorder; the note functions then mark the bytes read and written,
// and the matching return turns the marks into a shard, links it into the table and writes it to
// disk. Device access, DMA, a thread switch, too many bytes or an unexpected exit poisons the
// recording, which is then dropped. One shared state holds it all, so there is a single recording
// at a time.
constexpr uint32_t kPages = (DS_SHARD_SPAN + 4095) / 4096;  // 2049: the scratchpad is page 0x800
// Must stay a power of two, since chain numbers are taken with kChains - 1 as a mask.
constexpr uint32_t kChains = 64;
constexpr uint32_t kStep = 2048;

struct Range {
    uint32_t offset, length;
};

// The byte vectors hold the contents of their ranges back to back in range order, so walking the
// ranges with one running index finds each byte. The chains own their shards, and ds_reset deletes
// them.
struct Shard {
    uint32_t key;
    uint32_t args[4];
    uint32_t sp, gp;  // part of the key: the outputs are absolute
    uint32_t input_crc;
    std::vector<Range> in_ranges, out_ranges;
    std::vector<uint8_t> in_bytes, out_bytes;
    uint32_t regs[19];  // r1..r15, r24, r25, HI, LO
    uint64_t cycles;
    uint32_t hits;
    Shard* next;
};

// The values index poison_by, so its size has to grow with this list.
enum Poison { kMmio, kDma, kThread, kBudget, kStale };

struct State {
    bool enabled = false;
    std::string dir;
    Shard* chains[kChains] = {};
    // Recorder.
    bool poisoned = false;
    CPUState* ctx = nullptr;
    uint32_t key = 0, args[4] = {}, sp = 0, gp = 0, ra = 0;
    uint64_t start_cycles = 0;
    // These three buffers are allocated together on the first arming; either all are set or all
    // are null, which is why testing one is enough.
    uint8_t *read_marks = nullptr, *write_marks = nullptr, *first_values = nullptr;
    uint8_t touched[kPages] = {};
    // Lists the pages with a mark, each once, so clearing and range building need not scan the
    // whole span.
    std::vector<uint32_t> pages;
    uint32_t noted = 0;
    // Counters.
    uint64_t enters = 0, replays = 0, armed = 0, ok = 0, poisoned_count = 0, verify_fail = 0, bytes_replayed = 0,
             cyc_credited = 0;
    uint32_t shards = 0, last_key = 0, last_poison_key = 0;
    uint32_t poison_by[5] = {};
};

// Allocated on first use and never destroyed, so it stays valid while the process shuts down.
State& S() {
    static State* s = new State();
    return *s;
}

uint32_t page_size(uint32_t page) { return page == 0x800 ? 1024u : 4096u; }

// Shard offset of a guest address: 0 ok, 1 not memory the shard tracks
// (ignored), 2 a device (poisons).
int map(uint32_t address, uint32_t* offset) {
    // Dropping the top three bits folds the cached and uncached views together: 0x80010000 and
    // 0xA0010000 both become 0x00010000. Scratchpad address 0x1F800010 maps to offset 0x800010,
    // 0x1F801070 is a device, and 0x1FC00000 and above is ignored.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        *offset = phys & g_psx_ram_mask;
        return 0;
    }
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        *offset = 0x800000u + (phys - 0x1F800000u);
        return 0;
    }
    return phys < 0x1FC00000u ? 2 : 1;
}

uint8_t byte_at(uint32_t offset) {
    return offset < 0x800000u ? g_psx_ram[offset] : psx_read_byte_raw(0x1F800000u + (offset - 0x800000u));
}

void poison(int kind) {
    State& s = S();
    // Only the first cause is counted for a recording. Outside a recording the call does nothing,
    // so the note functions can call it freely.
    if (!g_ds_recording || s.poisoned) return;
    s.poisoned = true;
    // Stays set after the recording ends, until the next one is armed or ds_reset runs.
    g_ds_not_replayable = 1;
    ++s.poisoned_count;
    s.last_poison_key = s.key;
    ++s.poison_by[kind];
}

void touch(uint32_t offset) {
    State& s = S();
    const uint32_t page = offset >> 12;
    if (!s.touched[page]) {
        s.touched[page] = 1;
        s.pages.push_back(page);
    }
}

void clear_marks() {
    State& s = S();
    for (uint32_t p : s.pages) {
        // The scratchpad page is cleared for its 1 KiB only, the part of that page that is
        // tracked.
        std::memset(s.read_marks + p * 4096, 0, page_size(p));
        std::memset(s.write_marks + p * 4096, 0, page_size(p));
        s.touched[p] = 0;
    }
    s.pages.clear();
    s.noted = 0;
    s.poisoned = false;
}

// Needs the page list sorted, or neighbouring pages would not join. Marks from 0x0FFE to 0x1001 on
// pages 0 and 1 give the single range {0x0FFE, 4}, while a gap in the page numbers starts a new
// one.
void build_ranges(const uint8_t* marks, std::vector<Range>* out) {
    const State& s = S();
    bool open = false;
    uint32_t prev_page = ~0u;
    for (uint32_t p : s.pages) {
        if (open && p != prev_page + 1) open = false;
        const uint32_t base = p * 4096, end = std::min(base + page_size(p), uint32_t(DS_SHARD_SPAN));
        for (uint32_t o = base; o < end; ++o) {
            if (!marks[o]) {
                open = false;
                continue;
            }
            if (open)
                ++out->back().length;
            else
                out->push_back({o, 1});
            open = true;
        }
        prev_page = p;
    }
}

void write_file(const Shard& sh) {
    const State& s = S();
    if (s.dir.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", sh.key, sh.input_crc);
    // The fixed fields fill bytes 0 to 123: counts from 16, arguments from 32 and the 19 registers
    // from 48. The input ranges and bytes follow, then the output ranges and bytes, each range
    // taking 8 bytes.
    std::vector<uint8_t> out(DS_HEADER_BYTES);
    uint8_t* h = out.data();
    std::memcpy(h, "PDS1", 4);
    psx_le::put32(h + 4, sh.key);
    psx_le::put64(h + 8, sh.cycles);
    psx_le::put32(h + 16, uint32_t(sh.in_ranges.size()));
    psx_le::put32(h + 20, uint32_t(sh.out_ranges.size()));
    psx_le::put32(h + 24, uint32_t(sh.in_bytes.size()));
    psx_le::put32(h + 28, uint32_t(sh.out_bytes.size()));
    for (int i = 0; i < 4; ++i) psx_le::put32(h + 32 + 4 * i, sh.args[i]);
    for (int i = 0; i < 19; ++i) psx_le::put32(h + 48 + 4 * i, sh.regs[i]);
    auto put_ranges = [&](const std::vector<Range>& rs) {
        for (const Range& r : rs) {
            uint8_t b[8];
            psx_le::put32(b, r.offset);
            psx_le::put32(b + 4, r.length);
            out.insert(out.end(), b, b + 8);
        }
    };
    put_ranges(sh.in_ranges);
    out.insert(out.end(), sh.in_bytes.begin(), sh.in_bytes.end());
    put_ranges(sh.out_ranges);
    out.insert(out.end(), sh.out_bytes.begin(), sh.out_bytes.end());
    // Written whole under a private temporary name, then renamed: a reader
    // never sees half a shard.
    const std::string path = s.dir + name;
    std::string tmp = path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return;
    // A short write counts as a failure. The temporary file is then removed, and the shard lives
    // on in memory only.
    const bool ok = write(fd, out.data(), out.size()) == ssize_t(out.size());
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// Compares current memory with what the recorded run read, and stops at the first difference. A
// shard without inputs matches at once.
bool inputs_match(const Shard& sh) {
    size_t at = 0;
    for (const Range& r : sh.in_ranges)
        for (uint32_t i = 0; i < r.length; ++i)
            if (byte_at(r.offset + i) != sh.in_bytes[at++]) return false;
    return true;
}

void replay(CPUState* c, Shard& sh) {
    State& s = S();
    size_t at = 0;
    for (const Range& r : sh.out_ranges) {
        for (uint32_t i = 0; i < r.length; ++i) {
            const uint32_t o = r.offset + i;
            // Turns an offset back into a guest address: 0x10000 becomes 0x80010000, and
            // scratchpad offset 0x800010 becomes 0x1F800010.
            const uint32_t addr = o < 0x800000u ? 0x80000000u + o : 0x1F000000u + o;
            psx_write_byte(addr, sh.out_bytes[at++]);
        }
        if (r.offset < 0x800000u) dirty_ram_mark_executable_range(r.offset, r.length);
    }
    // Only the registers a MIPS routine may change freely are restored, along with HI and LO. The
    // saved registers, stack pointer and return address keep the caller's values.
    for (int i = 0; i < 15; ++i) c->gpr[1 + i] = sh.regs[i];
    c->gpr[24] = sh.regs[15];
    c->gpr[25] = sh.regs[16];
    c->hi = sh.regs[17];
    c->lo = sh.regs[18];
    s.bytes_replayed += sh.out_bytes.size();
    ++sh.hits;
    ++s.replays;
    // Set before time is advanced, so the interrupt checks below see the routine as already
    // returned.
    c->pc = c->gpr[31];
    // The recorded time is paid out in slices with an interrupt check after each, instead of in
    // one jump. A cost of 5000 cycles becomes 2048, 2048 and 904.
    for (uint64_t left = sh.cycles; left;) {
        const uint32_t step = uint32_t(std::min<uint64_t>(left, kStep));
        psx_advance_cycles(step);
        left -= step;
        psx_check_interrupts_at(c, c->gpr[31]);
    }
    s.cyc_credited += sh.cycles;
}

}  // namespace

extern "C" {

uint32_t g_ds_not_replayable = 0;

void ds_init(const char* cache_root, const char* game_serial) {
    State& s = S();
    s.dir.clear();
    if (!cache_root || !game_serial) return;
    char buf[1024];
    const int n = std::snprintf(buf, sizeof buf, "%s/%s/datashards", cache_root, game_serial);
    // A path that does not fit leaves the directory empty, which turns off the shard files but not
    // the table in memory.
    if (n > 0 && size_t(n) < sizeof buf) s.dir = buf;
}

const char* ds_directory(void) { return S().dir.c_str(); }
void ds_set_enabled(int on) { S().enabled = on != 0; }

// Returns 1 when the call has been replayed and pc already stands at the return address, and 0
// when the routine has to run normally, whether or not it is being recorded.
int psx_datashard_enter(CPUState* c, uint32_t k) {
    State& s = S();
    if (!s.enabled || !c) return 0;
    ++s.enters;
    s.last_key = k;
    if (g_ds_recording) {
        // Inner calls run in full and are not looked up, so their accesses become part of the
        // outer shard. The same key again, or another context, spoils the recording.
        if (c == s.ctx && k != s.key) return 0;  // a nested call is part of the recording
        poison(kStale);
        return 0;
    }
    // Key 0x80012344 lands in chain 17; psx_datashard_ret must use the same formula when it
    // inserts. Cheap register comparisons come first, and memory is checked last.
    for (Shard* sh = s.chains[(k >> 2) & (kChains - 1)]; sh; sh = sh->next) {
        if (sh->key != k || sh->sp != c->gpr[29] || sh->gp != c->gpr[28]) continue;
        if (std::memcmp(sh->args, &c->gpr[4], sizeof sh->args) != 0) continue;
        if (!inputs_match(*sh)) {
            ++s.verify_fail;
            // Another shard with the same arguments may have been recorded over different memory
            // contents, so the search goes on.
            continue;
        }
        replay(c, *sh);
        return 1;
    }
    if (!s.read_marks) {
        s.read_marks = static_cast<uint8_t*>(std::calloc(DS_SHARD_SPAN, 1));
        s.write_marks = static_cast<uint8_t*>(std::calloc(DS_SHARD_SPAN, 1));
        s.first_values = static_cast<uint8_t*>(std::malloc(DS_SHARD_SPAN));
        if (!s.read_marks || !s.write_marks || !s.first_values) {
            std::free(s.read_marks);
            std::free(s.write_marks);
            std::free(s.first_values);
            s.read_marks = s.write_marks = s.first_values = nullptr;
            return 0;
        }
    }
    clear_marks();
    s.ctx = c;
    s.key = k;
    std::memcpy(s.args, &c->gpr[4], sizeof s.args);
    s.sp = c->gpr[29];
    s.gp = c->gpr[28];
    s.ra = c->gpr[31];
    s.start_cycles = psx_get_cycle_count();
    g_ds_not_replayable = 0;
    ++s.armed;
    // Switched on last, once the marks are clear and the entry registers are saved.
    g_ds_recording = 1;
    return 0;
}

void psx_datashard_ret(CPUState* c) {
    State& s = S();
    // Inner returns pass through here too. Only the one with the stack pointer and return address
    // saved at entry, on the same context, ends the recording.
    if (!g_ds_recording || c != s.ctx || c->gpr[29] != s.sp || c->gpr[31] != s.ra) return;
    g_ds_recording = 0;
    if (!s.poisoned) {
        std::sort(s.pages.begin(), s.pages.end());
        Shard* sh = new Shard();
        sh->key = s.key;
        std::memcpy(sh->args, s.args, sizeof sh->args);
        sh->sp = s.sp;
        sh->gp = s.gp;
        build_ranges(s.read_marks, &sh->in_ranges);
        build_ranges(s.write_marks, &sh->out_ranges);
        for (const Range& r : sh->in_ranges)
            sh->in_bytes.insert(sh->in_bytes.end(), s.first_values + r.offset, s.first_values + r.offset + r.length);
        // Outputs are taken from memory now, so a byte written several times is stored once with
        // its final value. Inputs come from first_values, because the routine may have overwritten
        // them since.
        for (const Range& r : sh->out_ranges)
            for (uint32_t i = 0; i < r.length; ++i) sh->out_bytes.push_back(byte_at(r.offset + i));
        sh->input_crc = crc32_compute(sh->in_bytes.data(), sh->in_bytes.size());
        for (int i = 0; i < 15; ++i) sh->regs[i] = c->gpr[1 + i];
        sh->regs[15] = c->gpr[24];
        sh->regs[16] = c->gpr[25];
        sh->regs[17] = c->hi;
        sh->regs[18] = c->lo;
        sh->cycles = psx_get_cycle_count() - s.start_cycles;
        Shard*& head = s.chains[(s.key >> 2) & (kChains - 1)];
        // New shards go to the front and are tried first by later lookups.
        sh->next = head;
        head = sh;
        ++s.ok;
        ++s.shards;
        write_file(*sh);
    }
    clear_marks();
    s.ctx = nullptr;
}

void psx_datashard_leave(CPUState* c, uint32_t k) {
    State& s = S();
    if (!g_ds_recording || c != s.ctx || k != s.key) return;
    // Has to come before the recording flag is cleared, because poison ignores calls made outside
    // a recording and the loss would go uncounted.
    poison(kStale);
    g_ds_recording = 0;
    clear_marks();
    s.ctx = nullptr;
}

void ds_note_read(uint32_t address, uint32_t width) {
    State& s = S();
    if (!g_ds_recording || s.poisoned) return;
    uint32_t off;
    const int m = map(address, &off);
    if (m == 2) return poison(kMmio);
    if (m == 1 || !s.read_marks) return;
    for (uint32_t i = 0; i < width && off + i < DS_SHARD_SPAN; ++i) {
        const uint32_t o = off + i;
        // A byte the routine wrote earlier is its own result, not an input. One already read keeps
        // the value it had the first time.
        if (s.write_marks[o] || s.read_marks[o]) continue;
        s.read_marks[o] = 1;
        s.first_values[o] = byte_at(o);
        touch(o);
        if (++s.noted > DS_BYTE_BUDGET) return poison(kBudget);
    }
}

void ds_note_write(uint32_t address, uint32_t width) {
    State& s = S();
    if (!g_ds_recording || s.poisoned) return;
    uint32_t off;
    const int m = map(address, &off);
    if (m == 2) return poison(kMmio);
    if (m == 1 || !s.write_marks) return;
    for (uint32_t i = 0; i < width && off + i < DS_SHARD_SPAN; ++i) {
        const uint32_t o = off + i;
        // A byte read first and written later carries both marks, so it lands in both range lists
        // and counts twice towards the budget.
        if (s.write_marks[o]) continue;
        s.write_marks[o] = 1;
        touch(o);
        if (++s.noted > DS_BYTE_BUDGET) return poison(kBudget);
    }
}

void ds_note_mmio(uint32_t, uint32_t) { poison(kMmio); }
void ds_note_dma_write(uint32_t, uint32_t) { poison(kDma); }
void ds_note_thread_switch(uint32_t, uint32_t) { poison(kThread); }

// Produces the members without enclosing braces. The result is the length of the full text even if
// the buffer is null or too small, in which case the copy is cut short.
int ds_stats_json(char* buffer, size_t size) {
    const State& s = S();
    char tmp[1024];
    const int n = std::snprintf(
        tmp, sizeof tmp,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s.enabled ? 1 : 0, (unsigned long long)s.enters, (unsigned long long)s.replays, (unsigned long long)s.armed,
        (unsigned long long)s.ok, (unsigned long long)s.poisoned_count, (unsigned long long)s.verify_fail, s.shards,
        (unsigned long long)s.bytes_replayed, (unsigned long long)s.cyc_credited, g_ds_recording ? 1 : 0, s.last_key,
        s.last_poison_key, s.poison_by[kMmio], s.poison_by[kDma], s.poison_by[kThread], s.poison_by[kBudget],
        s.poison_by[kStale]);
    if (buffer && size) std::snprintf(buffer, size, "%s", tmp);
    return n;
}

// Drops any recording, the table, the counters and the directory, and leaves the feature disabled.
// The mark buffers are kept for reuse, so their marks are cleared here.
void ds_reset(void) {
    State& s = S();
    g_ds_recording = 0;
    g_ds_not_replayable = 0;
    if (s.read_marks) clear_marks();
    for (Shard*& head : s.chains) {
        while (head) {
            Shard* n = head->next;
            delete head;
            head = n;
        }
    }
    s.enabled = false;
    s.dir.clear();
    s.ctx = nullptr;
    s.enters = s.replays = s.armed = s.ok = s.poisoned_count = s.verify_fail = s.bytes_replayed = s.cyc_credited = 0;
    s.shards = s.last_key = s.last_poison_key = 0;
    std::memset(s.poison_by, 0, sizeof s.poison_by);
}

}  // extern "C"
