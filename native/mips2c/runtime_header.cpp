#include "native/mips2c/mips2c.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/cpu/cpu_state.h"
#include "native/overlay/overlay_abi.h"

namespace fennrel::mips2c {

std::string runtime_header() {
    std::string h =
        "/* Runtime interface of native shards: generated from the runtime's own\n"
        "   definitions by mips2c; do not edit. */\n"
        "#ifndef FENNREL_SHARD_H\n#define FENNREL_SHARD_H\n#include <stdbool.h>\n#include <stddef.h>\n"
        "#include <stdint.h>\n#include <string.h>\n"
        "typedef uint32_t (*PsxReadFn)(uint32_t address);\n"
        "typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);\n"
        "typedef struct CPUState {\n"
        "    uint32_t gpr[32];\n    uint32_t pc;\n    uint32_t hi;\n    uint32_t lo;\n    uint32_t cop0[32];\n"
        "    uint32_t gte_data[32];\n    uint32_t gte_ctrl[32];\n    uint32_t reserved0;\n"
        "    PsxReadFn read_word;\n    PsxWriteFn write_word;\n    PsxReadFn read_half;\n    PsxWriteFn write_half;\n"
        "    PsxReadFn read_byte;\n    PsxWriteFn write_byte;\n    uint64_t muldiv_ready;\n    uint64_t gte_ready;\n"
        "    uint8_t stall[33];\n    uint8_t stall_reg;\n    uint8_t prev_load_reg;\n    uint8_t load_reg;\n"
        "    uint32_t load_latency;\n    uint32_t delay_reg;\n    uint32_t delay_value;\n    uint32_t delay_active;\n"
        "    uint32_t reserved1;\n} CPUState;\n";
    auto check = [&](const char* field, size_t off) {
        char b[160];
        std::snprintf(b, sizeof b, "_Static_assert(offsetof(CPUState, %s) == %zu, \"CPUState %s\");\n", field, off,
                      field);
        h += b;
    };
#define FENNREL_CHECK(f) check(#f, offsetof(CPUState, f))
    FENNREL_CHECK(pc);
    FENNREL_CHECK(hi);
    FENNREL_CHECK(cop0);
    FENNREL_CHECK(gte_data);
    FENNREL_CHECK(read_word);
    FENNREL_CHECK(write_word);
    FENNREL_CHECK(write_half);
    FENNREL_CHECK(write_byte);
    FENNREL_CHECK(muldiv_ready);
    FENNREL_CHECK(stall);
    FENNREL_CHECK(stall_reg);
    FENNREL_CHECK(prev_load_reg);
    FENNREL_CHECK(load_reg);
    FENNREL_CHECK(load_latency);
    FENNREL_CHECK(delay_reg);
    FENNREL_CHECK(delay_value);
    FENNREL_CHECK(delay_active);
#undef FENNREL_CHECK
    char b[2048];
    std::snprintf(
        b, sizeof b,
        "_Static_assert(sizeof(CPUState) == %zu, \"CPUState size\");\n"
        "#define FENNREL_SHARD_ABI %uu\n#define FENNREL_CODEGEN_HASH 0x%08Xu\n#define FENNREL_CODEGEN_VERSION %uu\n"
        "#define FENNREL_NATIVE_OPS_VERSION %uu\n#define OVERLAY_SLOT_CALL_BAIL %d\n"
        "typedef struct OverlayHostCallbacks {\n    void* slot[%u];\n} OverlayHostCallbacks;\n",
        sizeof(CPUState), OVERLAY_SHARD_ABI, OVERLAY_CODEGEN_HASH, OVERLAY_CODEGEN_VERSION, OVERLAY_NATIVE_OPS_VERSION,
        9, unsigned(OVERLAY_CALLBACK_SLOTS));
    h += b;
    h +=
        "typedef struct OverlayNativeOps {\n    uint32_t version;\n    uint32_t size;\n"
        "    int (*step)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next);\n"
        "    int (*edge)(CPUState* cpu, uint32_t target);\n"
        "    void (*call)(CPUState* cpu, uint32_t target, uint32_t return_address);\n"
        "    const uint32_t* special;\n    const bool* pgxp;\n    const uint32_t* cyc_batch;\n"
        "    uint64_t* cycle_count;\n    const uint64_t* next_service;\n    const uint32_t* in_service;\n"
        "    const uint64_t* fast_limit;\n    void (*service)(void);\n    void (*refresh)(void);\n"
        "    const uint32_t* icache_tv;\n    const int32_t* icache_active;\n"
        "    void (*icache_miss)(CPUState* cpu, uint32_t pc);\n    uint32_t* exec_pc_bitmap;\n"
        "    uint32_t* exec_page_bitmap;\n    uint8_t* const* ram;\n    const uint32_t* ram_mask;\n"
        "    uint32_t (*dma_read_penalty)(void);\n    const uint32_t* read_watch;\n    uint32_t* last_store_pc;\n"
        "    uint64_t* insns_run;\n"
        "    uint32_t (*load_word)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);\n"
        "    uint32_t (*load_half)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);\n"
        "    uint32_t (*load_byte)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);\n"
        "    void (*read_watch_note)(uint32_t address, uint32_t value);\n"
        "    const uint32_t* i_stat;\n    const uint32_t* i_mask;\n    const uint32_t* rfe_pending;\n"
        "    const int32_t* idle_skip;\n    const uint32_t* call_bail;\n"
        "    int (*slot_irq)(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken, uint32_t slot_word);\n"
        "    int (*slot_step)(CPUState* cpu, uint32_t slot_pc, uint32_t word, uint32_t target, int taken);\n"
        "    int (*ds_enter)(CPUState* cpu, uint32_t function);\n"
        "    void (*ds_exit)(CPUState* cpu, uint32_t function, int returned);\n"
        "    const uint32_t* store_block;\n    const uint32_t* text_lo;\n    const uint32_t* text_len;\n"
        "    const uint32_t* const* watch_pages;\n    PsxWriteFn bus_write_word;\n    PsxWriteFn bus_write_half;\n"
        "    PsxWriteFn bus_write_byte;\n    uint64_t* store_count;\n    const uint32_t* icache_tag_gen;\n"
        "    void (*io_load_done)(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,\n"
        "                         uint32_t value);\n"
        "} OverlayNativeOps;\n";
    std::snprintf(b, sizeof b, "_Static_assert(sizeof(OverlayNativeOps) == %zu, \"OverlayNativeOps size\");\n#endif\n",
                  sizeof(OverlayNativeOps));
    h += b;
    return h;
}

}  // namespace fennrel::mips2c
