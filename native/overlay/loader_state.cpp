// The overlay loader's state, the main image's modified-text pages and the
// validation of candidates against the bytes in RAM.
#include "native/overlay/overlay_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/diag/host_span.h"
#include "core/checksums.h"
#include "mods/netplay/netplay_interface.h"
#include "native/native_services.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/shadow_diff.h"

#include "native/overlay/loader_state.h"

using namespace overlay_internal;

namespace overlay_internal {

Loader& L() {
    static Loader* l = new Loader();  // lives for the run
    return *l;
}



uint32_t crc_of_ranges(const uint32_t* starts, const uint32_t* lens, int count, bool* ok) {
    uint32_t crc = 0xFFFFFFFFu;
    *ok = true;
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        if (lens[i] == 0 || s >= g_psx_ram_size || uint64_t(s) + lens[i] > g_psx_ram_size) {
            *ok = false;
            return 0;
        }
        crc = crc32_update(crc, g_psx_ram + s, lens[i]);
    }
    return ~crc;
}

int32_t pagegen_sum(const uint32_t* starts, const uint32_t* lens, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        if (s < kRamTop && lens[i] != 0 && uint64_t(s) + lens[i] <= g_psx_ram_size)
            sum += overlay_watch_pagegen_sum(s & g_psx_ram_mask, lens[i]);
    }
    return int32_t(sum);
}

void set_exact_bit(uint32_t entry) {
    const uint32_t phys = entry & kPhysMask;
    if (phys >= kRamTop || (phys & 3u)) return;
    L().exact_bits[phys >> 7] |= 1u << ((phys >> 2) & 31);
    L().exact_bits_set = true;
}

// ---- Modified-text pages of the main image ----

int load_limit() {
    Loader& l = L();
    if (l.load_limit == 0) {
        const char* v = psx_getenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
        char* end = nullptr;
        const long n = v && *v ? std::strtol(v, &end, 10) : 0;
        l.load_limit = v && *v && end && *end == '\0' && n >= 1 && n <= 255 ? int(n) : 8;
    }
    return l.load_limit;
}

bool text_modified(uint32_t phys) {
    const uint32_t page = phys >> 12;
    return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u;
}

// A main-image page (between 64 KiB and the overlay floor, not dirty).
bool main_image_page(uint32_t phys) {
    return phys >= kKernelTop && phys < g_overlay_region_floor && phys < kRamTop && !dirty_ram_is_dirty(phys);
}

bool page_given_up(uint32_t phys) {
    return phys < kRamTop && L().page_takeouts[phys >> 12] > 31 && main_image_page(phys);
}

void modtext_takeout(const OverlayCandidate& c) {
    Loader& l = L();
    bool counted = false;
    std::vector<uint32_t> seen;  // each page once per call
    for (int r = 0; r < c.range_count; ++r) {
        if (c.range_len[r] == 0 || c.range_start[r] >= kRamTop) continue;
        const uint32_t first = c.range_start[r] >> 12;
        uint32_t last = (c.range_start[r] + c.range_len[r] - 1) >> 12;
        if (last >= kPages) last = kPages - 1;
        for (uint32_t p = first; p <= last; ++p) {
            if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
            seen.push_back(p);
            const uint32_t a = p << 12;
            if (p <= 15 || a >= g_overlay_region_floor || dirty_ram_is_dirty(a) || !text_modified(a)) continue;
            if (l.page_takeouts[p] >= 32) continue;
            counted = true;
            if (++l.page_takeouts[p] == 32) ++l.dc.pages_given_up;
        }
    }
    if (counted) ++l.dc.modtext_takeouts;
}

void after_load(uint32_t phys) {
    Loader& l = L();
    if (!main_image_page(phys)) return;
    ++l.dc.modtext_loads;
    uint8_t& n = l.page_loads[phys >> 12];
    if (n < 255 && ++n == load_limit()) ++l.dc.pages_at_limit;
}

// ---- Validation ----

// 1 when the candidate may run now (its bytes are those it was built from).
bool validate(int index, bool hash_taken_out, bool take_out) {
    Loader& l = L();
    OverlayCandidate& c = l.cands[size_t(index)];
    // A candidate not yet watched has no generation to go by: its pages are
    // watched from now on, and its ranges are hashed below.
    const bool first = !c.watched;
    if (first) watch_ranges(c);
    const int32_t sum = pagegen_sum(c.range_start, c.range_len, c.range_count);
    if (!first && c.state == 1 && sum == c.val_gen && !hash_taken_out) return false;
    if (!first && c.state == 0 && sum == c.val_gen) {
        ++l.st.fast_paths;
        return true;
    }
    bool ok;
    const uint32_t live = crc_of_ranges(c.range_start, c.range_len, c.range_count, &ok);
    ++l.st.crc_checks;
    l.st.last_live_crc = live;
    c.val_gen = sum;
    if (ok && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count)) {
        if (c.state != 0) {
            c.state = 0;
            ++l.st.revalidations;
            ++l.registered;
        }
        return true;
    }
    ++l.st.crc_mismatches;
    if (!take_out) return false;
    if (c.state == 0) {
        ++l.st.taken_out;
        modtext_takeout(c);
        if (l.registered) --l.registered;
    }
    ++l.dc.takeout_events;
    c.state = 1;
    return false;
}

bool lazy_matches(LazyRecord& r) {
    if (!man_structurally_valid(&r.f)) {
        r.state = 1;
        return false;
    }
    const int32_t sum = pagegen_sum(r.f.range_start, r.f.range_len, r.f.range_count);
    if (r.state != 255 && sum == r.val_gen) return r.state == 0;
    bool ok;
    const uint32_t live = crc_of_ranges(r.f.range_start, r.f.range_len, r.f.range_count, &ok);
    r.val_gen = sum;
    L().st.last_live_crc = live;
    if (!ok || live != r.f.crc) {
        r.state = 1;
        return false;
    }
    r.state = ranges_delay_slots_hashed(r.f.range_start, r.f.range_len, r.f.range_count) ? 0 : 1;
    return r.state == 0;
}

}  // namespace overlay_internal
