// Translation tables: any file in the translations folder loads (or is
// abandoned) without harm, and the translator then reads guest strings made
// of the same bytes, patches what the table names and answers every debug
// query within its buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "gpu/renderer_front.h"
#include "replace/text_xlate.h"

FENNREL_FUZZ_TARGET(translation_table) {
    namespace fs = std::filesystem;
    CPUState& cpu = fennrel_fuzz::machine();
    static std::vector<uint16_t> vram(1024 * 512, 0);  // the software rasteriser's, for the VRAM patches
    gr_init(vram.data());
    const fs::path base = fennrel_fuzz::scratch() / "xlate";
    std::error_code ec;
    fs::create_directories(base / "translations", ec);
    fennrel_fuzz::place_file(base / "translations" / "t.toml", data, size, uint64_t(65) << 20);
    FennrelV4::text_xlate_reset_for_tests();
    // The load's summary line goes nowhere.
    std::fflush(stderr);
    const int saved_err = ::dup(2), null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    text_xlate_init(base.c_str(), size % 3 == 0 ? "fr" : "en");
    // The same bytes as guest strings at every argument register.
    uint8_t* ram = memory_get_ram_ptr();
    const size_t n = size < 4096 ? size : 4096;
    std::memset(ram + 0x100000, 0, 0x2000);
    if (n) std::memcpy(ram + 0x100001, data, n);
    for (int k = 0; k < 4; ++k) cpu.gpr[4 + k] = 0x80100001u + uint32_t(k) * 7u;
    cpu.gpr[29] = 0x801FF000u;
    for (int i = 0; i < 600; ++i) text_xlate_on_dispatch(&cpu, 0x80010000u);
    text_xlate_vram_upload(0, 0, 1024, 512);
    char buf[512];
    for (const char* q : {"stats", "glyph", "vpatch", "todo", "all", "reload"}) {
        const int len = text_xlate_debug_json(q, buf, sizeof buf);
        if (len < 0 || std::strlen(buf) >= sizeof buf) std::abort();
    }
    text_xlate_set_language("off");
    std::fflush(stderr);
    if (saved_err >= 0) ::dup2(saved_err, 2), ::close(saved_err);
    if (null_fd >= 0) ::close(null_fd);
    FennrelV4::text_xlate_reset_for_tests();
    return 0;
}

FENNREL_FUZZ_SEEDS(translation_table) {
    using fennrel_fuzz::bytes_of;
    return {{"entry.toml", bytes_of("[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\nfr = \"Essai\"\nterm = \"ffff\"\n"
                                    "ram_addr = 0x80100001\n[[entry]]\nsrc_hex = \"8365zz\"\nen = \"x\\ny\\rz\\f\"\n")},
            {"rows.toml", bytes_of("[[glyph_label]]\naddr = 0x80100001\nsrc_hex = \"8365\"\nen = \"Hi\"\nwidth = 7\n"
                                   "[[vram_patch]]\nx = 1000\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ffffffff\"\n"
                                   "[[msg_sep]]\naddr = 0x80100003\n")},
            {"bad.toml", bytes_of("[[entry]]\nsrc_hex = \"8365\"\nen = 5\n[[glyph_label]]\n= broken")},
            {"fifo", bytes_of(std::string("\0fifo\n", 6))},
            {"wrap.toml", bytes_of("[[glyph_label]]\naddr = 0x80010000\nwidth = 0x80000000\nsrc_hex = \"8365\"\nen = \"A\"\n"
                                   "[[entry]]\nsrc_hex = \"8365\"\nen = \"A\"\nram_addr = 0x807FFFFE\n"
                                   "[[msg_sep]]\naddr = 0xFFFFFFFF\n[[vram_patch]]\nx = 1\ny = 1\nw = 9223372036854775807\n"
                                   "h = 1\nsrc_hex = \"00\"\nen_hex = \"00\"\n")}};
}
