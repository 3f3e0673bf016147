// Memory-card files: the whole-file reader, the summary of a card's
// directory, and the card mounted in slot 1 and read frame by frame.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "input/memcard/card_file.h"
#include "input/memcard/memcard.h"

FENNREL_FUZZ_TARGET(memcard_file) {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = fennrel_fuzz::scratch() / "cards";
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::filesystem::path path = dir / "card1.mcd";
    fennrel_fuzz::write_file(path, data, size);
    // Static, so one object is reused from input to input and each load starts with what the last
    // one left. The result is not checked: the summary and the mount run on the same file even
    // when load refuses it.
    static memcard_file::Loaded loaded;
    std::string error;
    memcard_file::load(path.c_str(), &loaded, &error);
    MemcardSummary summary{};
    memcard_summary_path(path.c_str(), &summary);
    const MemcardSlotOptions only_card1{path.c_str(), 1, nullptr, 0};
    if (memcard_init_slots(dir.c_str(), &only_card1) == 0) {
        uint8_t frame[MEMCARD_FRAME_BYTES];
        for (uint32_t f = 0; f < 16; ++f) memcard_read_sector(0, f, frame);
        // The last frame, then the first index past the end of the card.
        memcard_read_sector(0, MEMCARD_FRAMES - 1, frame);
        memcard_read_sector(0, MEMCARD_FRAMES, frame);
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(memcard_file) {
    std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
    memcard_format(card.data());
    std::vector<uint8_t> one_save = card;  // block 1 holds a one-block save
    // Frame 0 is the card's header, so the directory entry for block 1 is frame 1. The size is
    // little-endian from byte 4, which makes 0x20 in byte 5 0x20 * 256 = 8192.
    uint8_t* entry = one_save.data() + MEMCARD_FRAME_BYTES;
    entry[0] = 0x51;
    entry[5] = 0x20;  // 8192 bytes
    entry[8] = entry[9] = 0xFF;
    const char name[] = "BASLUS-00001FUZZ";
    std::memcpy(entry + 10, name, sizeof name - 1);
    // Byte 127 is the XOR of bytes 0..126. It is cleared first because the loop folds into it, and
    // computed last because a later change to the entry would make it wrong.
    entry[127] = 0;
    for (int i = 0; i < 127; ++i) entry[127] ^= entry[i];
    std::vector<uint8_t> with_tail = one_save;
    with_tail.insert(with_tail.end(), {'t', 'a', 'i', 'l'});
    return {
        {"one-save.mcd", one_save},
        {"tail.mcd", with_tail},
        {"short.mcd", std::vector<uint8_t>(card.begin(), card.begin() + 8192)},
    };
}
