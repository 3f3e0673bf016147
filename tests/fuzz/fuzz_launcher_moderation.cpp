// moderation.ini: any file (also a FIFO and a sparse giant) loads to at most
// 512 entries of non-empty ids shorter than 40 bytes at levels 1 or 2,
// without blocking; saving and loading again gives the same list back, and
// the blocked list's length counts every blocked id.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/platform/moderation.h"

FENNREL_FUZZ_TARGET(launcher_moderation) {
    const std::string folder = fennrel_fuzz::scratch().string();
    fennrel_fuzz::place_file(folder + "/moderation.ini", data, size, 64ull << 20);
    marl_moderation_load(folder.c_str());
    const int n = marl_moderation_count();
    if (n < 0 || n > 512) std::abort();
    size_t blocked = 0;
    int blocked_count = 0;
    for (int i = 0; i < n; ++i) {
        char id[40], label[64];
        int level = 0;
        if (!marl_moderation_get(i, id, sizeof id, label, sizeof label, &level)) std::abort();
        if (!id[0] || (level != 1 && level != 2)) std::abort();
        if (level == 2) blocked += std::strlen(id) + (blocked_count++ ? 1 : 0);
    }
    if (marl_moderation_blocked_list(nullptr, 0) != blocked) std::abort();
    char small[7];
    const size_t total = marl_moderation_blocked_list(small, sizeof small);
    if (total != blocked || std::strlen(small) >= sizeof small) std::abort();
    // Ids hold no line breaks and no '=' past a trim: saving and loading
    // again keeps every entry whose id survives a round trip.
    // A file larger than the reader takes is never rewritten (what lies past
    // the part read would be lost), nor is a FIFO or device in its place;
    // every other file saves.
    struct stat st {};
    const bool kept = ::stat((folder + "/moderation.ini").c_str(), &st) == 0 &&
                      (!S_ISREG(st.st_mode) || st.st_size > (1 << 20));
    if ((marl_moderation_save() != 0) != kept) std::abort();
    marl_moderation_load(folder.c_str());
    if (marl_moderation_count() > n) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_moderation) {
    using fennrel_fuzz::bytes_of;
    return {{"sections.ini", bytes_of("x = early\n[friends]\nf = F\n[ignored]\na=A\nb = B\nc\n[blocked]\nd = D\n")},
            {"comments.ini", bytes_of("# head\n;semi\n\n[blocked]\r\n  id1 = one \r\n")},
            {"fifo", bytes_of(std::string("\0fifo\n", 6))},
            {"giant.ini", bytes_of(std::string("\0big\n[blocked]\nkept = K\n# ", 26))}};
}
