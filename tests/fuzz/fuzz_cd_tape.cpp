// The source clock's tape file ("PSX-CD-RNG1"): parsed from bytes and loaded
// from a file, its identity checked against its own prefixes, and drawn from
// while words last.
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/cdrom/source_models.h"

namespace {

fennrel_fuzz::Bytes cd_tape_bytes(const std::vector<uint32_t>& words, uint32_t count) {
    fennrel_fuzz::Bytes b = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(count >> (8 * i)));
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

}  // namespace

FENNREL_FUZZ_TARGET(cd_tape) {
    namespace sm = fennrel_cdrom;
    sm::Tape tape;
    const bool parsed = sm::cd_tape_parse(data, size, &tape);
    const std::filesystem::path path = fennrel_fuzz::scratch() / "fuzz.tape";
    fennrel_fuzz::write_file(path, std::vector<uint8_t>(data, data + size));
    sm::Tape loaded;
    const bool from_file = sm::cd_tape_load(path.c_str(), &loaded) == 1;
    if (parsed != from_file) std::abort();
    if (!parsed) return 0;
    if (tape.words != loaded.words) std::abort();
    const uint32_t n = uint32_t(tape.words.size());
    if (!sm::cd_tape_identity_matches(tape, tape.identity, n, 0)) std::abort();
    if (n > 1 && n < 4096) sm::cd_tape_identity_matches(tape, tape.identity, n - 1, n - 1);
    // Draws while words last (the draw that runs out ends the run, so it is
    // not taken here).
    uint32_t left = 0;
    for (uint32_t i = 0; i < n && i < 4096; ++i) left += (tape.words[i] & sm::kDrawSeekMask) <= sm::kDrawSeekLimit;
    const uint32_t saved_flags = sm::g_model_flags;
    sm::g_tape = tape;
    for (uint32_t i = 0; i < left && i < 64; ++i) sm::tape_draw(sm::kDrawSeekMask, sm::kDrawSeekLimit);
    sm::g_tape = sm::Tape{};
    sm::g_model_flags = saved_flags;
    return 0;
}

FENNREL_FUZZ_SEEDS(cd_tape) {
    return {{"three_words", cd_tape_bytes({0x0000FFFFu, 0x00000BB8u, 7u}, 3)},
            {"count_zero", cd_tape_bytes({}, 0)},
            {"count_too_large", cd_tape_bytes({1, 2}, 1048577)},
            {"trailing_byte", [] {
                 fennrel_fuzz::Bytes b = cd_tape_bytes({1, 2}, 2);
                 b.push_back(0);
                 return b;
             }()}};
}
