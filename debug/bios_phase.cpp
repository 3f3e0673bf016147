#include "debug/bios_phase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag/fntrace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "debug/interp_report.h"
#include "debug/frame_count.h"

namespace {
int s_lines = 0;

void print_line(const char* end, bool with_counts) {
    BiosPhaseCounts counts{};
    if (with_counts) {
        uint32_t n = 0;
        const DirtyPcEntry* table = dirty_ram_pc_table_entries(&n);
        bios_phase_count_table(table, n, &counts, dirty_ram_pc_table_chunks());
    }
    char line[384];
    if (bios_phase_format(line, sizeof line, end, debug_frames(), with_counts ? &counts : nullptr) < 0) return;
    std::printf("%s\n", line);
    std::fflush(stdout);
    ++s_lines;
}

void on_game_entry(CPUState**, uint32_t*) {
    // The interpreter report's pre-game counters, before the table is folded.
    interp_report_note_game_entry(debug_frames());
    if (s_lines == 0) print_line("game_entry", true);
}

}  // namespace

extern "C" {

int bios_phase_place(uint32_t p) {
    if (p <= 0xFFFFu) return 0;
    if (p >= 0x30000u && p <= 0x5AFFFu) return 1;
    if (p >= 0x5B000u && p <= 0x97FEFu) return 2;
    return 3;
}

void bios_phase_count_table(const DirtyPcEntry* table, size_t count, BiosPhaseCounts* out, const uint64_t* chunks) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!table) return;
    const uint32_t n = uint32_t(count);
    for (uint32_t i = dirty_pc_table_next(chunks, 0, n); i < n; i = dirty_pc_table_next(chunks, i + 1, n)) {
        const DirtyPcEntry& e = table[i];
        if (e.pc == 0 || e.dispatches == 0) continue;
        const uint32_t p = e.pc & 0x1FFFFFFFu;
        const int a = bios_phase_place(p);
        out->hits[a] += e.dispatches;
        if (out->pcs[a] == 0) {
            out->min_pc[a] = out->max_pc[a] = p;
        } else {
            if (p < out->min_pc[a]) out->min_pc[a] = p;
            if (p > out->max_pc[a]) out->max_pc[a] = p;
        }
        ++out->pcs[a];
    }
}

int bios_phase_format(char* buffer, size_t size, const char* end, uint64_t frame, const BiosPhaseCounts* c) {
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    if (!end) end = "?";
    int n;
    if (c) {
        char rom[32];
        if (c->pcs[1] == 0)
            std::snprintf(rom, sizeof rom, "none");
        else
            std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", c->min_pc[1] + 0x1FBE8000u, c->max_pc[1] + 0x1FBE8000u);
        n = std::snprintf(buffer, size,
                          "fennrel: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                          "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                          end, static_cast<unsigned long long>(frame),
                          static_cast<unsigned long long>(c->hits[0] + c->hits[1] + c->hits[2] + c->hits[3]),
                          static_cast<unsigned long long>(c->hits[0]), static_cast<unsigned long long>(c->hits[1]),
                          static_cast<unsigned long long>(c->hits[2]), static_cast<unsigned long long>(c->hits[3]),
                          c->pcs[1], rom);
    } else {
        n = std::snprintf(buffer, size, "fennrel: bios phase: end=%s frame=%llu", end,
                          static_cast<unsigned long long>(frame));
    }
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

int bios_phase_report_lines(void) { return s_lines; }

void bios_phase_on_exit(void) {
    if (s_lines != 0) return;
    if (!fntrace_is_game_started()) print_line("exit_no_game_entry", true);
    else print_line("latch_without_entry", false);
}

void bios_phase_report_install(void) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_fntrace_game_entry_hook = on_game_entry;
    std::atexit(bios_phase_on_exit);
}

}  // extern "C"
