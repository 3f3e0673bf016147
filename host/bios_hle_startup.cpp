/*
 * Matches the requested BIOS emulation features with what the active image offers, applies the
 * result and reports it. The settings and the image's non-zero anchors become 0/1 flags,
 * psx_bios_hle_plan decides from them, and the plan's outcome is passed to psx_bios_hle_configure.
 * The lookup of a game's entry address is separate and needs only the ROM bytes.
 */
#include "host/bios_hle_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/le_bytes.h"

extern "C" {

uint32_t host_boot_rom_game_entry(const uint8_t* image, size_t size) {
    constexpr size_t kPayload = 0x10000;
    // The size test comes first, so neither the signature comparison nor the entry read can pass
    // the end: the image must hold at least 0x10800 bytes, the payload offset plus the 0x800-byte
    // EXE header.
    if (!image || size < kPayload + 0x800 || std::memcmp(image + kPayload, "PS-X EXE", 8) != 0) return 0;
    return psx_le::get32(image + kPayload + 0x10);
}

void host_bios_hle_start(int bios_hle, int keep_intro, int fast_boot, uint32_t game_entry) {
    const char* id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    const PsxBiosHleRequest request{bios_hle ? 1u : 0u,
                                    keep_intro ? 1u : 0u,
                                    fast_boot ? 1u : 0u,
                                    psx_bios_image.deliver_event_ret != 0 ? 1u : 0u,
                                    psx_bios_image.shell_entry_phys != 0 ? 1u : 0u,
                                    game_entry != 0 ? 1u : 0u};
    PsxBiosHlePlan plan{};
    psx_bios_hle_plan(&request, &plan);
    if (plan.events_unavailable) {
        std::fprintf(stderr,
                     "fennrel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                     "stay LLE\n",
                     id);
    }
    if (plan.boot_skip_unavailable) {
        std::fprintf(stderr, "fennrel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                     id);
    }
    // Must precede the line below, which asks the backend for its modes rather than printing the
    // plan.
    psx_bios_hle_configure(int(plan.events_on), int(plan.boot_skip_on));
    std::printf("fennrel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

}  // extern "C"
