// The save-icon reader over any card file: a found icon is 16 x 16 with
// every pixel either transparent black or opaque, and its slot is 1..15.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/platform/icons.h"

FENNREL_FUZZ_TARGET(launcher_save_icon) {
    const auto path = fennrel_fuzz::scratch() / "card.mcd";
    // Short inputs are laid over a card of the right size so the directory
    // and block walks run; the raw bytes are tried as well.
    std::vector<uint8_t> card = fennrel_fuzz::fit(data, size, 131072);
    for (const std::vector<uint8_t>& bytes : {card, std::vector<uint8_t>(data, data + size)}) {
        fennrel_fuzz::write_file(path, bytes);
        const char* serials[] = {"SLUS-00001", "abcd_12345"};
        uint8_t icon[1024];
        int32_t slot = 0;
        if (launcher_icon_from_memcard(path.c_str(), serials, 2, icon, &slot)) {
            if (slot < 1 || slot > 15) std::abort();
            for (int i = 0; i < 256; ++i)
                if (icon[i * 4 + 3] != 0 && icon[i * 4 + 3] != 255) std::abort();
        }
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_save_icon) {
    using fennrel_fuzz::bytes_of;
    std::string card(131072, '\0');
    card[0] = 'M';
    card[1] = 'C';
    const std::string entry = std::string("\x51\0\0\0", 4) + std::string(6, '\0') + "BISLUS-00001GAME";
    card.replace(128, entry.size(), entry);
    card.replace(8192, 3, "SC\x11");
    card[8192 + 96] = '\x1F';
    card[8192 + 128] = '\x10';
    return {{"card", bytes_of(card)}, {"short", bytes_of(std::string("MC"))}};
}
