// PS-X EXE files: the 2048-byte header and the program bytes the console
// copies into main RAM.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Fennrel {

static_assert(std::endian::native == std::endian::little,
              "PS-X EXE headers are read in place as little-endian words");

inline constexpr uint32_t kPsxExeHeaderSize = 2048;
inline constexpr uint32_t kPsxExeMinFileSize = kPsxExeHeaderSize + 4;
inline constexpr uint32_t kPsxMainRamWindow = 0x800000;

// The header bytes, kept whole, with the fields at their file offsets.
struct PS1ExeHeader {
    char magic[8];             // 0x000 "PS-X EXE"
    uint32_t zero[2];          // 0x008
    uint32_t pc0;              // 0x010 initial PC
    uint32_t gp0;              // 0x014 initial GP
    uint32_t t_addr;           // 0x018 load address of the program bytes
    uint32_t t_size;           // 0x01C number of program bytes
    uint32_t d_addr;           // 0x020
    uint32_t d_size;           // 0x024
    uint32_t b_addr;           // 0x028 start of the zero-filled BSS
    uint32_t b_size;           // 0x02C
    uint32_t s_addr;           // 0x030 stack address
    uint32_t s_size;           // 0x034
    uint32_t stack_base_word;  // 0x038 the game table's stack fall-back
    uint8_t rest[0x7A4];       // 0x03C
    char guard_magic[8];       // 0x7E0 "PSXRGRD1"
    uint32_t guard_bytes;      // 0x7E8
    uint8_t guard_rest[20];    // 0x7EC
};
static_assert(sizeof(PS1ExeHeader) == kPsxExeHeaderSize);
static_assert(offsetof(PS1ExeHeader, pc0) == 0x10);
static_assert(offsetof(PS1ExeHeader, t_addr) == 0x18);
static_assert(offsetof(PS1ExeHeader, t_size) == 0x1C);
static_assert(offsetof(PS1ExeHeader, b_addr) == 0x28);
static_assert(offsetof(PS1ExeHeader, b_size) == 0x2C);
static_assert(offsetof(PS1ExeHeader, s_addr) == 0x30);
static_assert(offsetof(PS1ExeHeader, stack_base_word) == 0x38);
static_assert(offsetof(PS1ExeHeader, guard_magic) == 0x7E0);
static_assert(offsetof(PS1ExeHeader, guard_bytes) == 0x7E8);

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> data;          // the t_size program bytes
    uint32_t analysis_guard_bytes = 0;  // accepted guard count, 0 when none

    // Header rules, then the program bytes against the header (size and BSS).
    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path,
                                                   std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes,
                                                     std::string& error);
    // True when the header may be used. A success can still leave a warning
    // (entry point outside the loaded range) in `error`.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// True when `addr` is in the 8 MiB main-RAM window of KUSEG, KSEG0 or KSEG1.
bool psx_exe_is_main_ram(uint32_t addr);

// Checks a configured text size against the executable and, where allowed,
// shortens the program to it.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

// The guard byte count of the "PSXRGRD1" block, or 0 when there is none or
// it does not fit a program of `program_size` bytes.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t program_size);

}  // namespace Fennrel
