// The CD-ROM snapshot section's source-model part ("SCD2"), which follows the
// controller part while behaviour models are on: the first input byte picks
// the run's models, the rest stands in for the part after a controller part
// the drive wrote itself. A part that loads must write back and load again,
// and the drive must run on from it.
#include <cstdlib>

#include <cstdio>

#include "core/irq/irq.h"
#include "core/snapshot_refusal.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"

namespace {

namespace sm = fennrel_cdrom;

// Lets the drive write a whole section, replaces all that follows the first 23786 bytes with fuzz
// input, and loads the result. The controller part is thus one the drive wrote, and the input
// reaches only the source part. The models are chosen before the section's size is asked, both in
// the target and for the seeds, and both finish by clearing the global flags and tape.
constexpr uint32_t kControllerBytes = 23786;  // the controller part the source part follows
constexpr uint32_t kSourceClockSet = sm::kModelClock | sm::kModelTocSeek | sm::kModelExplicitSeek | sm::kModelReadStart;
// The first input byte picks a row by position, so inserting or reordering rows changes the models
// a saved input runs with.
const uint32_t kSourceFlagSets[] = {
    sm::kModelFirmware,
    kSourceClockSet,
    kSourceClockSet | sm::kModelCdda,
    kSourceClockSet | sm::kModelDrive | sm::kModelDrive27 | sm::kModelJitterFirst,
    sm::kModelDma,
    kSourceClockSet | sm::kModelDrive | sm::kModelDrive27 | sm::kModelCdda | sm::kModelDma | sm::kModelTray,
};
constexpr uint32_t kSourceFlagCount = sizeof kSourceFlagSets / sizeof kSourceFlagSets[0];

void source_part_models(uint32_t flags) {
    fennrel_fuzz::machine();
    i_stat = 0;
    cdrom_init(nullptr);
    sm::g_model_flags = flags;
    // A tape of 64 words: the tag padded to 16 bytes, the count in little-endian order, then the
    // words i * 40503, so word 1 is stored as 37 9E 00 00.
    std::vector<uint8_t> tape = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0, 64, 0, 0, 0};
    for (uint32_t i = 0; i < 64; ++i)
        for (int k = 0; k < 4; ++k) tape.push_back(uint8_t((i * 40503u) >> (8 * k)));
    sm::cd_tape_parse(tape.data(), tape.size(), &sm::g_tape);
}

void source_part_end() {
    sm::g_model_flags = 0;
    sm::g_tape = sm::Tape{};
    cdrom_init(nullptr);
}

}  // namespace

FENNREL_FUZZ_TARGET(cdrom_source_part) {
    if (size < 1) return 0;
    // With six rows, a first byte of 7 picks row 1.
    const uint32_t flags = kSourceFlagSets[data[0] % kSourceFlagCount];
    source_part_models(flags);
    const uint32_t total = cdrom_snapshot_bytes();
    std::vector<uint8_t> section(total);
    if (!cdrom_snapshot_write(section.data())) std::abort();
    // The subtraction is unsigned, so the section must be longer than the controller part; fitting
    // to the remainder makes the copy below end exactly at the section's end.
    const std::vector<uint8_t> part = fennrel_fuzz::fit(data + 1, size - 1, total - kControllerBytes);
    std::copy(part.begin(), part.end(), section.begin() + kControllerBytes);
    if (cdrom_snapshot_read(section.data(), section.size())) {
        std::vector<uint8_t> again(cdrom_snapshot_bytes());
        if (!cdrom_snapshot_write(again.data()) || !cdrom_snapshot_validate(again.data(), again.size())) {
            // Names the refused field before the abort, which by itself would not tell which one
            // it was.
            std::fprintf(stderr, "written again, refused: %s\n", psx_snapshot_refused_field());
            std::abort();
        }
        for (int i = 0; i < 6; ++i) {
            const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
            const uint32_t step = d == 0xFFFFFFFFu || d > 0x40000 ? 0x40000 : (d ? d : 1);
            psx_cycle_count += step;
            cdrom_advance(step);
        }
        cdrom_write(0x1F801800u, 0);
        cdrom_write(0x1F801803u, 0x80);
        for (int i = 0; i < 16 && cdrom_dma_ready(); ++i) cdrom_dma_read();
        cdrom_read(0x1F801802u);
    }
    // Runs after a refused part as well, so no models or tape carry over into the next input.
    source_part_end();
    return 0;
}

FENNREL_FUZZ_SEEDS(cdrom_source_part) {
    std::vector<fennrel_fuzz::Seed> seeds;
    for (uint32_t i = 0; i < kSourceFlagCount; ++i) {
        source_part_models(kSourceFlagSets[i]);
        sm::g.head_tracking = (kSourceFlagSets[i] & sm::kModelDrive) ? 1 : 0;
        // Counted from the current cycle, so the step still lies ahead when the section is
        // written.
        sm::g.head_next_step = psx_cycle_count + 451584;
        sm::g.sd_size = (kSourceFlagSets[i] & sm::kModelDma) ? 4096 : 0;
        std::vector<uint8_t> b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        // Mirrors how the target splits its input: the row number, which the modulo leaves
        // unchanged, then the source part alone.
        std::vector<uint8_t> seed = {uint8_t(i)};
        seed.insert(seed.end(), b.begin() + kControllerBytes, b.end());
        seeds.push_back({"flags_" + std::to_string(kSourceFlagSets[i]), seed});
    }
    source_part_end();
    return seeds;
}
