#include "host/bios_resolution.h"

#include "core/checked_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/checksums.h"
#include "config/program_paths.h"
#include "host/host_services.h"
#include "host/session_state.h"
#include "host/start_refusal.h"
#include "native/bios_interp_backend.h"
#include "native/bios_module.h"
#include "core/start_init.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRetailBytes = 524288;
constexpr uint32_t kScph1001Crc = 0x37157331u;
constexpr const char* kDefaultBiosName = "SCPH1001.BIN";

FENNREL_CONSTINIT_STRING std::string s_exe_folder;  // recorded by resolve_bios_for_runtime
const uint8_t* s_bundled_image = nullptr;
FENNREL_CONSTINIT_STRING std::string s_mismatched;

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
    if (p.is_absolute()) return p;
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

bool known_model(uint32_t crc, uint64_t size) {
    for (const PsxKnownBiosImage& k : psx_known_bios_images)
        if (k.crc32 == crc && k.size == size) return true;
    return false;
}

bool module_supported() { return !s_exe_folder.empty() && psx_bios_module_supported(s_exe_folder.c_str()); }

// Our open boot ROM's images carry an anchor record (a build of it other
// than the bundled one has another CRC-32 but the same record).
bool has_open_rom_anchor(const uint8_t* image, uint64_t size) {
    static const char kAnchor[16] = {'f', 'e', 'n', 'n', 'r', 'e', 'l', ' ', 'a', 'n', 'c', 'h', 'o', 'r', 's', '\0'};
    return size == kRetailBytes && std::memcmp(image + PSX_BIOS_ANCHOR_OFFSET, kAnchor, sizeof kAnchor) == 0;
}

bool file_has_open_rom_anchor(const fs::path& path) {
    // Never a FIFO or a device: the entry opened is the one checked.
    psx_file::Outcome kind;
    std::FILE* f = psx_file::fopen_regular(path.c_str(), 0, kind);
    if (!f) return false;
    std::vector<uint8_t> head(PSX_BIOS_ANCHOR_OFFSET + 16);
    const bool whole = kind.size == kRetailBytes && std::fread(head.data(), 1, head.size(), f) == head.size();
    std::fclose(f);
    return whole && has_open_rom_anchor(head.data(), kRetailBytes);
}

// The path a run's BIOS has when it is the image inside the program: no
// file is written for it; the bus takes the bytes where they are.
constexpr const char* kEmbeddedPath = "(built-in open boot ROM)";

}  // namespace

namespace {
bool register_bundled(const uint8_t* image, const PsxBiosBackend* b) {
    if (!b || !psx_bios_register(b)) return false;
    s_bundled_image = image;
    return true;
}
}  // namespace

bool host_register_bundled_bios(const uint8_t* image, size_t size) {
    return register_bundled(image, psx_bios_interp_backend_for_bundled(image, size));
}

bool host_register_bundled_bios(const uint8_t* image, size_t size, uint32_t crc32, uint32_t wordsum,
                                const char* sha256_hex) {
    return register_bundled(image,
                            psx_bios_interp_backend_for_bundled_known(image, size, crc32, wordsum, sha256_hex));
}

bool host_bios_is_embedded(const std::string& path) { return s_bundled_image && path == kEmbeddedPath; }
std::string host_bios_mismatched_path() { return s_mismatched; }

bool host_bios_choice_offered(const std::string& program_path) {
    if (psx_bios_has_selectable()) return true;
    const std::string folder = exe_dir_from_argv(program_path.c_str()).string();
    return psx_bios_module_supported(folder.c_str()) != 0;
}

fs::path resolve_bios_path(const std::string& requested, const std::string& program_path) {
    if (requested.empty()) return {};
    const fs::path p(requested);
    if (path_exists(p)) return absolute_or_same(p);
    const fs::path r = FennrelV4::resolve_bios_rom(p);
    if (r != p) return absolute_or_same(r);
    if (p.is_absolute()) return p;
    const fs::path exe_dir = exe_dir_from_argv(program_path.c_str());
    if (const fs::path f = find_upward(exe_dir, p); !f.empty()) return f / p;
    for (fs::path d = absolute_or_same(exe_dir);;) {
        const fs::path c = d / p;
        const fs::path rc = FennrelV4::resolve_bios_rom(c);
        if (rc != c && path_exists(rc)) return rc;
        const fs::path parent = d.parent_path();
        if (parent.empty() || parent == d) break;
        d = parent;
    }
    if (const fs::path f = find_upward(exe_dir, fs::path("fennrel-v4") / p); !f.empty())
        return f / "fennrel-v4" / p;
    return p;
}

namespace {

// Memory of its own for a file's bytes, its pages made present at once: one
// call instead of a page fault for every page the read touches, which on
// some machines costs more than the read itself.
struct Unmap {
    size_t size = 0;
    void operator()(uint8_t* p) const { ::munmap(p, size); }
};
std::unique_ptr<uint8_t, Unmap> new_bytes(size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return std::unique_ptr<uint8_t, Unmap>(nullptr, Unmap{size});
    return std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(p), Unmap{size});
}

// The identity of the last BIOS file read: the run set-up checks the same
// file twice (at the choice and at the activation), and its 512 KiB need
// reading and summing only once while the file stays as it was.
// The bytes read are kept until the bus has its copy (host_bios_release_image),
// so the boot ROM is not read from the file a second time. They are a copy
// of their own: a file cut short or rewritten meanwhile leaves them as they
// were read (the identity then no longer matches, and the bus reads the file).
struct FileIdentity {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    uint32_t crc = 0;
    std::unique_ptr<uint8_t, Unmap> data;  // null once let go
};
FileIdentity s_last_identity;

void release_identity_bytes() { s_last_identity.data.reset(); }

// Reads `size` bytes of `fd` from its start into `out`; false on an error or
// when the file ends sooner (it was cut short since its size was taken).
bool read_whole(int fd, uint8_t* out, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    return true;
}

bool same_file(const FileIdentity& a, const struct stat& st, const std::string& path) {
    return !a.path.empty() && a.path == path && a.dev == st.st_dev && a.ino == st.st_ino && a.size == st.st_size &&
           a.mtime.tv_sec == st.st_mtim.tv_sec && a.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The backend registered for the file's image (null when none is), with
// its CRC-32 and size. `image` receives the bytes read when the file had
// to be read (not when the last identity still holds); they stay valid
// until another file is read or host_bios_release_image. A file that ends
// before its size is read counts as unreadable.
const PsxBiosBackend* backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out,
                                       const uint8_t** image) {
    // Opened without waiting: a FIFO named as the BIOS must not hang the
    // start before the regular-file check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size_out) *size_out = size;
    uint32_t crc = 0;
    if (same_file(s_last_identity, st, path.string())) {
        crc = s_last_identity.crc;
    } else {
        // Only an image the registry could hold is read whole.
        if (size > (64u << 20)) {
            ::close(fd);
            return nullptr;
        }
        std::unique_ptr<uint8_t, Unmap> bytes = new_bytes(size_t(size));
        if (!bytes || !read_whole(fd, bytes.get(), size)) {
            ::close(fd);
            return nullptr;
        }
        crc = crc32_compute(bytes.get(), size);
        s_last_identity = FileIdentity{path.string(), st.st_dev, st.st_ino, st.st_size, st.st_mtim, crc,
                                       std::move(bytes)};
        if (image) *image = s_last_identity.data.get();
    }
    ::close(fd);
    if (crc_out) *crc_out = crc;
    return psx_bios_find_by_image(uint32_t(size), crc);
}

}  // namespace

const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
    return backend_for_file(path, crc_out, size_out, nullptr);
}

bool host_bios_image(const std::string& path, const uint8_t** data, uint64_t* size, uint32_t* crc) {
    if (host_bios_is_embedded(path)) {
        const PsxBiosBackend* b = psx_bios_bundled();
        if (!b || !b->image) return false;
        *data = s_bundled_image;
        *size = PSX_BIOS_IMAGE_BYTES;
        *crc = b->image->crc32;
        return true;
    }
    struct stat st {};
    if (!s_last_identity.data || ::stat(path.c_str(), &st) != 0 || !same_file(s_last_identity, st, path)) return false;
    *data = s_last_identity.data.get();
    *size = uint64_t(s_last_identity.size);
    *crc = s_last_identity.crc;
    return true;
}

void host_bios_release_image() { release_identity_bytes(); }

std::string bios_accepted_images() {
    std::string text;
    auto add = [&](const std::string& entry) {
        if (!text.empty()) text += ", ";
        text += entry;
    };
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        add(std::string(b->image->image_id ? b->image->image_id : "?") + " (" +
            std::to_string(b->image->size / 1024) + " KB)");
    }
    if (module_supported()) {
        for (const char* model : {"SCPH-1001", "SCPH-5500", "SCPH-5501", "SCPH-5552"})
            if (text.find(model) == std::string::npos) add(std::string(model) + " (512 KB, built on first use)");
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

namespace {
// Kernel entries a run takes interpreted before the built-in boot ROM's
// module is loaded (PSX_BIOS_MODULE_AFTER; 0 loads it at the start). Loading
// it costs a few milliseconds, more than the interpreted boot: a short
// program that hardly calls the kernel never needs it, and a game reaches
// this many entries in its first seconds.
constexpr uint64_t kModuleAfterDefault = 1000;
// By default the module is loaded as well at the first kernel entry after
// this many interpreted instructions (a few hundred milliseconds of
// interpreting): a run with few entries that each wait long in the kernel
// (a frame's wait for the vertical blank) repays the loading too. A count
// asked for with PSX_BIOS_MODULE_AFTER is entries only.
constexpr uint64_t kModuleAfterInstructionsDefault = 5000000;


// *given: the count came from PSX_BIOS_MODULE_AFTER.
uint64_t module_after(bool* given) {
    *given = false;
    const char* v = std::getenv("PSX_BIOS_MODULE_AFTER");
    if (!v || !*v) return kModuleAfterDefault;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (*v < '0' || *v > '9' || *end != '\0') {
        std::fprintf(stderr, "fennrel: PSX_BIOS_MODULE_AFTER=%s ignored (expected a count of kernel entries)\n", v);
        return kModuleAfterDefault;
    }
    *given = true;
    return n;
}

// The bundled boot ROM's backend for a run: the interpreted one, with its
// native module (cached beside the executable: a product carries it) loaded
// once the run has taken enough kernel entries, or at once when asked or
// already loaded.
const PsxBiosBackend* bundled_for_run(const PsxBiosBackend* bundled) {
    if (s_exe_folder.empty()) return bundled;
    bool given = false;
    const uint64_t after = module_after(&given);
    const uint64_t after_instructions = given ? 0 : kModuleAfterInstructionsDefault;
    if (after > 0 && psx_bios_module_defer_bundled(s_exe_folder.c_str(), after, after_instructions)) return bundled;
    const PsxBiosBackend* native = psx_bios_module_for_bundled(s_exe_folder.c_str());
    return native ? native : bundled;
}
}  // namespace

bool validate_bios_for_launch(const fs::path& path) {
    psx_bios_module_defer_bundled(nullptr, 0, 0);  // no module waits from an earlier run
    if (host_bios_is_embedded(path.string())) return psx_bios_activate(bundled_for_run(psx_bios_bundled())) != 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    const uint8_t* image = nullptr;
    if (const PsxBiosBackend* b = backend_for_file(path, &crc, &size, &image))
        return psx_bios_activate(b->image->bundled ? bundled_for_run(b) : b) != 0;
    const char* model = module_supported() ? psx_bios_module_known_id(crc, size) : nullptr;
    if (model && !known_model(crc, size) && image) {
        // No module exists for an image of no known model: the interpreted
        // backend runs it, made from the bytes just read (what acquiring a
        // module gives for it, without reading the file twice more).
        if (const PsxBiosBackend* b = psx_bios_interp_backend_for_image_crc(image, size_t(size), crc);
            b && psx_bios_register(b))
            return psx_bios_activate(b) != 0;
        launcher_warning("BIOS Not Prepared", std::string("Could not build a backend for this BIOS: ") +
                                                  "backend registry full" +
                                                  "\n\nSee the log beside the executable. Clear the BIOS field to "
                                                  "play on the bundled OpenBIOS.");
        return false;
    }
    if (model) {
        if (!psx_bios_module_is_cached(path.c_str(), s_exe_folder.c_str())) {
            host_notice("Preparing your BIOS",
                        std::string(model) +
                            " is not part of this build, so it will be compiled from your own image now. This "
                            "happens once and can take a minute; the game starts when it finishes.",
                        HostBoxKind::Information, false);
        }
        char message[256] = "";
        if (const PsxBiosBackend* b =
                psx_bios_module_acquire(path.c_str(), s_exe_folder.c_str(), 1, message, sizeof message))
            return psx_bios_activate(b) != 0;
        launcher_warning("BIOS Not Prepared", std::string("Could not build a backend for this BIOS: ") + message +
                                                  "\n\nSee the log beside the executable. Clear the BIOS field to "
                                                  "play on the bundled OpenBIOS.");
        return false;
    }
    // An entry that is no regular file (a folder, a FIFO, a device) was
    // never read: its reason, not a size and checksum of nothing.
    if (const psx_file::Outcome kind = psx_file::classify(path.string());
        !kind.ok() && kind.refusal != psx_file::Refusal::missing) {
        launcher_warning("BIOS Mismatch", "That BIOS (" + path.string() + ") cannot be read: " + kind.reason() +
                                              ".\n\nThis build accepts: " + bios_accepted_images());
        return false;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

std::string resolve_bios_for_runtime(const char* bios_path, const std::string& program_path, bool bios_given) {
    const HostSessionState& s = host_session();
    s_exe_folder = exe_dir_from_argv(program_path.c_str()).string();
    s_mismatched.clear();
    const PsxBiosBackend* builtin = psx_bios_bundled();
    const bool prefer_builtin = builtin && s.openbios;
    const bool retail_possible = psx_bios_has_selectable() || module_supported();
    if (psx_bios_registry_seeded_count() == 0) {
        launcher_warning("Setup host — finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts "
                         "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    fs::path candidate;
    if (!prefer_builtin || retail_possible) {
        if (bios_given && bios_path && *bios_path) {
            candidate = resolve_bios_path(bios_path, program_path);
        } else {
            candidate = read_cached_path(program_path.c_str(), "bios.cfg");
        }
    }
    if (!candidate.empty() && path_exists(candidate)) {
        if (validate_bios_for_launch(candidate)) return candidate.string();
        s_mismatched = candidate.string();
        if (!prefer_builtin) return {};
    } else if (!candidate.empty() && prefer_builtin) {
        // Our own line: a BIOS asked for by name (on the command line or in
        // bios.cfg) that is not there is not passed over in silence.
        std::fprintf(stderr, "fennrel: BIOS %s%s not found; using the bundled BIOS\n", candidate.c_str(),
                     bios_given ? "" : " (named in bios.cfg)");
    }
    if (!prefer_builtin) {
        const std::string accepted = bios_accepted_images();
        host_notice(s.game_title + " — PlayStation BIOS needed",
                    s.game_title +
                        " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, "
                        "select your PlayStation BIOS dump. This build requires the exact image it was compiled "
                        "from: " +
                        accepted + ". Usually named " + kDefaultBiosName +
                        " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This "
                        "is NOT the game disc — that is asked for next.)",
                    HostBoxKind::Information, false);
        const std::string prompt = s.game_title + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
        host_print_missing_path_prompt(prompt, "--bios");
        return {};
    }
    // The bundled image: a copy at the built-in BIOS path when one matches,
    // else the image inside the program.
    const fs::path b = resolve_bios_path(s.builtin_bios_path, program_path);
    if (path_exists(b) && bios_backend_for_file(b) == builtin && psx_bios_activate(builtin)) return b.string();
    // Else the image inside the program, where it is (no file is written).
    if (s_bundled_image && psx_bios_activate(builtin)) return kEmbeddedPath;
    launcher_warning("Bundled BIOS Missing",
                     std::string("This build ships its own BIOS (") + builtin->image->image_id +
                         "), but the bundled image is missing or does not match.\n\nExpected next to the "
                         "executable:\n" +
                         (s.builtin_bios_path.empty() ? std::string("(default path)") : s.builtin_bios_path) +
                         "\n\nReinstall or rebuild.");
    return {};
}

fs::path discover_retail_bios_near(const std::string& program_path) {
    static const char* const kSubdirs[] = {"bios", "", "system", "firmware", "fennrel/bios", "fennrel-v4/bios"};
    static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    const bool registry_empty = psx_bios_registry_seeded_count() == 0;
    for (fs::path d = absolute_or_same(exe_dir_from_argv(program_path.c_str()));;) {
        for (const char* sub : kSubdirs) {
            for (const char* name : kNames) {
                const fs::path c = (*sub ? d / sub : d) / name;
                std::error_code ec;
                if (!fs::is_regular_file(c, ec)) continue;
                uint32_t crc = 0;
                uint64_t size = 0;
                const PsxBiosBackend* b = bios_backend_for_file(c, &crc, &size);
                bool ok;
                if (registry_empty) {
                    ok = size == kRetailBytes && crc == kScph1001Crc;
                } else if (b) {
                    ok = !b->image->bundled;
                } else {
                    ok = module_supported() && psx_bios_module_known_id(crc, size) != nullptr;
                }
                if (!ok) continue;
                const fs::path w = fs::weakly_canonical(c, ec);
                return ec ? absolute_or_same(c) : w;
            }
        }
        const fs::path parent = d.parent_path();
        if (parent.empty() || parent == d) return {};
        d = parent;
    }
}

namespace {
struct PrepareContext {
    MarlLauncherCProgressFn fn;
    void* user;
};

void set_message(MarlLauncherCBiosVerify* r, const std::string& text) {
    std::snprintf(r->message, sizeof r->message, "%s", text.c_str());
}
}  // namespace

extern "C" int zq_bios_verify(const char* path_in, MarlLauncherCBiosVerify* r) {
    if (!r) return 0;
    std::memset(r, 0, sizeof *r);
    const HostSessionState& s = host_session();
    const std::string path = path_in ? path_in : "";
    char line[256];
    try {
        if (path.empty()) {
            if (s.openbios && psx_bios_bundled()) {
                r->usable = 1;
                set_message(r, "Using bundled OpenBIOS.");
            } else if (s.openbios && psx_bios_registry_seeded_count() == 0) {
                r->usable = 1;
                std::snprintf(line, sizeof line,
                              "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                              "build-release/ after rebuild.",
                              kDefaultBiosName);
                set_message(r, line);
            } else {
                std::snprintf(line, sizeof line, "PlayStation BIOS required (%s).", kDefaultBiosName);
                set_message(r, line);
            }
        } else {
            const std::string folder = exe_dir_from_argv(s.program_path.c_str()).string();
            const bool can_build = psx_bios_module_supported(folder.c_str());
            if (psx_bios_registry_seeded_count() > 0 && !can_build && !s.rebuild_available &&
                !psx_bios_has_selectable()) {
                set_message(r, "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear "
                               "the BIOS field to play.");
            } else {
                fs::path file = resolve_bios_path(path, s.program_path);
                if (file.empty()) file = path;
                // A folder, a FIFO or a device is never read (a FIFO would
                // hold the launcher up before its window shows): the open
                // never waits and the opened entry is the one checked.
                psx_file::Outcome kind;
                std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
                    psx_file::fopen_regular(file.c_str(), 0, kind), &std::fclose);
                const bool special = !f && kind.refusal != psx_file::Refusal::missing;
                uint32_t crc = 0;
                uint64_t size = 0;
                bool readable = false;
                bool anchor = false;
                if (special) {
                    std::snprintf(line, sizeof line, "BIOS file cannot be read (%s).", kind.reason().c_str());
                    set_message(r, line);
                } else if (!f) {
                    set_message(r, "BIOS file not found.");
                } else if ((size = kind.size) != kRetailBytes) {
                    std::snprintf(line, sizeof line, "BIOS must be exactly %lld bytes (got %lld). Use %s.",
                                  static_cast<long long>(kRetailBytes), static_cast<long long>(size),
                                  kDefaultBiosName);
                    set_message(r, line);
                } else {
                    std::vector<char> data(kRetailBytes);
                    if (std::fread(data.data(), 1, data.size(), f.get()) != kRetailBytes) {
                        set_message(r, "Failed to read BIOS file.");
                    } else {
                        readable = true;
                        crc = crc32_compute(data.data(), data.size());
                        anchor = has_open_rom_anchor(reinterpret_cast<const uint8_t*>(data.data()), size);
                        if (crc == kScph1001Crc) {
                            std::snprintf(line, sizeof line, "%s (CRC OK).", kDefaultBiosName);
                        } else {
                            r->crc_mismatch = 1;
                            std::snprintf(line, sizeof line, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc,
                                          "SCPH-1001", kScph1001Crc);
                        }
                        set_message(r, line);
                    }
                }
                // Only an image of a known model, or a build of our open boot
                // ROM, is offered for preparing: the module builder takes any
                // 512 KiB image (it runs one it has no model for interpreted),
                // and 512 KiB of anything else would be called ready and then
                // stop at the reset vector.
                const bool buildable = known_model(crc, size) || anchor;
                const char* model = readable && can_build && buildable ? psx_bios_module_known_id(crc, size) : nullptr;
                if (!readable) {
                    // The file's own problem (missing, wrong size, short
                    // read) is what the row says; a later "not compiled into
                    // this build" would hide it. Such a file is never usable,
                    // with or without compiled-in BIOS backends.
                    r->usable = 0;
                } else if (psx_bios_registry_seeded_count() == 0) {
                    r->usable = 1;
                } else if (readable && psx_bios_find_by_image(uint32_t(size), crc)) {
                    r->usable = 1;
                } else if (model) {
                    r->crc_mismatch = 0;
                    if (psx_bios_module_is_cached(file.c_str(), folder.c_str())) {
                        r->usable = 1;
                        std::snprintf(line, sizeof line, "%s (CRC OK, ready).", model);
                    } else {
                        r->needs_rebuild = 1;
                        std::snprintf(line, sizeof line,
                                      "%s (CRC OK). Prepare it once for this build (about a minute); then it is "
                                      "ready every launch.",
                                      model);
                    }
                    set_message(r, line);
                } else {
                    r->usable = 0;
                    // The image's CRC-32 stays in the row: it tells the
                    // player which dump this is when asking which one to use.
                    if (s.rebuild_available) {
                        r->needs_rebuild = 1;
                        std::snprintf(line, sizeof line,
                                      "This BIOS is not compiled into the current build (CRC32 %08X). Generate & "
                                      "rebuild to switch (or use OpenBIOS).",
                                      crc);
                    } else {
                        std::snprintf(line, sizeof line,
                                      "This BIOS is not compiled into this build and cannot be added to it (CRC32 "
                                      "%08X). Use one this build accepts, or clear the field for OpenBIOS.",
                                      crc);
                    }
                    set_message(r, line);
                }
            }
        }
    } catch (const std::exception& e) {
        std::snprintf(line, sizeof line, "BIOS check failed: %s", e.what());
        set_message(r, line);
    } catch (...) {
        set_message(r, "BIOS check failed.");
    }
    psx_start_note_launcher("bios", r->message);
    return 1;
}

extern "C" void zq_bios_prepare_progress(void* context, float fraction, const char* text) {
    const PrepareContext* c = static_cast<const PrepareContext*>(context);
    if (c && c->fn) c->fn(c->user, fraction, text);
}

extern "C" bool zq_bios_prepare(const char* path, char* error, size_t error_size, MarlLauncherCProgressFn progress,
                                void* user) {
    if (error && error_size) error[0] = '\0';
    if (!path || !*path) {
        if (error && error_size) std::snprintf(error, error_size, "No BIOS selected.");
        return false;
    }
    const HostSessionState& s = host_session();
    const std::string folder = exe_dir_from_argv(s.program_path.c_str()).string();
    fs::path file = resolve_bios_path(path, s.program_path);
    if (file.empty()) file = path;
    // Only a known model is prepared (the launcher's check offers no other).
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!bios_backend_for_file(file, &crc, &size) && !known_model(crc, size) && !file_has_open_rom_anchor(file)) {
        if (error && error_size)
            std::snprintf(error, error_size, "Not a BIOS image this build knows (%llu bytes, CRC32 %08X).",
                          static_cast<unsigned long long>(size), crc);
        return false;
    }
    PrepareContext ctx{progress, user};
    psx_bios_module_set_progress(zq_bios_prepare_progress, &ctx);
    char message[256] = "";
    const PsxBiosBackend* b = psx_bios_module_acquire(file.c_str(), folder.c_str(), 1, message, sizeof message);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (b) {
        if (progress) progress(user, 1.0f, "BIOS ready.");
        return true;
    }
    if (error && error_size) std::snprintf(error, error_size, "%s", message);
    return false;
}
