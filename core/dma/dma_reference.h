// Reference DMA timing (input-route comparison runs): the controller's view
// of it. Not for other subsystems; they use the entry points in dma.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fennrel_dma {

enum : int { kRowOtc = 0, kRowUpload, kRowLl, kRowCd, kRowSpu, kRowMdecIn, kRowMdecOut, kRefRows };
// Model flags: bits 0-1 the GPU model (1 vram-upload, 2 bounded-linked-list,
// 3 bounded-quad), then CD-ROM, ordering table, SPU timing, GPU timing.
enum : uint32_t { kFlagCd = 1u << 2, kFlagOtc = 1u << 3, kFlagSpu = 1u << 4, kFlagGpuTiming = 1u << 5 };
constexpr size_t kRefRowBytes = 40;
constexpr size_t kRefWireBytes = 296;
constexpr size_t kMdecTailBytes = 56;
constexpr size_t kFullTailBytes = 308;

void ref_select();  // reads the switches, refusing bad sets (status 2)
void ref_reset();
void ref_force_for_tests(uint32_t flags, bool mdec);
bool ref_any();
bool ref_rows_running();
bool ref_mdec_model();
uint32_t ref_flags();

// A start of channel `ch`: false when the channel has no reference row
// (the native path runs it).
bool ref_start(int ch);
// Register writes: rows brought up to now first, halts evaluated after.
void ref_before_write();
void ref_after_write();
// A CHCR write; false when it is a start the caller must run.
bool ref_write_chcr(int ch, uint32_t value, uint32_t mask);
void ref_service(uint64_t now);
uint32_t ref_cycles_to_edge();
uint32_t ref_cycles_to_irq(uint32_t channels);
uint32_t ref_active_mask();
bool ref_cpu_halted();
uint32_t ref_read_wait();
void ref_publish_wait();
void ref_serve_exact(uint64_t cycle);
void ref_live(int* upload, int* ll, int* spu);

void ref_wire_write(uint8_t* out);
bool ref_wire_check(const uint8_t* in, size_t size, bool apply);
void ref_mdec_tail_write(uint8_t* out);
bool ref_mdec_tail_check(const uint8_t* in, bool apply);
void ref_full_tail_write(uint8_t* out);
bool ref_full_tail_check(const uint8_t* in, bool apply);
bool ref_perturb(const char* name);

}  // namespace fennrel_dma
