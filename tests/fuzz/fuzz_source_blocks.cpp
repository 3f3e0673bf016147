// The stored blocks of the reference-timing profile, each in the section
// that carries it: the GPU section with the "SGR1" model block and the
// reference texture caches, the MDEC section with its "SMF1" tail, the SPU
// section with its "SPK3" key block, and the model's raster and service wire
// forms. A block that is refused changes nothing; one that is taken writes
// back as a section that validates.
//
// Input: one byte choosing the block (0-4), then its bytes.
#include <cstdlib>
#include <vector>

#include "core/clock/clock.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "gpu/gpu_device.h"
#include "gpu/source_gpu.h"
#include "media/mdec/mdec.h"
#include "media/mdec/mdec_source.h"
#include "media/spu/spu.h"

namespace {

enum SourceBlockKind { kGpuSection, kMdecSection, kSpuSection, kRasterWire, kServiceWire, kKinds };

void source_profile_on() {
    fennrel_fuzz::machine();
    setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
    setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
    setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-2.3", 1);
    gpu_init();
    source_gpu_runtime_test_reset();
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    source_gpu_runtime_init();
    mdec_init();
    spu_init();
}

void source_profile_off() {
    unsetenv("PSX_GPU_DMA_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
    unsetenv("PSX_MDEC_SOURCE_MODEL");
    source_gpu_runtime_test_reset();
    mdec_source_test_off();
    gpu_init();
    mdec_init();
    spu_init();
}

// The block's current bytes, as this run writes them.
std::vector<uint8_t> source_block_now(int kind) {
    std::vector<uint8_t> b;
    switch (kind) {
    case kGpuSection:
        b.resize(gpu_snapshot_bytes());
        gpu_snapshot_write(b.data());
        break;
    case kMdecSection:
        b.resize(mdec_snapshot_bytes());
        mdec_snapshot_write(b.data());
        break;
    case kSpuSection:
        b.resize(spu_snapshot_bytes());
        spu_snapshot_write(b.data());
        b.resize(b.size() - 20);  // the clock tail follows the guest clock
        break;
    case kRasterWire:
        b.resize(source_gpu_raster_wire_bytes());
        source_gpu_raster_wire_write(b.data());
        break;
    default:
        b.resize(source_gpu_service_wire_bytes());
        source_gpu_service_wire_write(b.data());
        break;
    }
    return b;
}

bool source_block_read(int kind, const uint8_t* data, size_t size) {
    const uint32_t n = static_cast<uint32_t>(size);
    switch (kind) {
    case kGpuSection: return gpu_snapshot_read(data, n) != 0;
    case kMdecSection: return mdec_snapshot_read(data, size) != 0;
    case kSpuSection: return spu_snapshot_read(data, n) != 0;
    case kRasterWire: return source_gpu_raster_wire_read(data, n) != 0;
    default: return source_gpu_service_wire_read(data, n) != 0;
    }
}

void source_block_try(int kind, const uint8_t* data, size_t size) {
    source_profile_on();
    const std::vector<uint8_t> before = source_block_now(kind);
    if (!source_block_read(kind, data, size)) {
        if (source_block_now(kind) != before) std::abort();  // a refused block changed the device
        return;
    }
    if (kind == kGpuSection) {
        const std::vector<uint8_t> again = source_block_now(kind);
        if (!gpu_snapshot_validate(again.data(), uint32_t(again.size()))) std::abort();
    } else if (kind == kMdecSection) {
        const std::vector<uint8_t> again = source_block_now(kind);
        if (!mdec_snapshot_validate(again.data(), again.size())) std::abort();
    } else if (kind == kSpuSection) {
        // The restored voices and reverb histories run a while, then write
        // back as a section that validates.
        psx_cycle_count += 130 * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        std::vector<uint8_t> again(spu_snapshot_bytes());
        spu_snapshot_write(again.data());
        if (!spu_snapshot_validate(again.data(), uint32_t(again.size()))) std::abort();
    }
}

size_t source_block_size(int kind) {
    source_profile_on();
    switch (kind) {
    case kGpuSection: return gpu_snapshot_bytes();
    case kMdecSection: return mdec_snapshot_bytes();
    case kSpuSection: return spu_snapshot_bytes();
    case kRasterWire: return source_gpu_raster_wire_bytes();
    default: return source_gpu_service_wire_bytes();
    }
}

}  // namespace

FENNREL_FUZZ_TARGET(source_blocks) {
    if (size < 1) return 0;
    const int kind = data[0] % kKinds;
    source_block_try(kind, data + 1, size - 1);
    const size_t want = source_block_size(kind);
    if (size - 1 != want) {
        const std::vector<uint8_t> fitted = fennrel_fuzz::fit(data + 1, size - 1, want);
        source_block_try(kind, fitted.data(), fitted.size());
    }
    source_profile_off();
    return 0;
}

FENNREL_FUZZ_SEEDS(source_blocks) {
    std::vector<fennrel_fuzz::Seed> seeds;
    static const char* const kNames[kKinds] = {"gpu", "mdec", "spu", "raster", "service"};
    for (int kind = 0; kind < kKinds; ++kind) {
        source_profile_on();
        // Some state worth keeping: a drawing area, a triangle in debt, time.
        for (uint32_t w : {0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0x20000000u, 0u, 0x00000040u, 0x00400000u})
            gpu_write_gp0(w);
        psx_cycle_count = 5000;
        source_gpu_runtime_advance();
        mdec_write(0x1F801820u, 0x30000006u);
        std::vector<uint8_t> b;
        switch (kind) {
        case kGpuSection: b.resize(gpu_snapshot_bytes()); gpu_snapshot_write(b.data()); break;
        case kMdecSection: b.resize(mdec_snapshot_bytes()); mdec_snapshot_write(b.data()); break;
        case kSpuSection: b.resize(spu_snapshot_bytes()); spu_snapshot_write(b.data()); break;
        case kRasterWire: b.resize(160); source_gpu_raster_wire_write(b.data()); break;
        default: b.resize(384); source_gpu_service_wire_write(b.data()); break;
        }
        b.insert(b.begin(), static_cast<uint8_t>(kind));
        seeds.push_back({kNames[kind], b});
    }
    // The SPU mid-note with its reverb running: both histories filled and
    // the network due in the next frame.
    source_profile_on();
    const uint32_t setup[][2] = {
        {0x1F801DA6u, 0x1000u / 8}, {0x1F801DA8u, 0x0701u}, {0x1F801DA8u, 0x7153u}, {0x1F801DA8u, 0x2C9Fu},
        {0x1F801DA8u, 0x0300u},     {0x1F801DA8u, 0xF00Du}, {0x1F801DA8u, 0x8E71u}, {0x1F801DA8u, 0x1234u},
        {0x1F801DA8u, 0xC3A5u},     {0x1F801C00u, 0x3FFFu}, {0x1F801C02u, 0x2000u},
        {0x1F801C04u, 0x0C37u},     {0x1F801C06u, 0x1000u / 8}, {0x1F801C08u, 0x00FFu}, {0x1F801C0Au, 0x1FC0u},
        {0x1F801D98u, 1u},          {0x1F801DC4u, 0x7FFFu}, {0x1F801DC6u, 0x4000u}, {0x1F801DD4u, 0x0400u},
        {0x1F801DD6u, 0x0800u},     {0x1F801DD8u, 0x0400u}, {0x1F801DDAu, 0x0800u}, {0x1F801DF4u, 0x0C00u},
        {0x1F801DF6u, 0x1000u},     {0x1F801DFCu, 0x4000u}, {0x1F801DFEu, 0x4000u}, {0x1F801DA2u, 0xC000u},
        {0x1F801D84u, 0x7FFFu},     {0x1F801D86u, 0x7FFFu}, {0x1F801D80u, 0x3FFFu}, {0x1F801D82u, 0x3FFFu},
        {0x1F801DAAu, 0xC080u},     {0x1F801D88u, 1u},
    };
    for (const auto& r : setup) spu_write(r[0], r[1]);
    psx_cycle_count += 1001 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    std::vector<uint8_t> b(1 + spu_snapshot_bytes());
    spu_snapshot_write(b.data() + 1);
    b[0] = kSpuSection;
    seeds.push_back({"spu-reverb", b});
    source_profile_off();
    return seeds;
}
