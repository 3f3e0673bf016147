// psxexe: packs guest programs for the console.
//
//   psxexe exe <program.elf> <out.exe> [--stack ADDR] [--stack-size N]
//       Wraps a statically linked MIPS ELF into a PS-X EXE: a 2048-byte header
//       followed by the ELF's loadable segments as one contiguous image,
//       padded to a multiple of 2048 bytes.
//   psxexe rom <rom.elf> <payload.exe> <out.rom>
//       Builds a 524,288-byte boot ROM: the ROM code (linked at 0xBFC00000) at
//       offset 0 and the payload PS-X EXE, header included, at 0x10000.
//   psxexe embed <file> <out.cpp> <symbol>
//       Writes a C++ source that defines the file's bytes as
//       extern "C" const unsigned char <symbol>[] and
//       extern "C" const unsigned int <symbol>_size, and their identity:
//       <symbol>_crc32, <symbol>_wordsum (the wrapping sum of the
//       little-endian words) and <symbol>_sha256 (hexadecimal text).
//   psxexe disc <program.exe> <out.cue> [--volume ID] [--serial ABCD_123.45] [--file NAME=PATH]...
//       Writes a bootable disc image of the program: <out.cue> and beside it
//       the .bin of the same name, one MODE2/2352 data track holding an
//       ISO9660 volume with SYSTEM.CNF ("BOOT = cdrom:\PSX.EXE;1") and the
//       program as PSX.EXE, or under the serial-style name given, which the
//       boot line then names (the disc's boot serial), and each --file's
//       bytes as NAME ("NAME.EXT" or "DIR/NAME.EXT", upper case, each name
//       once). The volume ID is 1 to 32 of A-Z, 0-9 and _.
//
// Errors print one line "psxexe: ..." to standard error and exit with status 1
// (status 2 for a bad command line). A failed run leaves no output file of
// its own: each output is written whole to a temporary file beside it and
// renamed into place, so a failure or a kill midway leaves an earlier output
// as it was, never a cut one under its name (a disc's sheet and track go
// into place together: a failure of either leaves the earlier pair). An
// output that is one of the
// run's inputs (by any name or link) is refused before anything is written.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/checked_file.h"
#include "core/checksums.h"
#include "core/fd_io.h"
#include "core/file_replace.h"
#include "media/iso_builder.h"

namespace {

constexpr uint32_t kExeHeaderSize = 0x800;
constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kRomBase = 0xBFC00000;
constexpr uint32_t kRomPayloadOffset = 0x10000;
constexpr uint32_t kRamWindow = 0x800000;

using Bytes = std::vector<uint8_t>;

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

uint32_t rd32(const Bytes& b, uint64_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
uint16_t rd16(const Bytes& b, uint64_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
void wr32(Bytes& b, uint64_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// The most of any input (a CD holds about 700 MB; the builder keeps the
// image in memory).
constexpr uint64_t kInputMost = 512u << 20;

// A regular file whole, at most `most` bytes: the open never waits on a
// FIFO, and a folder or a device is refused with its reason.
Bytes read_file(const std::string& path, uint64_t most = kInputMost) {
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path, most, text);
    if (!got.ok()) fail(path + ": cannot open: " + got.reason());
    return Bytes(text.begin(), text.end());
}

// An output never takes the place of an input of the same run: the input
// would be lost (read whole already, but gone once the output is renamed
// over it). The same file by another name, a hard link or a symbolic link
// counts; an output that does not exist yet is none of them.
void refuse_input_as_output(const std::string& out, const std::vector<std::string>& inputs) {
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (std::filesystem::equivalent(out, in, ec) && !ec)
            fail(out + ": cannot write: it is the input " + in);
    }
}

void write_file(const std::string& path, const void* data, size_t size) {
    // Never opened over a folder, a FIFO or a device.
    if (psx_file::Outcome kind; !psx_file::replaceable(path, 0, kind))
        fail(path + ": cannot write: " + kind.reason());
    // Whole to a temporary file in the output's folder, then renamed over
    // it (a symbolic link there is replaced itself, not written through).
    if (const int err = psx_replace_file(path.c_str(), data, size))
        fail(path + ": cannot write: " + std::strerror(err));
}

// The bytes whole in a new temporary file beside `path` (its name with a
// dot, the process id and ".tmp" appended), synced; the temporary name, or
// a failure naming `path` and the reason with nothing left behind.
std::string stage_file(const std::string& path, const void* data, size_t size) {
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(tmp.c_str(), kFlags, 0644);
    // A leftover of an earlier run with the same process id goes.
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) fd = ::open(tmp.c_str(), kFlags, 0644);
    if (fd < 0) fail(path + ": cannot write: " + std::strerror(errno));
    int err = psx_write_all(fd, data, size);
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        fail(path + ": cannot write: " + std::strerror(err));
    }
    return tmp;
}

// A disc's two outputs as one: the sheet and the track are both written
// whole to temporary files first, and only then renamed into place, the
// track first. A failure on the way removes what this run made and leaves
// the files that were there before as they were, so an earlier disc of the
// same name still opens; the failure names the file and the reason. (The
// sheet names only the track's file name, so when the last rename fails an
// older sheet in its place reads the new track; a new track that no sheet
// names then is taken away.)
void write_disc_pair(const std::string& bin, const Bytes& raw, const std::string& cue, const std::string& sheet) {
    const std::string cue_tmp = stage_file(cue, sheet.data(), sheet.size());
    std::string bin_tmp;
    try {
        bin_tmp = stage_file(bin, raw.data(), raw.size());
    } catch (const Failure&) {
        ::unlink(cue_tmp.c_str());
        throw;
    }
    if (::rename(bin_tmp.c_str(), bin.c_str()) != 0) {
        const int err = errno;
        ::unlink(bin_tmp.c_str());
        ::unlink(cue_tmp.c_str());
        fail(bin + ": cannot write: " + std::strerror(err));
    }
    if (::rename(cue_tmp.c_str(), cue.c_str()) != 0) {
        const int err = errno;
        ::unlink(cue_tmp.c_str());
        if (struct stat st {}; ::lstat(cue.c_str(), &st) != 0) ::unlink(bin.c_str());
        fail(cue + ": cannot write: " + std::strerror(err));
    }
    // The renames last past a power cut once the folder is synced.
    const size_t slash = cue.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : cue.substr(0, slash);
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// --- ELF32 little-endian MIPS executables --------------------------------

struct Segment {
    uint32_t vaddr, memsz, filesz, offset;
};

struct Elf {
    uint32_t entry = 0;
    std::vector<Segment> segments;  // PT_LOAD with a non-zero memory size
    std::optional<uint32_t> gp;     // value of the symbol _gp, if present
};

Elf parse_elf(const Bytes& f, const std::string& path) {
    if (f.size() < 52 || std::memcmp(f.data(), "\x7F" "ELF", 4) != 0)
        fail(path + ": not an ELF file");
    if (f[4] != 1) fail(path + ": not a 32-bit ELF file");
    if (f[5] != 1) fail(path + ": not a little-endian ELF file");
    if (rd16(f, 16) != 2) fail(path + ": not an executable ELF file (link it statically)");
    if (rd16(f, 18) != 8) fail(path + ": not a MIPS ELF file");

    Elf elf;
    elf.entry = rd32(f, 24);
    const uint64_t phoff = rd32(f, 28), shoff = rd32(f, 32);
    const uint16_t phentsize = rd16(f, 42), phnum = rd16(f, 44);
    const uint16_t shentsize = rd16(f, 46), shnum = rd16(f, 48);

    if (phnum != 0 && (phentsize < 32 || phoff + uint64_t(phentsize) * phnum > f.size()))
        fail(path + ": program header table lies outside the file");
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (rd32(f, ph) != 1 /* PT_LOAD */) continue;
        Segment s{rd32(f, ph + 8), rd32(f, ph + 20), rd32(f, ph + 16), rd32(f, ph + 4)};
        if (s.memsz == 0) continue;
        if (s.filesz > s.memsz)
            fail(path + ": segment at " + hex32(s.vaddr) + " has more file bytes than memory");
        if (uint64_t(s.offset) + s.filesz > f.size())
            fail(path + ": segment at " + hex32(s.vaddr) + " lies outside the file");
        if (uint64_t(s.vaddr) + s.memsz > 0x100000000ull)
            fail(path + ": segment at " + hex32(s.vaddr) + " wraps the address space");
        elf.segments.push_back(s);
    }

    // The symbol table is optional (a stripped program simply has no _gp).
    if (shnum != 0 && shentsize >= 40 && shoff + uint64_t(shentsize) * shnum <= f.size()) {
        for (uint16_t i = 0; i < shnum && !elf.gp; ++i) {
            const uint64_t sh = shoff + uint64_t(i) * shentsize;
            if (rd32(f, sh + 4) != 2 /* SHT_SYMTAB */) continue;
            const uint64_t off = rd32(f, sh + 16), size = rd32(f, sh + 20);
            const uint32_t link = rd32(f, sh + 24);
            if (link >= shnum || off + size > f.size()) continue;
            const uint64_t strsh = shoff + uint64_t(link) * shentsize;
            const uint64_t stroff = rd32(f, strsh + 16), strsize = rd32(f, strsh + 20);
            if (stroff + strsize > f.size()) continue;
            for (uint64_t sym = off; sym + 16 <= off + size; sym += 16) {
                const uint32_t name = rd32(f, sym);
                if (uint64_t(name) + 4 > strsize) continue;
                if (std::memcmp(&f[stroff + name], "_gp", 4) == 0) {
                    elf.gp = rd32(f, sym + 4);
                    break;
                }
            }
        }
    }
    return elf;
}

// The loadable segments as one image starting at the lowest address.
struct Image {
    uint32_t base = 0;
    Bytes bytes;          // file contents, gaps zero-filled
    uint32_t mem_end = 0;  // end of the highest segment in memory (BSS included)
};

Image flatten(const Elf& elf, const Bytes& f, const std::string& path) {
    bool any = false;
    uint64_t lo = UINT64_MAX, file_end = 0, mem_end = 0;
    for (const Segment& s : elf.segments) {
        lo = std::min<uint64_t>(lo, s.vaddr);
        mem_end = std::max<uint64_t>(mem_end, uint64_t(s.vaddr) + s.memsz);
        if (s.filesz != 0) {
            any = true;
            file_end = std::max<uint64_t>(file_end, uint64_t(s.vaddr) + s.filesz);
        }
    }
    if (!any) fail(path + ": no loadable segment with contents");
    for (size_t i = 0; i < elf.segments.size(); ++i)
        for (size_t j = i + 1; j < elf.segments.size(); ++j) {
            const Segment &a = elf.segments[i], &b = elf.segments[j];
            if (uint64_t(a.vaddr) < uint64_t(b.vaddr) + b.memsz &&
                uint64_t(b.vaddr) < uint64_t(a.vaddr) + a.memsz)
                fail(path + ": loadable segments at " + hex32(a.vaddr) + " and " +
                     hex32(b.vaddr) + " overlap");
        }
    if (mem_end - lo > kRamWindow)
        fail(path + ": loadable segments span more than 8 MiB");

    Image img;
    img.base = uint32_t(lo);
    img.mem_end = uint32_t(mem_end);
    img.bytes.assign(size_t(file_end - lo), 0);
    for (const Segment& s : elf.segments) {
        const uint64_t end = uint64_t(s.vaddr) + s.filesz;
        if (s.filesz == 0) continue;
        // Memory between a segment's file bytes and the next segment's is BSS
        // of the former and must read as zero: the image is zero-filled.
        std::memcpy(&img.bytes[s.vaddr - lo], &f[s.offset], size_t(end - s.vaddr));
    }
    return img;
}

bool in_main_ram(uint32_t a) {
    const uint32_t seg = a >> 29;
    return (seg == 0 || seg == 4 || seg == 5) && (a & 0x1F800000) == 0;
}

// --- modes ----------------------------------------------------------------

uint32_t parse_number(const std::string& opt, const char* text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull)
        fail("bad value for " + opt + ": '" + text + "'");
    return uint32_t(v);
}

// The command line's fault named on a line of its own before the usage
// text (status 2): an option the mode does not take, or one without its value.
int bad_argument(const std::string& opt, bool last) {
    if (last && opt.rfind("--", 0) == 0) std::fprintf(stderr, "psxexe: %s needs a value\n", opt.c_str());
    else std::fprintf(stderr, "psxexe: unknown argument %s\n", opt.c_str());
    return -1;
}

int mode_exe(int argc, char** argv) {
    if (argc < 4) return -1;
    const std::string in = argv[2], out = argv[3];
    uint32_t stack = 0, stack_size = 0;
    bool have_stack = false, have_stack_size = false;
    for (int i = 4; i < argc; ++i) {
        const std::string opt = argv[i];
        if ((opt == "--stack" || opt == "--stack-size") && i + 1 < argc) {
            // Given twice, one value would be dropped unseen.
            bool& given = opt == "--stack" ? have_stack : have_stack_size;
            if (given) fail(opt + " given twice");
            given = true;
            (opt == "--stack" ? stack : stack_size) = parse_number(opt, argv[++i]);
        } else {
            return bad_argument(opt, i + 1 >= argc);
        }
    }
    refuse_input_as_output(out, {in});

    const Bytes f = read_file(in);
    const Elf elf = parse_elf(f, in);
    const Image img = flatten(elf, f, in);

    const uint32_t text_end = img.base + uint32_t(img.bytes.size());
    if (!in_main_ram(img.base) || (img.base & 0x7FFFFF) + (img.mem_end - img.base) > kRamWindow)
        fail(in + ": program at " + hex32(img.base) + "-" + hex32(img.mem_end) +
             " does not lie in main RAM");
    if (img.base % 4 != 0) fail(in + ": load address " + hex32(img.base) + " is not word-aligned");
    if (elf.entry < img.base || elf.entry >= text_end || elf.entry % 4 != 0)
        fail(in + ": entry point " + hex32(elf.entry) + " is outside the program's code " +
             hex32(img.base) + "-" + hex32(text_end));

    const uint32_t text_size = (uint32_t(img.bytes.size()) + kExeHeaderSize - 1) & ~(kExeHeaderSize - 1);
    Bytes exe(kExeHeaderSize + text_size, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    wr32(exe, 0x10, elf.entry);
    wr32(exe, 0x14, elf.gp.value_or(0));
    wr32(exe, 0x18, img.base);
    wr32(exe, 0x1C, text_size);
    if (img.mem_end > text_end) {
        wr32(exe, 0x28, text_end);
        wr32(exe, 0x2C, img.mem_end - text_end);
    }
    wr32(exe, 0x30, stack);
    wr32(exe, 0x34, stack_size);
    std::memcpy(&exe[kExeHeaderSize], img.bytes.data(), img.bytes.size());
    write_file(out, exe.data(), exe.size());
    return 0;
}

int mode_rom(int argc, char** argv) {
    if (argc != 5) return -1;
    const std::string rom_elf = argv[2], payload = argv[3], out = argv[4];
    refuse_input_as_output(out, {rom_elf, payload});

    const Bytes f = read_file(rom_elf);
    const Elf elf = parse_elf(f, rom_elf);
    const Image img = flatten(elf, f, rom_elf);
    if (elf.entry != kRomBase)
        fail(rom_elf + ": entry point " + hex32(elf.entry) + " is not the reset address 0xBFC00000");
    if (img.base != kRomBase)
        fail(rom_elf + ": ROM code starts at " + hex32(img.base) + ", not at 0xBFC00000");
    if (img.mem_end - kRomBase > kRomPayloadOffset)
        fail(rom_elf + ": ROM code is " + std::to_string(img.mem_end - kRomBase) +
             " bytes; at most 65536 fit before the payload");

    const Bytes exe = read_file(payload);
    if (exe.size() < kExeHeaderSize + 4 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0)
        fail(payload + ": not a PS-X EXE file");
    const uint32_t t_size = rd32(exe, 0x1C);
    if (t_size == 0 || exe.size() < uint64_t(kExeHeaderSize) + t_size)
        fail(payload + ": PS-X EXE declares " + std::to_string(t_size) + " program bytes, file holds " +
             std::to_string(exe.size() - kExeHeaderSize));
    if (uint64_t(kExeHeaderSize) + t_size > kRomSize - kRomPayloadOffset)
        fail(payload + ": PS-X EXE of " + std::to_string(kExeHeaderSize + uint64_t(t_size)) +
             " bytes does not fit the boot ROM (at most " +
             std::to_string(kRomSize - kRomPayloadOffset) + ")");

    Bytes rom(kRomSize, 0);
    std::memcpy(rom.data(), img.bytes.data(), img.bytes.size());
    std::memcpy(&rom[kRomPayloadOffset], exe.data(), kExeHeaderSize + size_t(t_size));
    write_file(out, rom.data(), rom.size());
    return 0;
}

int mode_embed(int argc, char** argv) {
    if (argc != 5) return -1;
    const std::string in = argv[2], out = argv[3], sym = argv[4];
    if (sym.empty() || !(std::isalpha(uint8_t(sym[0])) || sym[0] == '_') ||
        sym.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos)
        fail("'" + sym + "' is not a C identifier");
    refuse_input_as_output(out, {in});
    const Bytes data = read_file(in);
    std::string s;
    s.reserve(data.size() * 5 + 256);
    s += "// Generated by psxexe embed from " + in + "; do not edit.\n";
    s += "extern \"C\" const unsigned char " + sym + "[" + std::to_string(data.empty() ? 1 : data.size()) + "] = {";
    if (data.empty()) s += "0";
    char buf[16];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%u,", i % 32 == 0 ? "\n" : "", data[i]);
        s += buf;
    }
    s += "\n};\nextern \"C\" const unsigned int " + sym + "_size = " + std::to_string(data.size()) + "u;\n";
    // The identity of the bytes, so the program need not sum them at every
    // start: CRC-32, the wrapping sum of the little-endian words, SHA-256.
    uint32_t wordsum = 0;
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        wordsum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                   uint32_t(data[i + 3]) << 24;
    unsigned char digest[32];
    psx_sha256_compute(data.data(), data.size(), digest);
    char hex[65];
    FennrelV4::sha256_hex(digest, hex);
    std::snprintf(buf, sizeof buf, "%08X", crc32_compute(data.data(), data.size()));
    s += "extern \"C\" const unsigned int " + sym + "_crc32 = 0x" + buf + "u;\n";
    std::snprintf(buf, sizeof buf, "%08X", wordsum);
    s += "extern \"C\" const unsigned int " + sym + "_wordsum = 0x" + buf + "u;\n";
    s += "extern \"C\" const char " + sym + "_sha256[65] = \"" + hex + "\";\n";
    write_file(out, s.data(), s.size());
    return 0;
}

// A name on the disc: "NAME.EXT" or "DIR/NAME.EXT" of upper-case letters,
// digits and '_', a name of at most 8 and an extension of at most 3.
bool disc_name_ok(const std::string& path) {
    size_t start = 0;
    const size_t slash = path.find('/');
    if (slash != std::string::npos) {
        if (slash == 0 || slash > 8 || path.find('/', slash + 1) != std::string::npos) return false;
        for (size_t i = 0; i < slash; ++i)
            if (!std::isupper(static_cast<unsigned char>(path[i])) && !std::isdigit(static_cast<unsigned char>(path[i])) &&
                path[i] != '_')
                return false;
        start = slash + 1;
    }
    const std::string name = path.substr(start);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    for (char c : base + ext)
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

int mode_disc(int argc, char** argv) {
    if (argc < 4) return -1;
    const std::string in = argv[2], out = argv[3];
    std::string volume = "FENNREL", program = "PSX.EXE";
    std::vector<std::pair<std::string, std::string>> extra;  // disc name, host file
    bool have_volume = false, have_serial = false;
    for (int i = 4; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt != "--volume" && opt != "--serial" && opt != "--file") return bad_argument(opt, false);
        if (i + 1 >= argc) return bad_argument(opt, true);
        const std::string value = argv[i + 1];
        // The volume and the program's name are one each: a second would
        // silently drop the first.
        if (bool& given = opt == "--volume" ? have_volume : have_serial; opt != "--file") {
            if (given) fail(opt + " given twice");
            given = true;
        }
        if (opt == "--volume") {
            // The volume's name is 32 bytes of upper-case letters, digits and
            // '_': a longer or other name is refused, never cut or kept odd.
            if (value.empty() || value.size() > 32 ||
                value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
                fail("--volume " + value + ": not a usable volume name (1 to 32 of A-Z, 0-9 and _)");
            volume = value;
        } else if (opt == "--serial") {
            // The program's file name in the serial style of a game disc
            // (ABCD_123.45): the boot line names it, so the disc has a boot
            // serial as a game's does.
            const bool shape = value.size() == 11 && value[4] == '_' && value[8] == '.' &&
                               std::all_of(value.begin(), value.begin() + 4, [](char c) { return std::isalpha(uint8_t(c)) != 0; }) &&
                               std::all_of(value.begin() + 5, value.begin() + 8, [](char c) { return std::isdigit(uint8_t(c)) != 0; }) &&
                               std::isdigit(uint8_t(value[9])) && std::isdigit(uint8_t(value[10]));
            if (!shape) fail("--serial " + value + " is not of the form ABCD_123.45");
            program = value;
            for (char& c : program) c = char(std::toupper(uint8_t(c)));
        } else if (opt == "--file") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos) fail("--file " + value + ": not NAME=PATH");
            const std::string name = value.substr(0, eq);
            if (!disc_name_ok(name) || name == "SYSTEM.CNF" || name == "PSX.EXE")
                fail("--file " + name + ": not a usable disc name (NAME.EXT or DIR/NAME.EXT, upper case)");
            for (const auto& named : extra)
                if (named.first == name) fail("--file " + name + ": named twice");
            extra.emplace_back(name, value.substr(eq + 1));
        }
    }
    if (out.size() < 5 || out.compare(out.size() - 4, 4, ".cue") != 0) fail(out + " does not end in .cue");
    // Neither the sheet nor the track beside it may be an input (a program
    // named prog.bin packed into prog.cue would be).
    const std::string bin = out.substr(0, out.size() - 4) + ".bin";
    std::vector<std::string> inputs{in};
    for (const auto& named : extra) inputs.push_back(named.second);
    refuse_input_as_output(out, inputs);
    refuse_input_as_output(bin, inputs);
    const Bytes exe = read_file(in, kExeHeaderSize + kRamWindow);
    if (exe.size() < kExeHeaderSize || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) fail(in + " is not a PS-X EXE");
    // A cut program would boot from the disc with its tail read past its
    // file: it is refused as the boot ROM's payload is.
    if (const uint32_t t_size = rd32(exe, 0x1C); exe.size() - kExeHeaderSize < t_size)
        fail(in + ": PS-X EXE declares " + std::to_string(t_size) + " program bytes, file holds " +
             std::to_string(exe.size() - kExeHeaderSize));
    const std::string cnf = "BOOT = cdrom:\\" + program + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    disc_image::IsoBuilder iso(volume);
    iso.add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
    iso.add_file(program, exe);
    for (const auto& [name, host] : extra) {
        if (name == program) fail("--file " + name + ": the program's own name");
        iso.add_file(name, read_file(host));
    }
    iso.pad_sectors(16);
    const Bytes raw = disc_image::to_raw(iso.build(), 0);
    const size_t slash = bin.find_last_of('/');
    const std::string bin_name = slash == std::string::npos ? bin : bin.substr(slash + 1);
    const std::string sheet = "FILE \"" + bin_name + "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    // Both outputs are checked before either is written: a failed run
    // leaves no output file.
    for (const std::string& target : {bin, out})
        if (psx_file::Outcome kind; !psx_file::replaceable(target, 0, kind))
            fail(target + ": cannot write: " + kind.reason());
    write_disc_pair(bin, raw, out, sheet);
    return 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: psxexe exe <program.elf> <out.exe> [--stack ADDR] [--stack-size N]\n"
                 "       psxexe rom <rom.elf> <payload.exe> <out.rom>\n"
                 "       psxexe embed <file> <out.cpp> <symbol>\n"
                 "       psxexe disc <program.exe> <out.cue> [--volume ID] [--serial ABCD_123.45] [--file NAME=PATH]...\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string mode = argv[1];
    // An output over the file-size limit fails its write (EFBIG) and is
    // named with the reason, rather than ending the tool without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        int rc = -1;
        if (mode == "exe") rc = mode_exe(argc, argv);
        else if (mode == "rom") rc = mode_rom(argc, argv);
        else if (mode == "embed") rc = mode_embed(argc, argv);
        else if (mode == "disc") rc = mode_disc(argc, argv);
        if (rc < 0) {
            usage();
            return 2;
        }
        return rc;
    } catch (const Failure& e) {
        std::fprintf(stderr, "psxexe: %s\n", e.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        // A failure of the library (memory, a stream) is one line too, never
        // an abort.
        std::fprintf(stderr, "psxexe: %s\n", e.what());
        return 1;
    }
}
