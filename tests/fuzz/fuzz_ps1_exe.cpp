// PS-X EXE files, from a buffer and from a file, with the header checks,
// the analysis guard block and the configured text-size bound.
#include <cstring>
#include <string>

#include "config/exe_writer.h"
#include "config/ps1_exe.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

using namespace Fennrel;

FENNREL_FUZZ_TARGET(ps1_exe) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    // The size test keeps both the copy and the subtraction below in range; a file of exactly the
    // header size leaves 0 bytes after it.
    if (size >= kPsxExeHeaderSize) {
        PS1ExeHeader header;
        std::memcpy(&header, data, sizeof header);
        // The result is ignored on purpose of coverage: the guard decoder also gets headers that
        // fail validation.
        PS1ExeParser::validate_header(header, error);
        decode_analysis_guard_bytes(header, uint32_t(size - kPsxExeHeaderSize));
    }
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, error);
    const std::filesystem::path path = fennrel_fuzz::scratch() / "game.exe";
    fennrel_fuzz::write_file(path, data, size);
    std::optional<PS1Executable> from_file = PS1ExeParser::parse_file(path, error);
    if (exe.has_value() != from_file.has_value()) std::abort();  // the two ways in agree
    if (!exe) return 0;
    exe->validate(error);
    const uint32_t t_size = exe->header.t_size;
    // Bounds of zero, the exact size, the size rounded up to 4096, half of it, and a word from the
    // file. A t_size of 0x1234 gives 0x2000 and 0x91A; one above 0xFFFFF000 wraps to 0 when
    // rounded.
    for (uint32_t text_size : {0u, t_size, (t_size + 4095u) & ~4095u, t_size / 2, exe->header.stack_base_word}) {
        // A fresh copy for each bound, so that one call's changes do not reach the next.
        PS1Executable copy = *exe;
        apply_static_analysis_bound(copy, text_size, error);
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(ps1_exe) {
    using fennrel_test::ExeLayout;
    using fennrel_test::make_exe;
    ExeLayout plain;
    ExeLayout guarded;
    guarded.guard = true;
    guarded.guard_bytes = 0x400;
    ExeLayout bss;
    bss.b_addr = 0x80011000;
    bss.b_size = 0x2000;
    bss.word_38 = 0x801FFF00;
    ExeLayout trailing;
    trailing.extra_bytes = 100;
    ExeLayout kseg1;
    // The KSEG1 view of the same physical memory as 0x80010000.
    kseg1.pc0 = kseg1.t_addr = 0xA0010000;
    kseg1.t_size = 0x1000;
    return {
        {"plain.exe", make_exe(plain)},
        {"guarded.exe", make_exe(guarded)},
        {"bss.exe", make_exe(bss)},
        {"trailing.exe", make_exe(trailing)},
        {"kseg1.exe", make_exe(kseg1)},
    };
}
