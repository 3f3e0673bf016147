// The machine snapshot container as a whole: header check, section walk,
// inflate, every device's validation and, when all of that passes, the
// apply. A state that loads must save again and load back.
#include <cstdlib>

#include "core/dma/dma.h"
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

CPUState& reset() {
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
    CPUState& cpu = reset();
    char reason[256];
    boot_state_check_buffer(data, size, kBios, kEntry, reason, sizeof reason);
    uint32_t pc = 0;
    boot_state_peek_cpu_pc_buffer(data, size, &pc);
    if (boot_state_load_buffer_quiet(data, size, kBios, kEntry, &cpu)) {
        const std::vector<uint8_t> again = save(cpu, true);
        if (again.empty() || !boot_state_load_buffer_quiet(again.data(), again.size(), kBios, kEntry, &cpu))
            std::abort();  // what was loaded saves and loads back
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(state_container) {
    std::vector<fennrel_fuzz::Seed> seeds;
    CPUState& cpu = reset();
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
