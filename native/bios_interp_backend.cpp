#include "native/bios_interp_backend.h"

#include <cstdio>
#include <cstring>

#include "core/bios/bios_hle.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/diag/fntrace.h"
#include "core/cpu/interpreter.h"
#include "core/le_bytes.h"
#include "core/dispatch/scheduler.h"
#include "core/hooks.h"
#include "core/bios/tty.h"
#include "native/bios_rom_arrival.h"
#include "core/checksums.h"

namespace {

enum { kPoolSize = PSX_BIOS_REGISTRY_MAX };

struct InterpBackend {
    PsxBiosBackend backend;
    PsxBiosImage image;
    char sha256[65];
    char image_id[32];
};

InterpBackend s_pool[kPoolSize];
uint32_t s_pool_used = 0;

// A pool entry nothing refers to any more: neither active nor registered.
// A process that boots more images than the pool holds (another image chosen
// in the launcher, one machine after another) reuses it.
InterpBackend* unreferenced_entry() {
    for (uint32_t i = 0; i < s_pool_used; ++i) {
        const PsxBiosBackend* b = &s_pool[i].backend;
        bool referenced = psx_bios_active == b;
        for (uint32_t r = 0; r < psx_bios_registry_count && !referenced; ++r) referenced = psx_bios_registry[r] == b;
        if (!referenced) return &s_pool[i];
    }
    return nullptr;
}

// The boot ROM the bus loaded was summed and checked once as it was read; an
// image with the same bytes takes both figures from there instead of
// reading all 512 KiB again (a comparison costs a fraction of a checksum).
bool is_loaded_rom(const uint8_t* data, size_t size) {
    return size == PSX_BIOS_BYTES && memory_bios_loaded() && std::memcmp(data, memory_get_bios_ptr(), size) == 0;
}

// The interpreter stopped on an instruction it cannot execute.
[[noreturn]] void interp_abort_fatal() {
    char msg[160];
    std::snprintf(msg, sizeof msg, "interpreter: cannot execute %s at PC=0x%08X (word 0x%08X)",
                  g_interp_abort_reason ? g_interp_abort_reason : "instruction", g_interp_abort_pc,
                  g_interp_abort_word);
    trap_crash(msg);
}

}  // namespace

extern "C" uint32_t psx_bios_image_crc32(const uint8_t* data, size_t size) {
    if (is_loaded_rom(data, size)) return memory_get_bios_crc32();
    return crc32_compute(data, size);
}

extern "C" uint32_t psx_bios_image_wordsum(const uint8_t* data, size_t size) {
    if (is_loaded_rom(data, size)) return memory_get_bios_checksum();
    // Words of eight lanes at a time (the compiler's vectors); the sum wraps
    // the same in any order.
    uint32_t lanes[8] = {};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint32_t w[8];
        std::memcpy(w, data + i, sizeof w);
        for (int k = 0; k < 8; ++k) lanes[k] += psx_le::get32(reinterpret_cast<const uint8_t*>(w + k));
    }
    uint32_t sum = 0;
    for (uint32_t v : lanes) sum += v;
    for (; i + 4 <= size; i += 4) sum += psx_le::get32(data + i);
    return sum;
}

// A millisecond of the console's 33.8688 MHz clock.
constexpr uint32_t kTtyWaitCycles = 33869;

extern "C" int psx_bios_interp_kernel_vector(CPUState* cpu, uint32_t vector) {
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, vector)) {
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    // Boot ROM code under a backend module: its native form runs from here.
    if (vector - 0x1FC00000u < 0x80000u) return psx_bios_module_rom_arrival(cpu, vector);
    if (vector <= 0xC0u) psx_bios_module_note_kernel_entry();
    // The function number may still be on its way from a load in the jump's
    // delay slot.
    const uint32_t fn = cpu->delay_reg == 9 ? cpu->delay_value : cpu->gpr[9];
    const uint32_t ch = cpu->delay_reg == 4 ? cpu->delay_value : cpu->gpr[4];
    if ((vector == 0xA0u && fn == 0x3Cu) || (vector == 0xB0u && fn == 0x3Du)) psx_guest_tty_putchar(ch);
    // TTY input is the runtime's, answered here as output is taken here:
    // getchar (A0h:3Bh, B0h:3Ch), and ioctl(0 or 1, FIOCSCAN) (A0h:05h),
    // whether a character waits. The kernel's own code reads through these.
    // A getchar before the next character has come waits for it in guest
    // time: a millisecond of guest cycles passes (frames go on, interrupts
    // are taken) and the call is made again from its vector.
    if ((vector == 0xA0u && fn == 0x3Bu) || (vector == 0xB0u && fn == 0x3Cu)) {
        int32_t c = -1;
        if (!psx_guest_tty_read(&c, 1)) {
            psx_advance_cycles(kTtyWaitCycles);
            cpu->pc = vector;
            return 1;
        }
        cpu->gpr[2] = uint32_t(c);
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    if (vector == 0xA0u && fn == 0x05u && ch <= 1u && cpu->gpr[5] == 0x6602u) {
        cpu->gpr[2] = uint32_t(psx_guest_tty_input_waiting());
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    // Exec (A0h:43h) and LoadExec (A0h:51h) start another program, which
    // never returns into the frames of the one that called them. Called from
    // native code (a dispatch nested below the outermost one), those frames
    // are unwound first, as a bail unwinds them, and the call is made again
    // from the outermost dispatch (the vector is "done" with the PC left on
    // it): the kernel's call and the program it starts run there (else a
    // return address of the new program that equals the pending call's
    // would end the call, and the old program's native code would carry on
    // over the new program's bytes). A LoadExec that fails comes back to its
    // caller there, interpreted.
    if (vector == 0xA0u && (fn == 0x43u || fn == 0x51u) && g_psx_dispatch_depth > 1 && !g_psx_call_bail) {
        g_psx_call_bail = 1;
        cpu->pc = 0xA0u;
        return 1;
    }
    return 0;
}

namespace {
// Control handed over by a jump to a function the native layer holds (the
// boot ROM's module leaves for the game's entry this way): it runs natively,
// as a call to it would, and the interpreter goes on from where it left
// (nowhere when it returned to a return address of 0, as a program started
// by the boot does). Returns the address to go on from: `pc` itself, with
// `*ran` false, when nothing native is there; else with `*ran` set.
uint32_t native_entry(CPUState* cpu, uint32_t pc, bool* ran) {
    // Main RAM above the kernel only: kernel code and the boot ROM keep the
    // interpreter's own edge handling (vectors, exception returns).
    const uint32_t phys = pc & 0x1FFFFFFFu;
    *ran = false;
    if (phys < 0x00010000u || phys >= 0x00800000u || (pc & 3u) || g_psx_call_bail) return pc;
    const uint32_t ra = cpu->gpr[31];
    cpu->pc = 0;
    if (!g_psx_core_hooks.overlay_call_native(cpu, pc)) {
        cpu->pc = pc;
        return pc;
    }
    *ran = true;
    return cpu->pc != 0 ? cpu->pc : ra;
}
}  // namespace

extern "C" void psx_bios_interp_dispatch(CPUState* cpu, uint32_t pc) {
    psx_bios_module_note_kernel_entry();
    fntrace_record(cpu, pc);
    ++g_psx_dispatch_depth;
    psx_interp_clear_abort();
    bool ran = false;
    uint32_t at = native_entry(cpu, pc, &ran);
    if (!ran || (at != 0 && !g_psx_call_bail && !g_interp_abort))
        at = psx_interp_run(cpu, at, 0, psx_bios_interp_kernel_vector);
    else
        cpu->pc = at;
    // A bail that no frame resolved ends here, at the outermost dispatch: the
    // guest goes on at the address it left for.
    while (g_psx_call_bail && !g_interp_abort && at != 0) {
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        at = psx_interp_run(cpu, at, 0, psx_bios_interp_kernel_vector);
    }
    if (g_psx_dispatch_depth) --g_psx_dispatch_depth;
    if (g_interp_abort) interp_abort_fatal();
}

extern "C" void psx_bios_interp_dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    psx_bios_module_note_kernel_entry();
    fntrace_record(cpu, target);
    ++g_psx_dispatch_depth;
    psx_interp_clear_abort();
    cpu->gpr[31] = return_address;
    const uint32_t stop = psx_interp_run(cpu, target, return_address, psx_bios_interp_kernel_vector);
    if (g_psx_dispatch_depth) --g_psx_dispatch_depth;
    if (g_interp_abort) interp_abort_fatal();
    // During a bail the PC stays at the wild address for the caller's check.
    if (!g_psx_call_bail && (stop == return_address || stop == 0)) cpu->pc = 0;
}

namespace {
// The image's identity when it is known beforehand: the CRC-32 always, the
// word sum and SHA-256 when `sha256_hex` is not null. Without it the SHA-256
// is left to its first request (psx_bios_interp_image_sha256): a start does
// not read the whole image once more for a text only the debug server asks.
struct KnownIdentity {
    uint32_t crc32;
    uint32_t wordsum;
    const char* sha256_hex;
};

const PsxBiosBackend* backend_for(const uint8_t* image, size_t size, bool bundled,
                                  const KnownIdentity* known = nullptr) {
    if (!image || size != PSX_BIOS_IMAGE_BYTES) return nullptr;
    const uint32_t crc = known ? known->crc32 : psx_bios_image_crc32(image, size);
    for (uint32_t i = 0; i < s_pool_used; ++i) {
        if (s_pool[i].image.size == size && s_pool[i].image.crc32 == crc) return &s_pool[i].backend;
    }
    InterpBackend* slot = s_pool_used < kPoolSize ? &s_pool[s_pool_used] : unreferenced_entry();
    if (!slot) return nullptr;
    InterpBackend& b = *slot;
    std::memset(&b, 0, sizeof b);
    if (known && known->sha256_hex) std::snprintf(b.sha256, sizeof b.sha256, "%s", known->sha256_hex);
    if (bundled)
        std::snprintf(b.image_id, sizeof b.image_id, "open boot ROM");
    else
        std::snprintf(b.image_id, sizeof b.image_id, "interp-%08x", crc);
    b.image.kbless_ram_lo = 0;  // no kernel-guard window
    b.image.kbless_ram_hi = 0;
    b.image.kbless_rom_off = 0;
    // Our open boot ROM names its shell entry and its event-handler return
    // address in an anchor record; any other image leaves both unknown,
    // which keeps boot skip and event emulation off for it.
    b.image.shell_entry_phys = 0;
    b.image.deliver_event_ret = 0;
    static const char kAnchorMagic[16] = {'f', 'e', 'n', 'n', 'r', 'e', 'l', ' ',
                                          'a', 'n', 'c', 'h', 'o', 'r', 's', '\0'};
    const uint8_t* anchor = image + PSX_BIOS_ANCHOR_OFFSET;
    if (std::memcmp(anchor, kAnchorMagic, sizeof kAnchorMagic) == 0) {
        b.image.shell_entry_phys = psx_le::get32(anchor + 16) & 0x1FFFFFFFu;
        const uint32_t ret = psx_le::get32(anchor + 20);
        b.image.deliver_event_ret = (ret & 3u) ? 0 : ret;
    }
    b.image.size = static_cast<uint32_t>(size);
    b.image.crc32 = crc;
    b.image.image_wordsum =
        known && known->sha256_hex ? known->wordsum : psx_bios_image_wordsum(image, size);
    b.image.sha256 = b.sha256;
    b.image.image_id = b.image_id;
    b.image.bundled = bundled ? 1 : 0;
    b.backend.image = &b.image;
    b.backend.dispatch = psx_bios_interp_dispatch;
    b.backend.dispatch_call = psx_bios_interp_dispatch_call;
    b.backend.is_entry = nullptr;  // nothing is compiled: every address is interpreted
    if (slot == &s_pool[s_pool_used]) ++s_pool_used;
    return &b.backend;
}
}  // namespace

extern "C" const char* psx_bios_interp_image_sha256(const PsxBiosImage* image) {
    if (!image || !image->sha256) return "";
    if (image->sha256[0]) return image->sha256;
    for (uint32_t i = 0; i < s_pool_used; ++i) {
        InterpBackend& b = s_pool[i];
        if (image->sha256 != b.sha256) continue;
        // The boot ROM in memory is this image when its CRC-32 is.
        const uint8_t* rom = memory_get_bios_ptr();
        if (!rom || !memory_bios_loaded() || b.image.size != PSX_BIOS_IMAGE_BYTES ||
            memory_get_bios_crc32() != b.image.crc32)
            return "";
        unsigned char digest[32];
        psx_sha256_compute(rom, b.image.size, digest);
        FennrelV4::sha256_hex(digest, b.sha256);
        return b.sha256;
    }
    return image->sha256;
}

extern "C" const PsxBiosBackend* psx_bios_interp_backend_for_image(const uint8_t* image, size_t size) {
    return backend_for(image, size, false);
}

extern "C" const PsxBiosBackend* psx_bios_interp_backend_for_image_crc(const uint8_t* image, size_t size,
                                                                      uint32_t crc32) {
    const KnownIdentity known{crc32, 0, nullptr};
    return backend_for(image, size, false, &known);
}

extern "C" const PsxBiosBackend* psx_bios_interp_backend_for_bundled(const uint8_t* image, size_t size) {
    return backend_for(image, size, true);
}

extern "C" const PsxBiosBackend* psx_bios_interp_backend_for_bundled_known(const uint8_t* image, size_t size,
                                                                           uint32_t crc32, uint32_t wordsum,
                                                                           const char* sha256_hex) {
    if (!sha256_hex || std::strlen(sha256_hex) != 64) return backend_for(image, size, true);
    const KnownIdentity known{crc32, wordsum, sha256_hex};
    return backend_for(image, size, true, &known);
}
