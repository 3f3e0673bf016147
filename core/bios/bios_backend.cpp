#include "core/bios/bios_backend.h"

#include <cstring>

#include "core/bios/bios_hle.h"
#include "core/cpu/interpreter.h"
#include "core/hooks.h"

extern "C" {
const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count = 0;
// No backend is compiled into this build; they come from modules or are made
// at start-up for the chosen image.
const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image;
const PsxBiosKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxBiosPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
}

namespace {
bool s_registry_seeded = false;

void seed() {
    if (s_registry_seeded) return;
    s_registry_seeded = true;
    uint32_t n = psx_bios_builtin_registry_count;
    if (n > PSX_BIOS_REGISTRY_MAX) n = PSX_BIOS_REGISTRY_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend* b = psx_bios_builtin_registry[i];
        if (b && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX) {
            psx_bios_registry[psx_bios_registry_count++] = b;
        }
    }
}

// Seeds before the host's own start-up code runs.
[[maybe_unused]] const bool s_seed_at_start = (seed(), true);

inline bool usable(const PsxBiosBackend* b) { return b && b->image; }
}  // namespace

extern "C" int psx_bios_register(const PsxBiosBackend* backend) {
    seed();
    if (!usable(backend)) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        if (psx_bios_registry[i] == backend) return 1;
    }
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

extern "C" uint32_t psx_bios_registry_seeded_count(void) {
    seed();
    return psx_bios_registry_count;
}

extern "C" const PsxBiosBackend* psx_bios_find(const char* image_id) {
    seed();
    if (!image_id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (usable(b) && b->image->image_id && std::strcmp(b->image->image_id, image_id) == 0) return b;
    }
    return nullptr;
}

extern "C" const PsxBiosBackend* psx_bios_bundled(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (usable(b) && b->image->bundled) return b;
    }
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (usable(b) && b->image->bundled == 0) return 1;
    }
    return 0;
}

extern "C" const PsxBiosBackend* psx_bios_find_by_image(uint32_t size, uint32_t crc32) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (usable(b) && b->image->size == size && b->image->crc32 == crc32) return b;
    }
    return nullptr;
}

extern "C" int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!usable(backend)) return 0;
    psx_bios_active = backend;
    std::memcpy(&psx_bios_image, backend->image, sizeof(PsxBiosImage));
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->patch_ranges;
    psx_bios_kernel_patch_range_count = backend->patch_range_count;
    psx_bios_hle_new_boot();
    psx_interp_edge_hooks_changed();  // the shell's entry may have moved
    return 1;
}

extern "C" int psx_bios_hand_over(const PsxBiosBackend* backend) {
    const PsxBiosBackend* now = psx_bios_active;
    if (!usable(backend) || !usable(now)) return 0;
    if (backend == now) return 1;
    // Only another form of the running image: the same bytes, kernel window,
    // shell entry and event return, and the same kernel bodies and patch
    // ranges. The boot's HLE state is the run's and stays as it is.
    const PsxBiosImage& a = *backend->image;
    const PsxBiosImage& b = *now->image;
    if (a.size != b.size || a.crc32 != b.crc32 || a.image_wordsum != b.image_wordsum ||
        a.kbless_ram_lo != b.kbless_ram_lo || a.kbless_ram_hi != b.kbless_ram_hi ||
        a.kbless_rom_off != b.kbless_rom_off || a.shell_entry_phys != b.shell_entry_phys ||
        a.deliver_event_ret != b.deliver_event_ret || a.bundled != b.bundled)
        return 0;
    if (backend->kernel_body_count != psx_bios_kernel_body_count ||
        backend->patch_range_count != psx_bios_kernel_patch_range_count ||
        (psx_bios_kernel_body_count &&
         std::memcmp(backend->kernel_bodies, psx_bios_kernel_bodies,
                     psx_bios_kernel_body_count * sizeof(PsxBiosKernelBody)) != 0) ||
        (psx_bios_kernel_patch_range_count &&
         std::memcmp(backend->patch_ranges, psx_bios_kernel_patch_ranges,
                     psx_bios_kernel_patch_range_count * sizeof(PsxBiosPatchRange)) != 0))
        return 0;
    psx_bios_active = backend;
    std::memcpy(&psx_bios_image, backend->image, sizeof(PsxBiosImage));
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_patch_ranges = backend->patch_ranges;
    psx_interp_edge_hooks_changed();  // boot ROM addresses may now be native entries
    return 1;
}

extern "C" void psx_dispatch(CPUState* cpu, uint32_t pc) {
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(cpu, pc);
}

extern "C" void psx_dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    // Mods place host functions at guest addresses in a window where the
    // console has no memory (physical 0x0F000000 to 0x0FFFFFFF). Interpreted
    // calls reach them through the call hook; a host call (a plugin's guest
    // call, compiled code calling out) must too, since the backend would run
    // whatever the bus answers there. Same contract as the backend: ra holds
    // the return address, and PC 0 after a normal return.
    if (g_psx_func_override_hook && target < 0xC0000000u && (target & 0x1F000000u) == 0x0F000000u) {
        cpu->gpr[31] = return_address;
        cpu->pc = 0;
        if (g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu)) {
            if (cpu->pc == return_address) cpu->pc = 0;
            return;
        }
    }
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(cpu, target, return_address);
}

extern "C" int psx_bios_is_entry(uint32_t pc) {
    const PsxBiosBackend* b = psx_bios_active;
    if (!b || !b->is_entry) return 0;
    return b->is_entry(pc);
}
