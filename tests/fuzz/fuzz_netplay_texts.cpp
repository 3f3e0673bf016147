// Texts a LAN peer announces: the join record's version and game lines and
// a BIOS CRC text. Any bytes give lines inside the record (printable, or
// UTF-8 bytes for the game) and a CRC that prints back to eight digits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "host/netplay/netplay_config.h"

FENNREL_FUZZ_TARGET(netplay_texts) {
    const std::string record(reinterpret_cast<const char*>(data), size);
    char version[32], game[64];
    const char* lf6 = netplay_lan_join_version(record.c_str(), version, sizeof version);
    const char* lf7 = netplay_lan_join_game(record.c_str(), game, sizeof game);
    if (lf6 && (lf6 < record.c_str() || lf6 >= record.c_str() + record.size() || *lf6 != '\n')) std::abort();
    if (lf7 && (!lf6 || lf7 <= lf6 || *lf7 != '\n')) std::abort();
    for (const char* p = version; *p; ++p)
        if (*p < 32 || *p > 126) std::abort();
    for (const char* p = game; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32 || *p == 127) std::abort();
    (void)netplay_lan_version_ok(version, game);
    (void)netplay_lan_game_ok(version, game);
    const uint32_t crc = netplay_bios_parse_crc(record.c_str());
    if (crc != 0) {
        char text[16];
        netplay_bios_format_crc(crc, text, sizeof text);
        if (std::strlen(text) != 8 || netplay_bios_parse_crc(text) != crc) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(netplay_texts) {
    using fennrel_fuzz::bytes_of;
    return {{"join.txt", bytes_of("lan\nhost\n7777\nroom\n2\nx\n0.1.0\nGame \xC3\xA9\n")},
            {"crc.txt", bytes_of(" 37157331\r\n")},
            {"short.txt", bytes_of("a\nb\n")}};
}
