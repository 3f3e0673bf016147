// The emoji scanner over any bytes: every sequence found lies inside the
// text, starts at or after the offset, is not empty, and scanning on from
// its end always moves forward.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/platform/emoji.h"

FENNREL_FUZZ_TARGET(launcher_emoji_scan) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t at = 0;
    int found = 0;
    while (at <= size) {
        size_t start = 0, length = 0;
        if (!marl_emoji_scan(text, size, at, &start, &length)) break;
        if (start < at || length == 0 || start + length > size) std::abort();
        if (fennrel::emoji_scan::scan_element(data + start, size - start) == 0) std::abort();
        char a = 0, b = 0;
        if (marl_emoji_flags_code(text + start, length, &a, &b) && (a < 'A' || a > 'Z' || b < 'A' || b > 'Z'))
            std::abort();
        at = start + length;
        if (++found > int(size)) std::abort();
    }
    for (size_t i = 0; i < size; ++i) {
        uint32_t cp = 0;
        const size_t n = fennrel::emoji_scan::utf8_decode(data + i, size - i, &cp);
        if (n < 1 || n > 4 || i + n > size) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_emoji_scan) {
    using fennrel_fuzz::bytes_of;
    return {{"keycap.txt", bytes_of("1\xEF\xB8\x8F\xE2\x83\xA3 and \xE2\x9D\xA4\xEF\xB8\x8F")},
            {"family.txt", bytes_of("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D")},
            {"flags.txt", bytes_of("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\x80")}};
}
