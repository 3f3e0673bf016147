#include "native/bios_module.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "native/bios_interp_backend.h"

namespace {

constexpr uint32_t kScph1001Crc = 0x37157331u;

PsxBiosModuleProgressFn s_progress = nullptr;
void* s_progress_context = nullptr;

// Reads a whole image of exactly 512 KiB; false for any other size.
bool read_image(const char* path, std::vector<uint8_t>& out) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    out.assign(PSX_BIOS_IMAGE_BYTES + 1, 0);
    const size_t got = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    out.resize(got);
    return got == PSX_BIOS_IMAGE_BYTES;
}

}  // namespace

extern "C" int psx_bios_module_supported(const char* exe_folder) {
    return exe_folder && *exe_folder && psx_bios_bundled() != nullptr;
}

extern "C" const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size) {
    if (size != PSX_BIOS_IMAGE_BYTES) return nullptr;
    if (crc32 == kScph1001Crc) return "SCPH-1001";
    // A small ring of names, so that a caller's earlier answer stays valid
    // while it asks about a few more images.
    static char names[8][24];
    static unsigned next = 0;
    char* n = names[next++ % 8];
    std::snprintf(n, sizeof names[0], "interp-%08x", crc32);
    return n;
}

extern "C" int psx_bios_module_is_cached(const char* bios_path, const char*) {
    std::vector<uint8_t> image;
    return read_image(bios_path, image) ? 1 : 0;
}

extern "C" const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char*, int, char* message,
                                                         size_t message_size) {
    auto fail = [&](const char* why) -> const PsxBiosBackend* {
        if (message && message_size) std::snprintf(message, message_size, "%s", why);
        return nullptr;
    };
    FILE* probe = bios_path ? std::fopen(bios_path, "rb") : nullptr;
    if (!probe) return fail("cannot read the BIOS file");
    std::fclose(probe);
    std::vector<uint8_t> image;
    if (!read_image(bios_path, image)) return fail("no shipped profile matches this image (size/CRC)");
    if (s_progress) s_progress(s_progress_context, 0.0f, "Reading BIOS image");
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image.data(), image.size());
    if (!b || !psx_bios_register(b)) return fail("no room for another BIOS backend in this run");
    if (message && message_size) message[0] = '\0';
    return b;
}

extern "C" void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context) {
    s_progress = fn;
    s_progress_context = fn ? context : nullptr;
}
