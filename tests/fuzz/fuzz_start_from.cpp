// The start-from scan over a saves folder whose files hold the input: as a
// replay of the replays folder, a replay slot, a save state and its
// thumbnail. Every entry it makes stays within its record.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/start_from.h"

// Stores one input under four names, scans the folder and aborts when a returned entry breaks a
// bound. The target judges only the count, the text fields, the thumbnail size and the frame
// count.
FENNREL_FUZZ_TARGET(start_from) {
    // Built once per process. Later inputs reuse the folder and truncate the same four files, so
    // no bytes of a longer earlier input remain.
    static const std::filesystem::path saves = [] {
        const std::filesystem::path p = fennrel_fuzz::scratch() / "saves";
        std::filesystem::create_directories(p / "replays");
        std::filesystem::create_directories(p / "openbios");
        return p;
    }();
    fennrel_fuzz::write_file(saves / "replays" / "input.psxrpl", data, size);
    fennrel_fuzz::write_file(saves / "openbios" / "replay_1234ABCD_slot01.psxrpl", data, size);
    fennrel_fuzz::write_file(saves / "openbios" / "state_1234ABCD_slot00.pst", data, size);
    fennrel_fuzz::write_file(saves / "openbios" / "state_1234ABCD_slot00.thumb", data, size);
    static LauncherStartEntry entries[LAUNCHER_START_ENTRIES];
    LauncherStartSummary summary{};
    const int32_t n = psx_start_scan(saves.c_str(), saves.c_str(), entries, LAUNCHER_START_ENTRIES, &summary);
    // Four files but at most three entries, since the thumbnail belongs to the save state's entry.
    if (n < 0 || n > 3) std::abort();
    for (int32_t i = 0; i < n; ++i) {
        const LauncherStartEntry& e = entries[i];
        // memchr stays inside the array, so a missing terminator is caught without reading past
        // the field.
        if (!std::memchr(e.label, 0, sizeof e.label) || !std::memchr(e.path, 0, sizeof e.path)) std::abort();
        if (e.thumb_path[0] && (e.thumb_width < 1 || e.thumb_width > 512 || e.thumb_height < 1 || e.thumb_height > 512))
            std::abort();
        if (e.kind == 2 && (e.frames < 1 || e.frames > 1000000)) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(start_from) {
    using fennrel_fuzz::bytes_of;
    // The explicit length keeps the zero byte that a plain literal conversion would drop.
    std::string replay("PSXRTI3\0", 8);
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) replay.push_back(char(v >> (8 * i)));
    };
    // Values go out low byte first. These five take 20 bytes, the two tagged items below 24 and
    // the zeros 12, so the replay is 8 + 20 + 24 + 12 = 64 bytes.
    put32(3), put32(12), put32(1), put32(0), put32(24);
    put32(0x80000305u), put32(4), replay += "Name";
    put32(0x00000306u), put32(4), put32(0);
    replay += std::string(12, '\0');
    std::string state(36, '\0');
    std::memcpy(state.data(), "BXSP", 4);
    return {{"replay.psxrpl", bytes_of(replay)}, {"state.pst", bytes_of(state)}};
}
