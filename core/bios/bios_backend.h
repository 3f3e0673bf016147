// BIOS backend registry and the two guest dispatch entry points.
// The records here are shared with code built outside this program (BIOS
// backend modules, generated game code), so their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

struct PsxBiosImage {
    uint32_t kbless_ram_lo;      // RAM window holding the kernel copied from ROM
    uint32_t kbless_ram_hi;      // end (exclusive)
    uint32_t kbless_rom_off;     // ROM offset matching kbless_ram_lo
    uint32_t shell_entry_phys;   // where the shell hands over to the game; 0 = unknown
    uint32_t deliver_event_ret;  // return address for host-delivered events; 0 = unknown
    uint32_t size;               // image size in bytes
    uint32_t crc32;              // CRC-32 of the whole image
    uint32_t image_wordsum;      // 32-bit wrapping sum of the little-endian words
    const char* sha256;          // SHA-256 as hexadecimal text
    const char* image_id;        // backend name, key of psx_bios_find
    uint32_t bundled;            // non-zero for the image that ships with the program
    uint32_t reserved;
};

struct PsxBiosKernelBody {
    uint32_t key;         // kernel entry address
    uint32_t body_start;
    uint32_t body_end;    // exclusive
};

struct PsxBiosPatchRange {
    uint32_t start;
    uint32_t end;  // exclusive
};

typedef void (*PsxBiosDispatchFn)(CPUState* cpu, uint32_t pc);
typedef void (*PsxBiosDispatchCallFn)(CPUState* cpu, uint32_t target, uint32_t return_address);
typedef int (*PsxBiosIsEntryFn)(uint32_t pc);

struct PsxBiosBackend {
    const PsxBiosImage* image;
    PsxBiosDispatchFn dispatch;
    PsxBiosDispatchCallFn dispatch_call;
    const PsxBiosKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
    uint32_t reserved0;
    const PsxBiosPatchRange* patch_ranges;
    uint32_t patch_range_count;
    uint32_t reserved1;
    PsxBiosIsEntryFn is_entry;  // may be null
};

enum { PSX_BIOS_REGISTRY_MAX = 8 };

extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
// Backends compiled into the executable; this build carries none.
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

extern const PsxBiosBackend* psx_bios_active;
// The active backend's image, copied by psx_bios_activate, which also tells
// the interpreter its shell entry may have moved (psx_interp_edge_hooks_changed).
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxBiosPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
const PsxBiosBackend* psx_bios_find(const char* image_id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);
// Mid-run, makes `backend` active in place of the active backend when it is
// another form of the same image (a native module of the image that runs
// interpreted so far): the run's boot state is kept. 0, with nothing
// changed, for any other backend.
int psx_bios_hand_over(const PsxBiosBackend* backend);
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address);
int psx_bios_is_entry(uint32_t pc);

// First registered backend whose image matches by size and CRC-32, or null.
const PsxBiosBackend* psx_bios_find_by_image(uint32_t size, uint32_t crc32);

}  // extern "C"

static_assert(sizeof(PsxBiosImage) == 56);
static_assert(offsetof(PsxBiosImage, kbless_ram_lo) == 0);
static_assert(offsetof(PsxBiosImage, kbless_ram_hi) == 4);
static_assert(offsetof(PsxBiosImage, kbless_rom_off) == 8);
static_assert(offsetof(PsxBiosImage, shell_entry_phys) == 12);
static_assert(offsetof(PsxBiosImage, deliver_event_ret) == 16);
static_assert(offsetof(PsxBiosImage, size) == 20);
static_assert(offsetof(PsxBiosImage, crc32) == 24);
static_assert(offsetof(PsxBiosImage, image_wordsum) == 28);
static_assert(offsetof(PsxBiosImage, sha256) == 32);
static_assert(offsetof(PsxBiosImage, image_id) == 40);
static_assert(offsetof(PsxBiosImage, bundled) == 48);

static_assert(sizeof(PsxBiosKernelBody) == 12);
static_assert(offsetof(PsxBiosKernelBody, body_start) == 4);
static_assert(offsetof(PsxBiosKernelBody, body_end) == 8);
static_assert(sizeof(PsxBiosPatchRange) == 8);
static_assert(offsetof(PsxBiosPatchRange, end) == 4);

static_assert(sizeof(PsxBiosBackend) == 64);
static_assert(offsetof(PsxBiosBackend, image) == 0);
static_assert(offsetof(PsxBiosBackend, dispatch) == 8);
static_assert(offsetof(PsxBiosBackend, dispatch_call) == 16);
static_assert(offsetof(PsxBiosBackend, kernel_bodies) == 24);
static_assert(offsetof(PsxBiosBackend, kernel_body_count) == 32);
static_assert(offsetof(PsxBiosBackend, patch_ranges) == 40);
static_assert(offsetof(PsxBiosBackend, patch_range_count) == 48);
static_assert(offsetof(PsxBiosBackend, is_entry) == 56);
