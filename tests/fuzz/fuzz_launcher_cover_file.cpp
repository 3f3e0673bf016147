// The cover file check over any bytes (also a FIFO and a sparse giant): an
// accepted file always reports a size of 64..4096 pixels a side, a refused
// one reports 0 x 0; nothing blocks.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/platform/cover_art.h"

FENNREL_FUZZ_TARGET(launcher_cover_file) {
    const auto path = fennrel_fuzz::scratch() / "launcher-cover.jpg";
    fennrel_fuzz::place_file(path, data, size, 9ull << 20);
    int32_t w = -1, h = -1;
    const int ok = launcher_cover_check_file(path.c_str(), &w, &h);
    if (ok && (w < 64 || w > 4096 || h < 64 || h > 4096)) std::abort();
    if (!ok && (w != 0 || h != 0)) std::abort();
    char serial[16];
    std::string text(reinterpret_cast<const char*>(data), size < 24 ? size : 24);
    if (launcher_cover_serial(text.c_str(), serial) && (serial[4] != '-' || serial[10] != '\0')) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_cover_file) {
    using fennrel_fuzz::bytes_of;
    std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x80\0\0\0\x40", 24);
    png.resize(1100, '\0');
    std::string jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0"
                     "\xFF\xC0\0\x11\x08\0\x80\0\x80\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 39);
    jpeg.resize(1100, '\0');
    std::string sof3 = jpeg;
    sof3[21] = '\xC3';
    return {{"png", bytes_of(png)},
            {"jpeg", bytes_of(jpeg)},
            {"sof3", bytes_of(sof3)},
            {"fifo", bytes_of(std::string("\0fifo\n", 6))},
            {"serial", bytes_of(std::string("abcd_123.45"))}};
}
