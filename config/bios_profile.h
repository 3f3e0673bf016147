// BIOS profiles: a small TOML file describing one console BIOS image as an
// input to code generation. A profile describes an image, never a
// preference, so it has no [runtime] table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FennrelV4 {

// One BIOS dispatch vector.
struct BiosVectorTable {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// One ROM range copied to RAM.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;  // dispatch_key "ram" (true) or "rom"
    bool kernel_bless = false;
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 16;
    uint32_t resume = 0;  // 0 "jalr", 1 "fallthrough", 2 "none"
};

struct BiosProfile {
    std::filesystem::path config_path;   // absolute
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool image_redistributable = false;
    std::filesystem::path seeds_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // enables the boot skip
    uint32_t deliver_event_ret = 0;  // enables the kernel-call emulation tier
};

// Reads the profile at `path`. Throws std::runtime_error with one message, or
// the TOML library's type, key or file-open error; nothing partial escapes.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace FennrelV4
