#include "native/bios_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios/bios_hle.h"
#include "core/bus/dirty_ram.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/traps.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/callret.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/irq/interrupts.h"
#include "core/checked_file.h"
#include "core/checksums.h"
#include "native/bios_interp_backend.h"
#include "native/overlay/overlay_abi.h"
#include "native/overlay/overlay_loader.h"
#include "platform/process.h"

extern "C" const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

namespace {

using fennrel::platform::is_regular_file;

PsxBiosModuleProgressFn s_progress = nullptr;
void* s_progress_context = nullptr;
char s_last_message[512];

struct LoadedModule {
    void* handle;
    const PsxBiosBackend* backend;
    uint64_t (*native_calls)(void);
    uint32_t (*run)(CPUState* cpu, uint32_t pc);  // optional export "psx_bios_module_run"
};
std::vector<LoadedModule> s_modules;
uint64_t s_rom_interpreted = 0;
uint32_t s_rom_interpreted_last = 0;

struct Identity {
    uint32_t crc = 0;
    uint64_t size = 0;
    bool open_rom = false;  // carries our open boot ROM's anchor record
};

struct BiosToolchain {
    std::string dir, python, script, tool, tcc, compiler;
    bool has_tcc = false;
    bool use_system_compiler = false;
};

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_message);
    std::fflush(stdout);
}

void progress(float fraction, const char* text) {
    if (s_progress) s_progress(s_progress_context, fraction, text);
}

const PsxBiosBackend* fail(char* err, size_t err_size, const std::string& why) {
    if (err && err_size) {
        const size_t n = std::min(why.size(), err_size - 1);
        std::memcpy(err, why.data(), n);
        err[n] = '\0';
    }
    return nullptr;
}

// The image's identity, read as a regular file only (a FIFO or a device in
// its place is never waited on or read without end); `why` says what kept
// it from being read.
bool read_identity(const char* path, Identity* id, std::vector<uint8_t>* keep = nullptr, std::string* why = nullptr) {
    psx_file::Outcome got;
    FILE* f = path ? psx_file::fopen_regular(path, 8u << 20, got) : nullptr;
    if (!f) {
        if (why && got.refusal != psx_file::Refusal::missing) *why = got.reason();
        return false;
    }
    // One read of the whole file (a BIOS image is 512 KiB; anything above
    // 8 MiB is refused), no piecewise growth.
    std::vector<uint8_t> data;
    if (got.size > 0) data.reserve(size_t(got.size) + 1);
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() > (8u << 20)) break;
    }
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad || data.empty() || data.size() > (8u << 20)) return false;
    id->crc = crc32_compute(data.data(), data.size());
    id->size = data.size();
    static const char kAnchor[16] = {'f', 'e', 'n', 'n', 'r', 'e', 'l', ' ', 'a', 'n', 'c', 'h', 'o', 'r', 's', '\0'};
    id->open_rom = data.size() == PSX_BIOS_IMAGE_BYTES &&
                   std::memcmp(data.data() + PSX_BIOS_ANCHOR_OFFSET, kAnchor, sizeof kAnchor) == 0;
    if (keep) *keep = std::move(data);
    return true;
}

const PsxKnownBiosImage* known(uint32_t crc, uint64_t size) {
    for (const PsxKnownBiosImage& k : psx_known_bios_images)
        if (k.crc32 == crc && k.size == size) return &k;
    return nullptr;
}

// The stem of the module for an image, or null when it has none.
const char* module_stem(const Identity& id) {
    if (id.size != PSX_BIOS_IMAGE_BYTES) return nullptr;
    if (const PsxKnownBiosImage* k = known(id.crc, id.size)) return k->stem;
    return id.open_rom ? "OpenBIOS" : nullptr;
}

bool system_compiler_on_path() {
    for (const char* cc : {"gcc", "cc", "clang"})
        if (!fennrel::platform::find_in_path(cc).empty()) return true;
    return false;
}

bool probe_toolchain(const char* exe_dir, BiosToolchain* t) {
    *t = BiosToolchain{};
    if (!exe_dir || !*exe_dir) return false;
    t->dir = std::string(exe_dir) + "/overlay_toolchain";
    t->python = t->dir + "/python/bin/python3";
    t->script = t->dir + "/bios_module_build.py";
    t->tool = t->dir + "/fennrel-bios";
    t->tcc = t->dir + "/tcc/tcc";
    if (!is_regular_file(t->python) || !is_regular_file(t->script) || !is_regular_file(t->tool)) return false;
    t->has_tcc = is_regular_file(t->tcc);
    // The note's first line names the compiler. It is read as a regular
    // file only (a FIFO in its place would hold the start up); one that
    // cannot be read is named once and the toolchain goes on as without it.
    const std::string note = t->dir + "/compiler.txt";
    std::string line;
    const psx_file::Outcome got = psx_file::read_capped(note, psx_file::kIniCap, line);
    if (!got.ok()) {
        line.clear();
        static std::string named;  // the note and its reason last named
        const std::string seen = note + '\n' + got.reason();
        if (got.refusal != psx_file::Refusal::missing && named != seen) {
            named = seen;
            std::fprintf(stderr,
                         "fennrel: BIOS compiler note %s is not read (%s); the build takes a compiler on PATH or "
                         "the bundled tcc\n",
                         note.c_str(), got.reason().c_str());
        }
    }
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (is_regular_file(line)) t->compiler = line;
    if (!t->compiler.empty()) {
        t->use_system_compiler = true;
        return true;
    }
    t->use_system_compiler = system_compiler_on_path();
    return t->use_system_compiler || t->has_tcc;
}

void mkdirs(const std::string& path) {
    if (path.size() >= 1200) return;
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\') mkdir(path.substr(0, i).c_str(), 0755);
}

// The builder's progress lines.
void report_line(std::string_view raw) {
    std::printf("%.*s\n", int(raw.size()), raw.data());
    size_t start = 0;
    while (start < raw.size() && raw[start] == ' ') ++start;
    std::string line(raw.substr(start));
    if (line.empty() || line.find("opcode 0x2F") != std::string::npos) return;
    if (line.size() > 199) line.resize(199);
    struct Prefix {
        const char* start;
        float fraction;
        const char* text;
    };
    static const Prefix kPrefixes[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    for (const Prefix& p : kPrefixes) {
        if (line.rfind(p.start, 0) == 0) {
            progress(p.fraction, p.text ? p.text : line.c_str());
            return;
        }
    }
    progress(-1.0f, line.c_str());
}

// Runs the builder (argument vector, no shell); its exit status, -1 when it
// could not start or was killed.
int run_command(const std::vector<std::string>& argv) {
    const auto r = fennrel::platform::spawn_and_read(argv, {}, report_line);
    std::fflush(stdout);
    if (r.spawn_error || r.signal) return -1;
    return r.exit_code;
}

std::string display_command(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv) {
        if (!s.empty()) s += ' ';
        s += a.find_first_of(" \t\"'") == std::string::npos ? a : "\"" + a + "\"";
    }
    return s;
}

bool build_module(const BiosToolchain& t, const char* bios_path, const char* stem,
                                   const std::string& module_path, char* err, size_t err_size) {
    // The builder gets its paths as separate arguments: a BIOS or folder name
    // with quotes or shell characters reaches it unchanged.
    std::vector<std::string> argv{t.python,   t.script, "--dump",     bios_path,          "--toolchain",
                                  t.dir,      "--stem", stem,         "--out",            module_path,
                                  "--flavor", "0",      "--arch-abi", OVERLAY_ARCH_ABI, "--compiler",
                                  t.use_system_compiler ? "gcc" : "tcc"};
    if (!t.use_system_compiler) {
        argv.insert(argv.end(), {"--tcc", t.tcc});
    } else if (!t.compiler.empty()) {
        argv.insert(argv.end(), {"--gcc", t.compiler});
    }
    note("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path,
         t.use_system_compiler ? "gcc" : "tcc");
    progress(0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", display_command(argv).c_str());
    std::fflush(stdout);
    const int rc = run_command(argv);
    if (rc != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", rc);
        fail(err, err_size, text);
        return false;
    }
    if (!is_regular_file(module_path)) {
        fail(err, err_size, "builder reported success but wrote no module");
        return false;
    }
    return true;
}

const PsxBiosBackend* interpreted(const std::vector<uint8_t>& image, char* err, size_t err_size) {
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image.data(), image.size());
    if (!b || !psx_bios_register(b)) return fail(err, err_size, "backend registry full");
    if (err && err_size) err[0] = '\0';
    return b;
}

// The bundled boot ROM's module while it waits to be loaded: a run starts
// on the interpreted backend and loads the module once the game has taken
// enough kernel entries for native kernel code to repay the loading (a
// dynamic load of some megabytes of code, whose first runs also touch it
// page by page: a few milliseconds, more than the interpreted boot takes).
struct Deferred {
    std::string path;  // empty once loaded, refused or not waited for
    uint64_t after = 0;
    uint64_t after_instructions = 0;  // 0: entries only
    uint64_t entries = 0;
    uint64_t loaded_after = 0;
    bool waited = false;
};
Deferred s_deferred;

const PsxBiosBackend* loaded_for(const PsxBiosBackend* bundled) {
    for (const LoadedModule& m : s_modules)
        if (m.backend->image->crc32 == bundled->image->crc32 && m.backend->image->size == bundled->image->size)
            return m.backend;
    return nullptr;
}

bool bundled_module_path(const PsxBiosBackend* bundled, const char* exe_dir, char* path, size_t size) {
    return psx_bios_module_cache_path(exe_dir, "OpenBIOS", bundled->image->crc32, path, size) &&
           is_regular_file(path);
}

const PsxBiosBackend* load_bundled(const PsxBiosBackend* bundled, const char* path) {
    char why[320];
    const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why);
    if (!b) {
        note("module of the built-in boot ROM %s not used: %s", path, why);
        return nullptr;
    }
    if (b->image->crc32 != bundled->image->crc32 || b->image->size != bundled->image->size) {
        // Registered, but never made active: it is another image's.
        note("module %s is not the built-in boot ROM's (CRC %08X); not used", path, b->image->crc32);
        return nullptr;
    }
    return b;
}

}  // namespace

extern "C" {

int psx_bios_module_supported(const char* exe_folder) {
    return exe_folder && *exe_folder && psx_bios_bundled() != nullptr;
}

const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size) {
    if (size != PSX_BIOS_IMAGE_BYTES) return nullptr;
    if (const PsxKnownBiosImage* k = known(crc32, size)) return k->model;
    // A small ring of names, so that a caller's earlier answer stays valid
    // while it asks about a few more images.
    static char names[8][24];
    static unsigned next = 0;
    char* n = names[next++ % 8];
    std::snprintf(n, sizeof names[0], "interp-%08x", crc32);
    return n;
}

int psx_bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc, char* buf, size_t size) {
    if (!exe_dir || !stem || !buf || size == 0) return 0;
    const int n = std::snprintf(buf, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir, OVERLAY_ARCH_ABI,
                                int(PSX_BIOS_MODULE_ABI), unsigned(OVERLAY_CODEGEN_HASH), 0, stem, crc);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

int psx_bios_module_is_cached(const char* bios_path, const char* exe_folder) {
    Identity id;
    if (!read_identity(bios_path, &id) || id.size != PSX_BIOS_IMAGE_BYTES) return 0;
    const char* stem = module_stem(id);
    BiosToolchain t;
    if (!stem || !probe_toolchain(exe_folder, &t)) return 1;  // runs interpreted: nothing to build
    for (const LoadedModule& m : s_modules)
        if (m.backend->image->crc32 == id.crc) return 1;
    char path[1400];
    return psx_bios_module_cache_path(exe_folder, stem, id.crc, path, sizeof path) && is_regular_file(path);
}

BiosModuleHostTable* psx_bios_module_fill_callbacks(BiosModuleHostTable* table) {
    if (!table) return nullptr;
    std::memset(table, 0, sizeof *table);
    table->size = sizeof *table;
    void** s = table->slot;
    s[0] = reinterpret_cast<void*>(&psx_arith_overflow);
    s[1] = reinterpret_cast<void*>(&psx_break);
    s[2] = reinterpret_cast<void*>(&psx_unaligned_access);
    s[3] = reinterpret_cast<void*>(&psx_rfe_escape_check);
    s[4] = reinterpret_cast<void*>(&dirty_ram_dispatch);
    s[5] = reinterpret_cast<void*>(&dirty_ram_is_dirty);
    s[6] = reinterpret_cast<void*>(&dirty_ram_text_native_ok);
    s[7] = reinterpret_cast<void*>(&psx_kernel_bless_dispatchable);
    s[8] = reinterpret_cast<void*>(&psx_game_address_in_text);
    s[9] = reinterpret_cast<void*>(&fntrace_is_game_started);
    s[10] = reinterpret_cast<void*>(&fntrace_record);
    // Slots 12 and 13 (debug server trace and log probe), 21 (frame count),
    // 22 and 23 (mod guest-function table and its dispatcher) belong to
    // services this build does not have: they stay null.
    s[13] = reinterpret_cast<void*>(&psx_segment_miss_record_kind);
    s[14] = &g_psx_bios_hle_hook;
    s[15] = &g_psx_dispatch_depth;
    s[16] = &g_dispatch_static_hits;
    s[17] = &g_debug_current_func_addr;
    s[18] = &g_psx_bail_flattened;
    s[19] = &g_psx_ram_mask;
    return table;
}

const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* err, size_t err_size) {
    if (!module_path || !*module_path || !is_regular_file(module_path)) return fail(err, err_size, "module file missing");
    char dl_error[256];
    void* h = psx_overlay_posix_library_open(module_path, dl_error, sizeof dl_error);
    if (!h) return fail(err, err_size, dl_error);
    auto reject = [&](const std::string& why) {
        psx_overlay_posix_library_close(h);
        return fail(err, err_size, why);
    };
    using AbiFn = uint32_t (*)(void);
    using InitFn = int (*)(const OverlayHostCallbacks*, const BiosModuleHostTable*);
    using BackendFn = const PsxBiosBackend* (*)(void);
    using HostRunFn = int (*)(const BiosModuleHostRun*);
    const auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_abi"));
    const auto hash = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_codegen_hash"));
    const auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_init"));
    const auto backend = reinterpret_cast<BackendFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_backend"));
    if (!abi || !hash || !init || !backend) return reject("not a BIOS module (exports missing)");
    char text[96];
    if (abi() != PSX_BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", abi(), unsigned(PSX_BIOS_MODULE_ABI));
        return reject(text);
    }
    if (hash() != OVERLAY_CODEGEN_HASH) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", hash(), unsigned(OVERLAY_CODEGEN_HASH));
        return reject(text);
    }
    // Our generator's code reaches the interpreter's semantics through the
    // native operations, as a shard does.
    if (auto ops = reinterpret_cast<OverlayInitOpsFn>(psx_overlay_posix_library_symbol(h, "overlay_init_native_ops"))) {
        // A module whose code takes the operations in another layout would
        // refuse them and then report every entry as bad without running
        // it: such a module (an older build in the cache) is refused here,
        // so it is built again.
        const auto ops_version =
            reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_native_ops_version"));
        const uint32_t v = ops_version ? ops_version() : 0;
        if (v != OVERLAY_NATIVE_OPS_VERSION) {
            std::snprintf(text, sizeof text, "native operations version %u != host %u", v,
                          unsigned(OVERLAY_NATIVE_OPS_VERSION));
            return reject(text);
        }
        // A module of an older generator ran the ROM's words as cached code
        // (no fetch cost per word), so its runs took fewer cycles than
        // interpreted ones: refused here too, so it is built again.
        const auto segment =
            reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_run_segment"));
        if (!segment || segment() != 0xA0000000u)
            return reject("module times the boot ROM as cached code (older build)");
        // An older generator's module ran calls to the shell's entry itself,
        // past the host's boot skip, so its boot took the shell's cycles
        // where interpreted code took none: refused, so it is built again.
        const auto shell =
            reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_shell_to_host"));
        if (!shell || shell() != 1u) return reject("module runs the shell's entry itself (older build)");
        // An older generator's module took a jump to address 0 (the
        // kernel's end of a program LoadExec started) for a return, and ran
        // the program again and again: refused, so it is built again.
        const auto zero =
            reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_zero_is_no_return"));
        if (!zero || zero() != 1u) return reject("module takes a jump to address 0 for a return (older build)");
        ops(overlay_loader_native_ops());
    }
    BiosModuleHostTable table;
    psx_bios_module_fill_callbacks(&table);
    if (!init(overlay_loader_callbacks(), &table)) return reject("module init refused the callback tables");
    const PsxBiosBackend* b = backend();
    if (!b || !b->image || !b->dispatch || !b->dispatch_call) return reject("module descriptor incomplete");
    if (auto run = reinterpret_cast<HostRunFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_set_host_run"))) {
        const BiosModuleHostRun r{sizeof(BiosModuleHostRun), psx_bios_interp_dispatch, psx_bios_interp_dispatch_call};
        run(&r);
    }
    if (!psx_bios_register(b)) return reject("backend registry full");
    using CountFn = uint64_t (*)(void);
    using RunFn = uint32_t (*)(CPUState*, uint32_t);
    s_modules.push_back(
        {h, b, reinterpret_cast<CountFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_native_calls")),
         reinterpret_cast<RunFn>(psx_overlay_posix_library_symbol(h, "psx_bios_module_run"))});
    note("loaded %s (%s, CRC %08X)", module_path, b->image->image_id ? b->image->image_id : "?", b->image->crc32);
    return b;
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int build_allowed, char* err,
                                              size_t err_size) {
    if (!psx_bios_bundled()) return fail(err, err_size, "no bundled backend (setup host)");
    Identity id;
    std::vector<uint8_t> image;
    std::string unread;
    if (!read_identity(bios_path, &id, &image, &unread))
        return fail(err, err_size,
                    unread.empty() ? "cannot read the BIOS file" : "cannot read the BIOS file (" + unread + ")");
    if (id.size != PSX_BIOS_IMAGE_BYTES) return fail(err, err_size, "no shipped profile matches this image (size/CRC)");
    for (const LoadedModule& m : s_modules)
        if (m.backend->image->crc32 == id.crc && m.backend->image->size == PSX_BIOS_IMAGE_BYTES) return m.backend;
    const char* stem = module_stem(id);
    BiosToolchain t;
    const bool toolchain = probe_toolchain(exe_dir, &t);
    // No module for this image, or no way to build or check one here: the
    // interpreted backend runs it.
    if (!stem || !toolchain) {
        if (stem && exe_dir) {
            char path[1400];
            if (psx_bios_module_cache_path(exe_dir, stem, id.crc, path, sizeof path) && is_regular_file(path)) {
                char why[320];
                if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
            }
        }
        return interpreted(image, err, err_size);
    }
    char path[1400];
    if (!exe_dir || !psx_bios_module_cache_path(exe_dir, stem, id.crc, path, sizeof path))
        return fail(err, err_size, "cache path too long");
    if (is_regular_file(path)) {
        char why[320];
        if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
        note("cached module %s rejected: %s (rebuilding)", path, why);
        unlink(path);
    }
    if (!build_allowed) return fail(err, err_size, "not built yet");
    mkdirs(path);
    if (!build_module(t, bios_path, stem, path, err, err_size)) return nullptr;
    char why[320];
    if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
    std::string text = std::string("freshly built module rejected: ") + why;
    if (text.size() > 319) text.resize(319);
    return fail(err, err_size, text);
}

const PsxBiosBackend* psx_bios_module_for_bundled(const char* exe_dir) {
    const PsxBiosBackend* bundled = psx_bios_bundled();
    if (!bundled || !exe_dir || !*exe_dir) return nullptr;
    if (const PsxBiosBackend* b = loaded_for(bundled)) return b;
    char path[1400];
    if (!bundled_module_path(bundled, exe_dir, path, sizeof path)) return nullptr;
    return load_bundled(bundled, path);
}

int psx_bios_module_defer_bundled(const char* exe_dir, uint64_t after, uint64_t after_instructions) {
    s_deferred.path.clear();
    s_deferred.after_instructions = after_instructions;
    s_deferred.entries = 0;
    s_deferred.loaded_after = 0;
    s_deferred.waited = false;
    const PsxBiosBackend* bundled = psx_bios_bundled();
    if (!bundled || !exe_dir || !*exe_dir || loaded_for(bundled)) return 0;
    char path[1400];
    if (!bundled_module_path(bundled, exe_dir, path, sizeof path)) return 0;
    s_deferred.path = path;
    s_deferred.after = after;
    s_deferred.waited = true;
    return 1;
}

}  // extern "C"

namespace {
// The instructions the interpreter ran (those the run counted less those of
// native code).
uint64_t interpreted_so_far() {
    const uint64_t native = overlay_loader_native_insns();
    return g_dirty_ram_insns_run > native ? g_dirty_ram_insns_run - native : 0;
}
}  // namespace

extern "C" {

void psx_bios_module_note_kernel_entry(void) {
    if (s_deferred.path.empty()) return;
    ++s_deferred.entries;
    // A run whose few kernel entries each wait long (a frame's wait for the
    // vertical blank runs its kernel loop interpreted) repays the loading
    // too: once it has interpreted `after_instructions`. What a product's
    // native game code ran does not count: it is what the module cannot
    // make faster, and a run that is mostly native code (a CPU-bound
    // program) would load the module early for nothing.
    const bool worked = s_deferred.after_instructions != 0 && interpreted_so_far() >= s_deferred.after_instructions;
    if (s_deferred.entries < s_deferred.after && !worked) return;
    const std::string path = std::move(s_deferred.path);
    s_deferred.path.clear();
    const PsxBiosBackend* bundled = psx_bios_bundled();
    const PsxBiosBackend* b = bundled ? load_bundled(bundled, path.c_str()) : nullptr;
    if (!b) return;
    if (!psx_bios_hand_over(b)) {
        note("module %s not used: the running boot ROM is another image", path.c_str());
        return;
    }
    s_deferred.loaded_after = s_deferred.entries;
    note("the built-in boot ROM runs natively from kernel entry %llu on",
         static_cast<unsigned long long>(s_deferred.entries));
}

void psx_bios_module_report(void) {
    if (!s_deferred.waited) return;
    if (s_deferred.loaded_after)
        std::printf("fennrel: boot ROM module loaded after %llu kernel entries\n",
                    static_cast<unsigned long long>(s_deferred.loaded_after));
    else if (!s_deferred.path.empty() && s_deferred.after == PSX_BIOS_MODULE_NEVER)
        std::printf("fennrel: boot ROM module not loaded (%llu kernel entries; never asked for)\n",
                    static_cast<unsigned long long>(s_deferred.entries));
    else if (!s_deferred.path.empty())
        std::printf("fennrel: boot ROM module not loaded (%llu kernel entries, %llu instructions interpreted; it "
                    "loads at %llu)\n",
                    static_cast<unsigned long long>(s_deferred.entries),
                    static_cast<unsigned long long>(interpreted_so_far()),
                    static_cast<unsigned long long>(s_deferred.after));
}

void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context) {
    s_progress = fn;
    s_progress_context = fn ? context : nullptr;
}

const char* psx_bios_module_last_message(void) { return s_last_message; }

int psx_bios_module_rom_arrival(CPUState* cpu, uint32_t phys) {
    const PsxBiosBackend* active = psx_bios_active;
    if (!active || !active->is_entry) return 0;
    for (const LoadedModule& m : s_modules) {
        if (m.backend != active) continue;
        // The module's functions run the ROM from the uncached segment, as
        // the reset vector does. Control that reached the ROM through
        // another segment (the kernel's interrupt entry is jumped to
        // through KSEG0) stays interpreted: native code would leave the
        // uncached segment's return addresses and fetch costs where the
        // console has the cached ones.
        const uint32_t pc = (cpu->pc & 0x1FFFFFFFu) == phys ? cpu->pc : 0xA0000000u | phys;
        if (!m.run || !active->is_entry(pc)) break;
        cpu->pc = m.run(cpu, pc);
        return 1;
    }
    ++s_rom_interpreted;
    s_rom_interpreted_last = phys;
    return 0;
}

uint64_t psx_bios_module_rom_interpreted(uint32_t* last_phys) {
    if (last_phys) *last_phys = s_rom_interpreted_last;
    return s_rom_interpreted;
}

uint64_t psx_bios_module_native_calls(void) {
    uint64_t n = 0;
    for (const LoadedModule& m : s_modules)
        if (m.native_calls) n += m.native_calls();
    return n;
}

}  // extern "C"
