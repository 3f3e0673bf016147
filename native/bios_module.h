// BIOS backend modules: a native backend for a boot ROM image, built once on
// the player's machine by the BIOS module builder of the overlay toolchain
// beside the executable ("overlay_toolchain/": the builder script, our
// generator "fennrel-bios", a Python interpreter and a C compiler), kept in
// the module cache and loaded, checked and registered like a shard.
//
// Images with a module: the supported retail images (by size and CRC-32) and
// our open boot ROM (by its anchor record, stem "OpenBIOS"). Any other
// 512 KiB image, and every image when no toolchain is beside the
// executable, runs on the interpreted backend as before: the module is an
// acceleration, never a condition for playing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bios/bios_backend.h"
#include "native/bios_rom_arrival.h"

extern "C" {

typedef void (*PsxBiosModuleProgressFn)(void* context, float fraction, const char* text);

struct PsxKnownBiosImage {
    const char* stem;
    const char* model;
    uint32_t crc32;
    uint32_t size;
};
enum { PSX_KNOWN_BIOS_IMAGE_COUNT = 4, PSX_BIOS_MODULE_ABI = 2 };
extern const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT];

// The host entry points and globals a module may copy during its init.
struct BiosModuleHostTable {
    uint64_t size;  // sizeof(BiosModuleHostTable), 192
    void* slot[23];
};

// What a module gets beside the fixed host tables through its optional
// export "psx_bios_module_set_host_run": the interpreted backend's entry
// points, for code the module has no native function for.
struct BiosModuleHostRun {
    uint32_t size;  // sizeof(BiosModuleHostRun)
    PsxBiosDispatchFn dispatch;
    PsxBiosDispatchCallFn dispatch_call;
};

// True when a built-in backend exists and the folder is not empty.
int psx_bios_module_supported(const char* exe_folder);
// The model name of an image: "SCPH-1001" and the other supported retail
// images, the interpreted backend's name ("interp-xxxxxxxx") for any other
// 512 KiB image, null for any other size.
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);
// True when nothing has to be built before the image can run: its module
// is in the cache, or it runs interpreted (no module for it, or no
// toolchain beside the executable).
int psx_bios_module_is_cached(const char* bios_path, const char* exe_folder);
// The registered backend for the image, or null with a one-line reason.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_folder, int build_allowed,
                                              char* message, size_t message_size);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context);
const char* psx_bios_module_last_message(void);
// "<exe>/cache/bios/<arch>/bm2_<hash>_f0/<stem>_<CRC>.so"; 1 when it fits.
int psx_bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc, char* buf, size_t size);
BiosModuleHostTable* psx_bios_module_fill_callbacks(BiosModuleHostTable* table);
// Loads, checks, initialises and registers one module.
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* err, size_t err_size);
// The native module of the boot ROM that ships inside the program (the
// bundled backend's image), when one is in the cache beside the executable:
// loaded (nothing is built) and returned, else null. A product's rebuild
// puts it there.
const PsxBiosBackend* psx_bios_module_for_bundled(const char* exe_folder);
// The same module, loaded later: when one is in the cache and not loaded
// yet, the run starts interpreted and the module is loaded and handed the
// run (psx_bios_hand_over) at the run's `after`-th kernel entry, or at the
// first kernel entry once the run has interpreted `after_instructions`
// instructions (0: entries only) (psx_bios_module_note_kernel_entry). 1 when
// a module waits; any call forgets the previous run's wait.
int psx_bios_module_defer_bundled(const char* exe_folder, uint64_t after, uint64_t after_instructions);
// An `after` no run reaches: the module waits for ever (the summary says it
// was never asked for).
#define PSX_BIOS_MODULE_NEVER UINT64_MAX
// The summary line of a run whose module waited: loaded after how many
// kernel entries, or not loaded.
void psx_bios_module_report(void);
// Native entries run by loaded modules so far (0 without one).
uint64_t psx_bios_module_native_calls(void);

}  // extern "C"

static_assert(sizeof(BiosModuleHostTable) == 192);
