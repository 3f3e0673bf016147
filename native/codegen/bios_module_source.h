// The C source of a BIOS backend module: our generator's functions for the
// code reachable from a boot ROM's entries, plus the module's exports (ABI
// tag, code-generator hash, init, backend record) and a backend whose
// dispatch runs native functions where it has them and hands everything
// else to the host's interpreted backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native/mips2c/mips2c.h"

namespace fennrel::codegen {

struct BiosModuleIdentity {
    std::string stem;         // "SCPH1001", "OpenBIOS" ...
    uint32_t size = 0;
    uint32_t crc32 = 0;
    uint32_t wordsum = 0;
    std::string sha256;       // hexadecimal
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
    bool bundled = false;     // the image that ships inside the program
};

// The boot ROM as our generator's image: its bytes at the ROM's address,
// its code run from the uncached segment (0xBFC00000) as the reset path
// runs it, so native code pays the same fetch cost per word.
mips2c::Image bios_rom_image(const std::vector<uint8_t>& rom);
// Entries worth compiling: the reset vector, the boot exception vector and
// (for our open boot ROM) the shell entry its anchor record names.
std::vector<uint32_t> bios_rom_entries(const std::vector<uint8_t>& rom);
// Further entries: code addresses the ROM holds as constants (kernel call
// handlers, exception handlers, function pointers), each kept only when its
// whole function decodes inside the ROM; `rejected` (may be null) gets the
// number of constants that did not.
std::vector<uint32_t> bios_rom_constant_entries(const mips2c::Image& rom, size_t* rejected);
// The identity the module's image descriptor carries.
BiosModuleIdentity bios_rom_identity(const std::vector<uint8_t>& rom, const std::string& stem);
// The module's whole C source; with `parts` above 1 it can also be
// compiled as that many units linked together (see mips2c::shard_source).
std::string bios_module_source(const mips2c::Image& rom, const std::vector<mips2c::Function>& functions,
                               const BiosModuleIdentity& identity, unsigned parts = 1);

}  // namespace fennrel::codegen
