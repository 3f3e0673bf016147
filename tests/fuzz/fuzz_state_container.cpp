// The machine snapshot container as a whole: header check, section walk,
// inflate, every device's validation and, when all of that passes, the
// apply. A state that loads must then run: a few fields of guest time go by
// (a guest loop polling the interrupt status, as games wait for the vertical
// blank) within a bound on host time and on vertical-blank edges, so a state
// that loads and then hangs or races fails here. After that it must save
// again and load back.
#include <cstdio>
#include <cstdlib>

#include "core/bus/memory.h"
#include "core/cpu/icache.h"
#include "core/cpu/interpreter.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "core/le_bytes.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kBios = 0x5EED0001u, kEntry = 0x80010000u;

CPUState& container_reset() {
    CPUState& cpu = fennrel_fuzz::machine();
    timers_init();
    dma_init();
    spu_init();
    mdec_init();
    cdrom_init(nullptr);
    gpu_init();
    sio_init();
    return cpu;
}

// The loop at kLoop, below 64 KiB of RAM where the interpreter runs code
// as it stands: a plain delay loop, t2 = kIterations; while (--t2); jr zero.
// Guest time passes through the same charges and device deadlines as in a
// game, at little host cost per guest cycle.
constexpr uint32_t kLoop = 0x8000F000u;
constexpr uint32_t kIterations = 100000;
constexpr uint32_t kFields = 3;
// Device walks per field: a few hundred normally (every device event is one);
// a deadline that wrapped makes every charge a walk, hundreds of thousands.
constexpr uint64_t kMaxWalksPerField = 20000;

[[noreturn]] void hang(const char* what, unsigned long long value) {
    std::fprintf(stderr, "fuzz_state_container: a loaded state %s (%llu)\n", what, value);
    std::abort();
}

void run_fields(CPUState& cpu) {
    const uint32_t code[] = {
        0x3C0A0000u | (kIterations >> 16),      // lui t2, hi
        0x354A0000u | (kIterations & 0xFFFFu),  // ori t2, t2, lo
        0x254AFFFFu,                            // 1: addiu t2, t2, -1
        0x1540FFFEu,                            // bnez t2, 1b
        0x00000000u,                            // nop
        0x00000008u,                            // jr zero
        0x00000000u,                            // nop
    };
    for (uint32_t i = 0; i < sizeof code / sizeof code[0]; ++i) psx_write_word_raw(kLoop + 4 * i, code[i]);
    psx_icache_rederive_data();
    cpu.cop0[12] = 0;  // interrupts off, caches not isolated
    const uint64_t first = psx_get_cycle_count();
    const uint64_t edges = g_vblank_raise_count;
    const uint32_t walks = g_psx_device_gen;
    const uint64_t span = uint64_t(kFields) * PSX_VBLANK_CYCLES_PAL;
    for (int chunk = 0; psx_get_cycle_count() - first < span; ++chunk) {
        const uint64_t before = psx_get_cycle_count();
        psx_interp_run(&cpu, kLoop, 0, nullptr);
        if (psx_get_cycle_count() == before) hang("keeps guest time still", chunk);
        if (g_psx_device_gen - walks > (kFields + 1) * kMaxWalksPerField)
            hang("walks the devices at every step: guest cycles done", psx_get_cycle_count() - first);
    }
    // A field's edge may have been held back for ten fields by a card
    // transfer; more edges than that are a clock running wild.
    if (g_vblank_raise_count - edges > kFields + 12) hang("fires vertical blanks too fast", g_vblank_raise_count - edges);
}

std::vector<uint8_t> save(CPUState& cpu, bool raw) {
    uint8_t* data = nullptr;
    size_t length = 0;
    const bool ok = raw ? boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &length)
                        : boot_state_save_buffer(&cpu, kBios, kEntry, &data, &length);
    std::vector<uint8_t> out;
    if (ok) out.assign(data, data + length);
    std::free(data);
    return out;
}

}  // namespace

FENNREL_FUZZ_TARGET(state_container) {
    CPUState& cpu = container_reset();
    char reason[256];
    boot_state_check_buffer(data, size, kBios, kEntry, reason, sizeof reason);
    uint32_t pc = 0;
    boot_state_peek_cpu_pc_buffer(data, size, &pc);
    if (boot_state_load_buffer_quiet(data, size, kBios, kEntry, &cpu)) {
        // What the program does after every load, then guest time.
        psx_cycles_resync_after_restore();
        interrupts_resync_after_restore();
        cdrom_accelerate_after_savestate();
        run_fields(cpu);
        const std::vector<uint8_t> again = save(cpu, true);
        if (again.empty() || !boot_state_load_buffer_quiet(again.data(), again.size(), kBios, kEntry, &cpu))
            std::abort();  // what was loaded saves and loads back
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(state_container) {
    std::vector<fennrel_fuzz::Seed> seeds;
    CPUState& cpu = container_reset();
    seeds.push_back({"idle", save(cpu, false)});
    for (int i = 1; i < 32; ++i) cpu.gpr[i] = uint32_t(i * 0x01010101);
    cpu.pc = 0x80010040u;
    for (uint32_t a = 0; a < 0x4000; a += 4) psx_write_word(0x80010000u + a, a * 2654435761u);
    psx_write_word(0x1F801810u, 0x02336699u);  // a GPU fill
    psx_write_word(0x1F801810u, 0);
    psx_write_word(0x1F801810u, (64u << 16) | 64u);
    psx_write_word(0x1F801074u, 0x0Du);
    psx_advance_cycles(5000);
    std::vector<uint8_t> busy = save(cpu, false);
    seeds.push_back({"busy", busy});
    // The same without its trailing section digests (the reader takes states
    // without them), so that mutations reach the sections' own checks.
    const uint32_t count = psx_le::get32(busy.data() + 28);
    busy.resize(busy.size() - 16 - 8 * (count - 1));
    psx_le::put32(busy.data() + 28, count - 1);
    seeds.push_back({"busy-no-digests", busy});
    return seeds;
}
