/*
 * Turns a PS-X EXE image into a header and its program bytes, and refuses images whose addresses
 * or sizes do not fit main RAM. parse_file and parse_buffer each check the minimum size and then
 * share parse_image, which judges the header before it trusts any length taken from it, copies the
 * program and validates the result as a whole. The return value alone tells success from failure,
 * since `error` can hold text after a success. apply_static_analysis_bound is a separate step on a
 * parsed executable and may shorten it in place.
 */
#include "config/ps1_exe.h"

#include "core/checked_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace Fennrel {

namespace {

// Clears the three segment bits, so 0x00010000, 0x80010000 and 0xA0010000 all compare as
// 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;

// Used for messages about addresses that already passed psx_exe_is_main_ram, which is why whatever
// the first two tests leave can be called KSEG1.
const char* segment_name(uint32_t addr) {
    if (addr < 0x20000000) return "KUSEG";
    if (addr >= 0x80000000 && addr <= 0x9FFFFFFF) return "KSEG0";
    return "KSEG1";
}

// A file longer than its header declares still loads; say what is ignored.
void print_trailing_notice(uint64_t file_size, uint32_t t_size) {
    const uint64_t declared = uint64_t{kPsxExeHeaderSize} + t_size;
    const std::string line = fmt::format(
        "fennrel: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the "
        "header-declared program length and ignoring {} trailing bytes.\n",
        file_size, declared, t_size, file_size - declared);
    std::fputs(line.c_str(), stderr);
}

}  // namespace

bool psx_exe_is_main_ram(uint32_t addr) {
    // The top three bits select the segment: 0 is KUSEG, 4 is KSEG0 and 5 is KSEG1. The mask below
    // then needs bits 23 to 28 clear, so 0x807FFFFF passes and 0x80800000 does not.
    const uint32_t top = addr >> 29;
    if (top != 0 && top != 4 && top != 5) return false;
    return (addr & 0x1F800000) == 0;
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        // The magic field has no terminator of its own, so its length is bounded by the field
        // before it is printed.
        const std::string_view got(h.magic, strnlen(h.magic, sizeof h.magic));
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", got);
        return false;
    }
    if (!psx_exe_is_main_ram(h.t_addr)) {
        error = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            h.t_addr);
        return false;
    }
    if (h.t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.t_size > kPsxMainRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", h.t_size);
        return false;
    }
    // The size limit above keeps this sum from wrapping. A load at 0x80700000 may hold 0x100000
    // bytes, which ends exactly at the window's limit; 0x200000 bytes give 0x900000 and are
    // refused.
    if ((h.t_addr & 0x7FFFFF) + h.t_size > kPsxMainRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})",
                            h.t_addr, h.t_addr + h.t_size,
                            (h.t_addr & 0xE0000000u) + kPsxMainRamWindow);
        return false;
    }
    if (!psx_exe_is_main_ram(h.pc0)) {
        error = fmt::format(
            "Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", h.pc0);
        return false;
    }
    // An entry at 0xA0010000 with a load address of 0x80010000 is refused although both name the
    // same physical memory.
    if ((h.pc0 >> 29) != (h.t_addr >> 29)) {
        error = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different "
            "segments; an image has one link segment",
            h.pc0, segment_name(h.pc0), h.t_addr, segment_name(h.t_addr));
        return false;
    }
    const uint32_t end = h.t_addr + h.t_size;
    // This case fills `error` but does not fail. A success without the warning leaves `error` as
    // the caller passed it, so old text can remain there.
    if (!(h.t_addr <= h.pc0 && h.pc0 < end)) {
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This "
            "may indicate overlay-based loading.",
            h.pc0, h.t_addr, end);
    }
    return true;
}

bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    // The BSS check below indexes `data` by offsets taken from the header, so the two sizes must
    // agree first.
    if (data.size() != header.t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}",
                            header.t_size, data.size());
        return false;
    }
    // Without a BSS size its address means nothing and is not checked.
    if (header.b_size == 0) return true;
    // Physical addresses are compared, so a BSS given through another segment is still matched
    // against the program.
    const uint32_t b = header.b_addr & kPhysMask;
    const uint32_t t = header.t_addr & kPhysMask;
    const uint32_t e = (header.t_addr + header.t_size) & kPhysMask;
    if (b >= e) return true;
    const uint32_t b_end = header.b_addr + header.b_size;
    const uint32_t t_end = header.t_addr + header.t_size;
    if (b >= t) {
        // A BSS may start inside the program if all bytes from there to the program's end are
        // zero, so that clearing it loses nothing. With a load at 0x80010000, 0x2000 bytes and a
        // BSS at 0x80011000, the last 0x1000 bytes are tested.
        const bool zero = std::all_of(data.begin() + (b - t), data.end(),
                                      [](uint8_t v) { return v == 0; });
        if (zero) return true;
        error = fmt::format(
            "BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
            header.b_addr, b_end, header.t_addr, t_end);
        return false;
    }
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                        header.b_addr, b_end, header.t_addr, t_end);
    return false;
}

namespace {

// The one rule for a file and a buffer: `size` is the whole image's size (on
// disc for a file), `bytes` holds at least its first min(size, 2048 +
// 8 MiB) bytes. Nothing past the header and the largest program main RAM
// can hold is ever part of the program, so a file is read only that far and
// judged as a buffer of its full size would be.
std::optional<PS1Executable> parse_image(const uint8_t* bytes, uint64_t size, std::string& error) {
    PS1Executable exe;
    // Both callers have made sure of at least 2052 bytes, so the full header is there to copy.
    std::memcpy(&exe.header, bytes, kPsxExeHeaderSize);
    if (!PS1ExeParser::validate_header(exe.header, error)) return std::nullopt;
    const uint64_t declared = uint64_t{kPsxExeHeaderSize} + exe.header.t_size;
    if (size < declared) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            declared, exe.header.t_size, size);
        return std::nullopt;
    }
    if (size > declared) print_trailing_notice(size, exe.header.t_size);
    // The header check capped t_size at 8 MiB and the test above showed the image is long enough,
    // so this range stays inside `bytes`.
    exe.data.assign(bytes + kPsxExeHeaderSize, bytes + declared);
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, exe.header.t_size);
    // Repeats the header rules and adds the BSS check, which needs the program bytes in place.
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

}  // namespace

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path,
                                                      std::string& error) {
    // A folder, a FIFO or a device is named, never read: the open never
    // waits, and the file checked is the one opened.
    psx_file::Outcome kind;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(psx_file::fopen_regular(path.c_str(), 0, kind), &std::fclose);
    if (!in) {
        error = kind.refusal == psx_file::Refusal::missing
                    ? fmt::format("Failed to open file: {}", path.string())
                    : fmt::format("Failed to open file: {}: {}", path.string(), kind.reason());
        return std::nullopt;
    }
    const uint64_t size = kind.size;
    if (size < kPsxExeMinFileSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // At most 2048 + 8388608 = 8390656 bytes are read, while the full `size` still goes to
    // parse_image for its length check and notice.
    const uint64_t most = kPsxExeHeaderSize + kPsxMainRamWindow;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, most)));
    // A short read, for instance of a file that shrank after it was opened, is a failure and not a
    // shorter program.
    if (std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_image(bytes.data(), size, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes,
                                                        std::string& error) {
    if (bytes.size() < kPsxExeMinFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    return parse_image(bytes.data(), bytes.size(), error);
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t program_size) {
    if (std::memcmp(header.guard_magic, "PSXRGRD1", 8) != 0) return 0;
    const uint32_t count = header.guard_bytes;
    // Accepted counts are multiples of 4 from 4 to 4096, and four more bytes must fit as well: a
    // program of 4096 bytes allows at most 4092. A bad count gives the same 0 as a missing block.
    if (count < 1 || count > 4096 || count % 4 != 0) return 0;
    if (uint64_t{count} + 4 > program_size) return 0;
    return count;
}

// Success has three forms: `s` equals the program size, equals it rounded up to a page, or is a
// smaller multiple of 4096. Only the last changes `exe`, and all checks come before the change, so
// a refusal leaves it untouched.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t s, std::string& error) {
    PS1ExeHeader& h = exe.header;
    if (s == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (s % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", s);
        return false;
    }
    if (uint64_t{h.t_addr & kPhysMask} + s > kPsxMainRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", s);
        return false;
    }
    // Taking the smaller size means that a larger `s` cannot excuse an entry point beyond the real
    // program bytes.
    const uint64_t covered = uint64_t{h.t_addr} + std::min(s, h.t_size);
    if (h.pc0 < h.t_addr || h.pc0 >= covered) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", s, h.pc0);
        return false;
    }
    if (s > h.t_size) {
        // Rounds up to the next 4 KiB: a size of 0x1234 gives 0x2000. That value is accepted, but
        // the program is not padded to it.
        const uint64_t reservation = (uint64_t{h.t_size} + 4095) & ~uint64_t{4095};
        if (s == reservation) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
            "page-rounded reservation",
            s, h.t_size);
        return false;
    }
    if (s == h.t_size) return true;
    if (s % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", s);
        return false;
    }
    // resize would add zero bytes if the payload were shorter than `s`, so it must first match the
    // header.
    if (exe.data.size() != h.t_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                            exe.data.size(), h.t_size);
        return false;
    }
    // Header and data change together, because validate() requires their sizes to be equal.
    h.t_size = s;
    exe.data.resize(s);
    // The count was accepted against the longer program, so it is not carried over to the
    // shortened one.
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Fennrel
