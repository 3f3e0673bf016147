// The BIOS phase report: one line per run on standard output saying how
// much guest code the interpreter ran before the game's own code was
// entered, by BIOS area (kernel, shell, shell tail, other). Printed at game
// entry, or at exit when the game was never entered.
#pragma once

#include <cstddef>
#include <cstdint>

struct DirtyPcEntry;

extern "C" {
struct BiosPhaseCounts {
    uint64_t hits[4];
    uint32_t pcs[4];
    uint32_t min_pc[4];
    uint32_t max_pc[4];
};
// 0 kernel (up to 0xFFFF), 1 shell (0x30000..0x5AFFF), 2 shell_tail
// (0x5B000..0x97FEF), 3 other; of a physical address.
int bios_phase_place(uint32_t physical);
// `chunks` (dirty_ram_pc_table_chunks) marks the stretches of the table in
// use; null: every entry is read.
void bios_phase_count_table(const DirtyPcEntry* table, size_t count, BiosPhaseCounts* out,
                            const uint64_t* chunks = nullptr);
// The line without a newline; its length, or -1 (buffer emptied).
int bios_phase_format(char* buffer, size_t size, const char* end, uint64_t frame, const BiosPhaseCounts* counts);
int bios_phase_report_lines(void);
void bios_phase_report_install(void);
void bios_phase_on_exit(void);
}
