// What a plugin may do to the emulated machine: guest memory, the mod
// arenas, commands and counters for the debug server, widescreen and
// display queries, guest calls (charged or with guest time frozen), bulk
// RAM writes, SPU uploads and voices, a VRAM image upload and the HD
// texture-pack switches. Everything that changes guest state refuses inside
// a host-output scope (own-view mode of an online match).
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/bios/bios_backend.h"
#include "core/clock/clock_scale.h"
#include "core/diag/fntrace.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "media/spu/spu.h"
#include "mods/mod_runtime.h"
#include "core/checked_range.h"
#include "mods/plugin_api/hook_context.h"
#include "replace/gpu_hd_textures.h"

namespace {

bool in_scope() { return psx_mod_host_output_scope() != 0; }

// Writes are dropped inside a host-output scope, and in own-view mode for a
// running callback of a host-output plugin.
bool write_blocked() {
    if (!FennrelV4::mod_own_view_mode()) return false;
    if (in_scope()) return true;
    const FennrelV4::ModPlanPlugin* p = FennrelV4::mod_current_plugin();
    return p && p->netplay_host_output;
}

uint32_t peek(uint32_t address) {
    uint32_t w = 0;
    return psx_peek_word(address & ~3u, &w) ? w : 0u;
}

// Whether [physical, physical + length) lies inside the active RAM.
bool in_ram(uint32_t address, uint32_t length) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    return phys < g_psx_ram_size && psx_range::fits(phys, length, 0, g_psx_ram_size);
}

struct CommandSlot {
    char name[64];
    PSXModCommandFn fn;
};
std::mutex s_command_mutex;
CommandSlot s_commands[16];
int s_command_count = 0;

struct CounterSlot {
    const char* name;
    uint64_t value;
    uint64_t last_vblank;
};
CounterSlot s_counters[128];
uint32_t s_counter_count = 0;
uint64_t s_counter_overflow = 0;

struct SavedRegs {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

uint32_t guest_call(CPUState* cpu, uint32_t function, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3) {
    SavedRegs saved;
    std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
    saved.pc = cpu->pc;
    saved.hi = cpu->hi;
    saved.lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = ret;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, ret);
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
    cpu->pc = saved.pc;
    cpu->hi = saved.hi;
    cpu->lo = saved.lo;
    psx_snapshot_host_call_end();
    return v0;
}

}  // namespace

extern "C" {

// ---- Guest memory ----

uint32_t psx_mod_read_byte(uint32_t address) {
    if (in_scope()) return (peek(address) >> (8 * (address & 3u))) & 0xFFu;
    return psx_read_byte(address);
}
uint32_t psx_mod_read_half(uint32_t address) {
    if (in_scope()) return (peek(address) >> ((address & 2u) ? 16 : 0)) & 0xFFFFu;
    return psx_read_half(address);
}
uint32_t psx_mod_read_word(uint32_t address) {
    if (in_scope()) return peek(address);
    return psx_read_word(address);
}
void psx_mod_write_byte(uint32_t address, uint32_t value) {
    if (!write_blocked()) psx_host_write_byte(address, value);
}
void psx_mod_write_half(uint32_t address, uint32_t value) {
    if (!write_blocked()) psx_host_write_half(address, value);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!write_blocked()) psx_host_write_word(address, value);
}
void psx_mod_write_code_word(uint32_t address, uint32_t word) {
    if (write_blocked()) return;
    psx_host_write_word(address, word);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
    return in_scope() ? 0 : psx_mod_memory_alloc(length, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
    return in_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t sector) {
    if (in_scope()) return 0;
    return dma_host_cdrom_write(address, data, length, sector);
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
    if (in_scope() || (!data && length) || address >= 0xC0000000u || !in_ram(address, length)) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t left = length;
    while (left && (address & 3u)) {
        psx_host_write_byte(address++, *p++);
        --left;
    }
    while (left >= 4) {
        const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        psx_host_write_word(address, w);
        address += 4;
        p += 4;
        left -= 4;
    }
    while (left) {
        psx_host_write_byte(address++, *p++);
        --left;
    }
    return 1;
}

// ---- Commands and counters ----

int psx_mod_register_command(const char* name, PSXModCommandFn fn) {
    if (!name || !*name || std::strlen(name) > 63 || !fn) return 0;
    std::lock_guard<std::mutex> lock(s_command_mutex);
    for (int i = 0; i < s_command_count; ++i) {
        if (std::strcmp(s_commands[i].name, name) == 0) {
            s_commands[i].fn = fn;
            return 1;
        }
    }
    if (s_command_count >= 16) return 0;
    std::snprintf(s_commands[s_command_count].name, sizeof s_commands[0].name, "%s", name);
    s_commands[s_command_count].fn = fn;
    ++s_command_count;
    return 1;
}

int psx_mod_run_command(const char* name, const char* argument, char* output, int capacity) {
    if (!output || capacity <= 0) return -1;
    PSXModCommandFn fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_command_mutex);
        if (s_command_count == 0 || !name) {
            output[0] = '\0';
            return -1;
        }
        for (int i = 0; i < s_command_count; ++i)
            if (std::strcmp(s_commands[i].name, name) == 0) fn = s_commands[i].fn;
    }
    output[0] = '\0';
    if (!fn) return -1;
    const int result = fn(argument ? argument : "", output, capacity);
    output[capacity - 1] = '\0';
    return result;
}

int psx_mod_command_registered(const char* name) {
    if (!name) return 0;
    std::lock_guard<std::mutex> lock(s_command_mutex);
    for (int i = 0; i < s_command_count; ++i)
        if (std::strcmp(s_commands[i].name, name) == 0) return 1;
    return 0;
}

void psx_mod_counter_add(const char* name, uint32_t delta) {
    if (!name || !*name) return;
    for (uint32_t i = 0; i < s_counter_count; ++i) {
        CounterSlot& c = s_counters[i];
        if (c.name == name || std::strcmp(c.name, name) == 0) {
            c.value += delta;
            c.last_vblank = mod_runtime_vblank_count();
            return;
        }
    }
    if (s_counter_count < 128) {
        s_counters[s_counter_count++] = {name, delta, mod_runtime_vblank_count()};
    } else {
        s_counter_overflow += delta;
    }
}

uint32_t psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* last_vblanks, uint32_t max,
                                   uint64_t* overflow) {
    const uint32_t n = s_counter_count < max ? s_counter_count : max;
    for (uint32_t i = 0; i < n; ++i) {
        if (names) names[i] = s_counters[i].name;
        if (values) values[i] = s_counters[i].value;
        if (last_vblanks) last_vblanks[i] = s_counters[i].last_vblank;
    }
    if (overflow) *overflow = s_counter_overflow;
    return s_counter_count;
}

// ---- Widescreen and display ----

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int enable, int anchor) { gpu_ws_set_manual_view_anchor(enable, anchor); }
void psx_mod_tag_hud_primitive(uint32_t packet, int role) { gpu_ws_tag_hud_primitive(packet, role); }
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int anchor) {
    gpu_ws_tag_hud_prim_projected(packet, anchor);
}
void psx_mod_tag_world_primitive(uint32_t packet, int world) { gpu_ws_tag_world_primitive(packet, world); }
void psx_mod_set_gte_sxy_tracking(int enabled) { gpu_ws_set_gte_sxy_tracking(enabled); }
int psx_mod_gte_sxy_recent(int x, int y) { return gpu_ws_gte_sxy_recent(x, y); }
void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float strength) {
    gpu_ws_tag_radial_screen_mask_quad(packet, strength);
}
void psx_mod_tag_feedback_rect(uint32_t packet) { gpu_ws_tag_feedback_rect(packet); }
void psx_mod_set_adaptive_backdrop_preload(int enabled) { gpu_ws_set_adaptive_backdrop_preload(enabled); }
uint32_t psx_mod_display_width(void) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return static_cast<uint32_t>(d.width);
}
uint32_t psx_mod_display_height(void) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return static_cast<uint32_t>(d.height);
}

// ---- Guest calls ----

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (!cpu || in_scope()) return 0;
    return guest_call(cpu, function, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget,
                                              int* released, uint64_t* counted) {
    if (released) *released = 0;
    if (counted) *counted = 0;
    if (!cpu || in_scope()) return 0;
    // The CPU's own timing state: where the multiply unit and the GTE come
    // free, the load interlocks and the pending delayed load.
    const uint64_t muldiv = cpu->muldiv_ready, gte = cpu->gte_ready;
    uint8_t stall[sizeof cpu->stall];
    std::memcpy(stall, cpu->stall, sizeof stall);
    const uint8_t stall_reg = cpu->stall_reg, prev_load = cpu->prev_load_reg, load_reg = cpu->load_reg;
    const uint32_t latency = cpu->load_latency, dreg = cpu->delay_reg, dval = cpu->delay_value,
                   dactive = cpu->delay_active;
    PsxCycleSave save{};
    const int started = psx_cycle_uncharged_begin(&save, budget);
    const uint32_t v0 = guest_call(cpu, function, return_address, a0, a1, a2, a3);
    if (started) {
        if (counted) *counted = psx_cycle_uncharged_counted();
        if (psx_cycle_uncharged_end(&save)) {
            cpu->muldiv_ready = muldiv;
            cpu->gte_ready = gte;
            std::memcpy(cpu->stall, stall, sizeof stall);
            cpu->stall_reg = stall_reg;
            cpu->prev_load_reg = prev_load;
            cpu->load_reg = load_reg;
            cpu->load_latency = latency;
            cpu->delay_reg = dreg;
            cpu->delay_value = dval;
            cpu->delay_active = dactive;
        } else if (released) {
            *released = 1;
        }
    }
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* released) {
    return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, budget, released,
                                                nullptr);
}

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

// ---- Sound and video ----

int psx_mod_spu_sample_bank(uint32_t index, const void* data, uint32_t length) {
    return in_scope() ? 0 : spu_register_sample_bank(static_cast<int>(index), data, length);
}
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank) {
    return in_scope() ? 0 : spu_bind_next_voice_bank(static_cast<int>(voice), static_cast<int>(bank));
}
int psx_mod_spu_private_voice_play(uint32_t slot, uint32_t bank, const void* parameters, uint32_t flags) {
    if (in_scope()) return 0;
    return spu_private_voice_play(static_cast<int>(slot), static_cast<int>(bank),
                                  static_cast<const SpuPrivateVoiceParams*>(parameters), static_cast<int>(flags));
}
void psx_mod_spu_private_voice_stop(uint32_t mask) {
    if (!in_scope()) spu_private_voice_stop(mask);
}
int psx_mod_spu_private_voice_volume(uint32_t slot, int32_t left, int32_t right) {
    if (in_scope()) return 0;
    return spu_private_voice_volume(static_cast<int>(slot), static_cast<int16_t>(left), static_cast<int16_t>(right));
}
uint32_t psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }
uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t ram_address, uint32_t length, int stop_transfer) {
    if (in_scope() || (spu_address & 7u) || spu_address > 0x7FFFFu || (ram_address & 3u) ||
        ram_address >= 0xC0000000u || (length & 3u) || length > 0x80000u || !in_ram(ram_address, length))
        return 0;
    spu_write(0x1F801DA6u, spu_address / 8);
    const uint32_t control = spu_ctrl_read();
    spu_write(0x1F801DAAu, (control & 0xFFCFu) | 0x20u);
    for (uint32_t off = 0; off < length; off += 4) spu_dma_write(psx_mod_read_word(ram_address + off));
    if (stop_transfer) spu_write(0x1F801DAAu, spu_ctrl_read() & 0xFFCFu);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t ram_address) {
    if (in_scope() || (ram_address & 3u) || x >= 1024 || width == 0 || width > 1024 || y >= 512 || height == 0 ||
        height > 512 || ram_address >= 0xC0000000u)
        return 0;
    const uint32_t words = (width * height + 1) / 2;
    if (!in_ram(ram_address, words * 4)) return 0;
    gpu_set_gp0_source(psx_gpu_packet_key(ram_address));
    gpu_write_gp1(0x04000000u);
    gpu_write_gp0(0x01000000u);
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(x | (y << 16));
    gpu_write_gp0(width + (height << 16));
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t at = ram_address + 4 * i;
        gpu_set_gp0_source(psx_gpu_packet_key(at));
        gpu_write_gp0(psx_mod_read_word(at));
    }
    if (width * height > 30) gpu_write_gp1(0x04000002u);
    return 1;
}

// ---- HD texture packs ----

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping) {
    char folder[4096];
    if (!psx_mod_current_resource_path(resource, folder, sizeof folder)) {
        const std::string long_path = FennrelV4::mod_current_resource_path_too_long(resource, sizeof folder);
        if (long_path.empty())
            std::fprintf(stderr, "fennrel: HD textures require a selected pack folder\n");
        else
            std::fprintf(stderr, "fennrel: HD textures: pack folder path %s is too long (at most %zu bytes)\n",
                         long_path.c_str(), sizeof folder - 1);
        return 0;
    }
    char error[512] = {0};
    if (!gpu_hd_textures_configure(folder, replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "fennrel: HD textures: %s\n", error);
        return 0;
    }
    std::printf("fennrel: HD textures: %s (replacements %s, dumping %s)\n", folder, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int enabled) {
    GpuHdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    if (!d.root || !*d.root) return 0;
    gpu_hd_textures_set_dump_enabled(enabled);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char error[512] = {0};
    if (!gpu_hd_textures_reload(error, sizeof error)) {
        std::fprintf(stderr, "fennrel: HD textures: %s\n", error);
        return 0;
    }
    return 1;
}

}  // extern "C"
