// mips2c: compiles guest functions of a PS-X EXE or a RAM image into a
// native shard of the runtime's shard cache.
//
//   mips2c (--exe FILE | --disc IMAGE | --image FILE --base ADDR) [--entry ADDR]...
//          [--no-follow] [--resident] [--cps] [--gcc PATH] [--out-dir DIR] [--emit-c FILE]
//          [--emit-manifest FILE] [--parts N|auto] [--no-build]
//   mips2c --captures FILE [--cps] [--gcc PATH] [--out-dir DIR]
//   either form also takes [--config GAME_TOML] [--data-shard ADDR]...
//
// --disc takes the executable a disc image's SYSTEM.CNF boots; a disc
// without one is refused with exit status 3. Without --entry the EXE's
// initial PC is the entry. --no-build only writes the --emit-* files.
// --parts N (1 to 64, or "auto": about 384 guest instructions a part)
// writes an --emit-c source that can also be compiled as N units, each with
// -DFENNREL_PART=k, its first line naming the count. With
// --captures every record of the capture store's latest file becomes one
// shard of the functions its seeds reach (the background compiler's
// command); DIR is made when missing. --entry, --base, --no-follow,
// --emit-c, --emit-manifest, --parts and --no-build given with it are
// refused (status 2). Direct calls are
// followed unless --no-follow. With --cps each function may also be entered
// at any of its instructions (the runtime's interior-entry mode). The shard lands in DIR (default "."). The
// last line is "PSX_SHARD_RESULT ok=N failed=N skipped=N"; a unit that
// failed prints "SHARD FAIL [class]" first. Exit status 0 for a good run,
// 1 for a failed one, 2 for bad arguments (a value option other than
// --entry and --data-shard given twice among them), 3 for a refused disc. An input
// that is no regular file (a FIFO, a device, a folder) and an output in the
// place of one are named and refused, never waited on.
//
// The functions named by --data-shard, and by [data_shards] funcs of the
// game.toml given with --config (read by the runtime's own reader), are
// compiled as memoised: their code calls the data-shard entry and exit.
// The init_store_pc stores of the game_options.toml beside that game.toml
// store what the game-option store gives back (an option's saved value in
// place of the game's initial one); a game_options.toml the runtime would
// refuse is ignored here too, with its message. The [widescreen]
// sprite_tag_funcs and the [widescreen.bg2d] init function and sites of that
// game.toml get their widescreen calls (native/mips2c/ws_sites.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "config/game_config.h"
#include "core/checked_file.h"
#include "core/file_replace.h"
#include "config/settings/game_options.h"
#include "config/tables/game_tables.h"
#include "config/toml_guard.h"
#include "config/widescreen/widescreen_tables.h"
#include "media/disc_boot.h"
#include "media/iso_reader.h"
#include "native/mips2c/captures.h"
#include "native/mips2c/mips2c.h"
#include "native/mips2c/ws_sites.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "mips2c: %s\nusage: mips2c (--exe FILE | --disc IMAGE | --image FILE --base ADDR) [--entry ADDR]...\n"
                 "              [--no-follow] [--resident] [--cps] [--gcc PATH] [--out-dir DIR] [--emit-c FILE]\n"
                 "              [--emit-manifest FILE] [--parts N|auto] [--no-build]\n"
                 "       mips2c --captures FILE [--cps] [--gcc PATH] [--out-dir DIR]\n"
                 "       either form: [--config GAME_TOML] [--data-shard ADDR]...\n",
                 why);
    return 2;
}

bool parse_addr(const char* s, uint32_t* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (*end || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

void result(unsigned ok, unsigned failed, unsigned skipped) {
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", ok, failed, skipped);
    std::fflush(stdout);
}

// mkdir -p, private to the user (the loader refuses folders others may write).
bool make_dirs(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// [data_shards] funcs and the widescreen calls of a game.toml, through the
// runtime's own table readers; false with a message when the file cannot be
// read or a table is malformed.
bool read_data_shard_funcs(const std::string& path, std::vector<uint32_t>* out,
                           fennrel::mips2c::WidescreenSites* ws, std::string* error) {
    try {
        const toml::value root = FennrelV4::parse_toml_file(path);
        FennrelV4::GameConfig cfg;
        FennrelV4::game_tables::read_code_lists(cfg, root);
        FennrelV4::widescreen::read_widescreen(cfg, root);
        out->insert(out->end(), cfg.data_shard_funcs.begin(), cfg.data_shard_funcs.end());
        ws->sprite_tag_funcs = cfg.widescreen_sprite_tag_funcs;
        ws->bg2d_init_func = cfg.widescreen_bg2d_init_func;
        ws->count_site = cfg.widescreen_bg2d_count_site;
        ws->startcol_site = cfg.widescreen_bg2d_startcol_site;
        ws->startx_site = cfg.widescreen_bg2d_startx_site;
        ws->stream_left_site = cfg.widescreen_bg2d_stream_left_site;
        ws->stream_right_site = cfg.widescreen_bg2d_stream_right_site;
        ws->bufbase_site = cfg.widescreen_bg2d_bufbase_site;
        ws->cap_site = cfg.widescreen_bg2d_cap_site;
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

// The init_store_pc values of the game_options.toml beside `game_toml`
// (none without one). A file the runtime would refuse gives none and the
// runtime's message.
std::vector<uint32_t> option_store_pcs(const std::string& game_toml) {
    std::vector<uint32_t> pcs;
    try {
        const std::filesystem::path file = std::filesystem::path(game_toml).parent_path() / "game_options.toml";
        for (const FennrelV4::GameOption& o : FennrelV4::load_game_options(file))
            if (o.init_store_pc) pcs.push_back(o.init_store_pc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mips2c: game_options.toml ignored: %s\n", e.what());
        pcs.clear();
    }
    return pcs;
}

constexpr uint64_t kCapturesCap = 256u << 20;
// The most of a PS-X EXE or a RAM image the generator reads.
constexpr uint64_t kImageCap = 16u << 20;

int compile_captures(const std::string& path, const std::string& out_dir, const fennrel::mips2c::BuildOptions& opt,
                     const std::vector<uint32_t>& data_shards, const std::vector<uint32_t>& option_stores,
                     const fennrel::mips2c::WidescreenSites& ws) {
    using namespace fennrel::mips2c;
    std::string text, err;
    // A capture file holds one RAM image with its bitmaps, base64 in JSON:
    // a few tens of MiB at most.
    if (const psx_file::Outcome got = psx_file::read_capped(path, kCapturesCap, text); !got.ok()) {
        std::printf("SHARD FAIL [input] %s: cannot open: %s\n", path.c_str(), got.reason().c_str());
        result(0, 1, 0);
        return 1;
    }
    std::vector<CaptureRecord> records;
    if (!read_captures(text, &records, &err)) {
        std::printf("SHARD FAIL [input] %s: %s\n", path.c_str(), err.c_str());
        result(0, 1, 0);
        return 1;
    }
    if (!make_dirs(out_dir)) {
        std::printf("SHARD FAIL [output] cannot make %s\n", out_dir.c_str());
        result(0, 1, 0);
        return 1;
    }
    unsigned ok = 0, failed = 0, skipped = 0;
    for (const CaptureRecord& r : records) {
        if (r.seeds.empty()) {
            ++skipped;
            continue;
        }
        std::string log;
        std::vector<Function> fns = discover(r.image, r.seeds, true, &log);
        std::fputs(log.c_str(), stderr);
        mark_data_shards(fns, data_shards);
        mark_option_stores(r.image, fns, option_stores);
        std::string ws_log;
        mark_widescreen_sites(r.image, fns, ws, &ws_log);
        std::fputs(ws_log.c_str(), stderr);
        if (fns.empty()) {
            std::printf("SHARD FAIL [discovery] region 0x%08X\n", r.image.base);
            ++failed;
            continue;
        }
        const std::string so = build_shard(r.image, fns, out_dir, opt, &err);
        if (so.empty()) {
            std::printf("%s\nSHARD FAIL [compile] region 0x%08X\n", err.c_str(), r.image.base);
            ++failed;
            continue;
        }
        std::printf("shard %s: %zu function(s)\n", so.c_str(), fns.size());
        ++ok;
    }
    result(ok, failed, skipped);
    return failed ? 1 : 0;
}

// The executable the disc boots, as a guest image; empty bytes when the disc
// cannot be read or boots nothing; `refused` is set when it opened as a disc
// image yet holds no bootable executable.
fennrel::mips2c::Image disc_image(const std::string& path, std::string* error, bool* refused) {
    PS1::ISOReader iso;
    if (!iso.Open(path)) {
        *error = "cannot open the disc image " + path + ": " + (iso.LastError() ? iso.LastError() : "unreadable");
        return {};
    }
    *refused = true;
    PS1::SystemCnf cnf;
    if (!PS1::read_system_cnf(iso, &cnf)) {
        *error = path + " has no SYSTEM.CNF with a BOOT line";
        return {};
    }
    const uint32_t size = iso.GetFileSize(cnf.boot_path);
    if (size < 0x800 || size > (16u << 20)) {
        *error = path + ": the boot executable " + cnf.boot_path + " is missing or not a PS-X EXE";
        return {};
    }
    std::vector<uint8_t> data(size);
    data.resize(size_t(iso.ReadFile(cnf.boot_path, data.data(), data.size())));
    return fennrel::mips2c::exe_image(data, cnf.boot_path, error);
}

// Never opened over a folder, a FIFO or a device (callers check with
// `writable` first); a failed write leaves no part of the file.
bool writable(const std::string& path) {
    if (psx_file::Outcome kind; !psx_file::replaceable(path, 0, kind)) {
        std::fprintf(stderr, "mips2c: %s: cannot write: %s\n", path.c_str(), kind.reason().c_str());
        return false;
    }
    return true;
}

// Whole to a temporary file beside it, then renamed over it: a failed or
// stopped write leaves an earlier output as it was, never a cut one, and
// the reason is named.
bool write_file(const std::string& path, const std::string& text) {
    if (const int err = psx_replace_file(path.c_str(), text.data(), text.size())) {
        std::fprintf(stderr, "mips2c: %s: cannot write: %s\n", path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fennrel::mips2c;
    std::string exe, disc, image_path, out_dir = ".", emit_c, emit_manifest, captures;
    bool build = true;
    uint32_t base = 0;
    unsigned parts = 1;
    bool auto_parts = false;
    bool follow = true;
    BuildOptions opt;
    std::vector<uint32_t> entries, data_shards, option_stores;
    WidescreenSites ws;
    // Every value option but --entry and --data-shard names one thing: a
    // second one would silently drop the first.
    static const char* const kOnce[] = {"--exe", "--disc", "--image", "--base", "--emit-c", "--emit-manifest",
                                        "--parts", "--captures", "--config", "--gcc", "--out-dir"};
    std::vector<std::string> given;
    // The options of the --exe/--disc/--image form that --captures has no use
    // for (each record is built as one shard of what its own seeds reach,
    // following calls): refused with it rather than passed over.
    static const char* const kNotWithCaptures[] = {"--entry", "--base", "--no-follow", "--emit-c",
                                                   "--emit-manifest", "--parts", "--no-build"};
    std::string not_with_captures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        for (const char* other : kNotWithCaptures)
            if (a == other && not_with_captures.empty()) not_with_captures = a;
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        for (const char* once : kOnce) {
            if (a != once) continue;
            for (const std::string& g : given)
                if (g == a) return usage((a + " given twice").c_str());
            given.push_back(a);
        }
        if (a == "--exe") {
            const char* v = value();
            if (!v) return usage("--exe needs a file");
            exe = v;
        } else if (a == "--disc") {
            const char* v = value();
            if (!v) return usage("--disc needs an image");
            disc = v;
        } else if (a == "--emit-manifest") {
            const char* v = value();
            if (!v || !*v) return usage("--emit-manifest needs a file");
            emit_manifest = v;
        } else if (a == "--parts") {
            const char* v = value();
            if (v && std::strcmp(v, "auto") == 0) {
                auto_parts = true;
            } else {
                char* end = nullptr;
                const unsigned long n = v ? std::strtoul(v, &end, 10) : 0;
                if (!v || !*v || *end || n < 1 || n > 64) return usage("--parts takes 1 to 64 or auto");
                parts = unsigned(n);
            }
        } else if (a == "--no-build") {
            build = false;
        } else if (a == "--image") {
            const char* v = value();
            if (!v) return usage("--image needs a file");
            image_path = v;
        } else if (a == "--base") {
            if (!parse_addr(value(), &base) || base == 0) return usage("--base needs an address");
        } else if (a == "--entry") {
            uint32_t e = 0;
            if (!parse_addr(value(), &e)) return usage("--entry needs an address");
            entries.push_back(e);
        } else if (a == "--captures") {
            const char* v = value();
            if (!v || !*v) return usage("--captures needs a file");
            captures = v;
        } else if (a == "--data-shard") {
            uint32_t e = 0;
            if (!parse_addr(value(), &e)) return usage("--data-shard needs an address");
            data_shards.push_back(e);
        } else if (a == "--config") {
            const char* v = value();
            if (!v || !*v) return usage("--config needs a game.toml");
            std::string err;
            if (!read_data_shard_funcs(v, &data_shards, &ws, &err)) {
                std::fprintf(stderr, "mips2c: %s\n", err.c_str());
                std::printf("SHARD FAIL [config]\n");
                result(0, 1, 0);
                return 1;
            }
            const std::vector<uint32_t> pcs = option_store_pcs(v);
            option_stores.insert(option_stores.end(), pcs.begin(), pcs.end());
        } else if (a == "--no-follow") {
            follow = false;
        } else if (a == "--resident") {
            opt.resident = true;
        } else if (a == "--cps") {
            opt.interior = true;
        } else if (a == "--gcc") {
            const char* v = value();
            if (!v || !*v) return usage("--gcc needs a compiler");
            opt.compiler = v;
        } else if (a == "--out-dir") {
            const char* v = value();
            if (!v || !*v) return usage("--out-dir needs a directory");
            out_dir = v;
        } else if (a == "--emit-c") {
            const char* v = value();
            if (!v || !*v) return usage("--emit-c needs a file");
            emit_c = v;
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    if (!captures.empty()) {
        if (!exe.empty() || !disc.empty() || !image_path.empty()) return usage("--captures stands alone");
        if (!not_with_captures.empty())
            return usage(("--captures does not take " + not_with_captures +
                          ": each capture record is built as one shard of the functions its seeds reach")
                             .c_str());
        return compile_captures(captures, out_dir, opt, data_shards, option_stores, ws);
    }
    if (int(!exe.empty()) + int(!disc.empty()) + int(!image_path.empty()) != 1)
        return usage("give exactly one of --exe, --disc and --image");
    if (!image_path.empty() && base == 0) return usage("--image needs --base");
    if (!build && emit_c.empty() && emit_manifest.empty()) return usage("--no-build needs --emit-c or --emit-manifest");
    // The inputs are read as regular files only and the outputs never
    // written through a FIFO or a device: either would hold the tool.
    if (const std::string& in = exe.empty() ? image_path : exe; !in.empty()) {
        psx_file::Outcome kind;
        const int fd = psx_file::open_regular(in.c_str(), kImageCap, kind);
        if (fd >= 0) ::close(fd);
        if (!kind.ok()) {
            std::fprintf(stderr, "mips2c: %s: cannot open: %s\n", in.c_str(), kind.reason().c_str());
            std::printf("SHARD FAIL [input]\n");
            result(0, 1, 0);
            return 1;
        }
    }
    if ((!emit_c.empty() && !writable(emit_c)) || (!emit_manifest.empty() && !writable(emit_manifest))) {
        std::printf("SHARD FAIL [write]\n");
        result(0, 1, 0);
        return 1;
    }
    std::string err;
    bool refused = false;
    const Image img = !disc.empty() ? disc_image(disc, &err, &refused)
                                    : load_image(exe.empty() ? image_path : exe, exe.empty() ? base : 0, &err);
    if (img.bytes.empty() && !disc.empty()) {
        std::fprintf(stderr, "mips2c: %s\n", err.c_str());
        std::printf("SHARD FAIL [disc]\n");
        result(0, 1, 0);
        return refused ? 3 : 1;
    }
    if (img.bytes.empty()) {
        std::fprintf(stderr, "mips2c: %s\n", err.empty() ? "empty image" : err.c_str());
        std::printf("SHARD FAIL [input]\n");
        result(0, 1, 0);
        return 1;
    }
    if (entries.empty() && img.entry) entries.push_back(img.entry);
    if (entries.empty()) return usage("no entry to compile");
    std::string log;
    std::vector<Function> fns = discover(img, entries, follow, &log);
    std::fputs(log.c_str(), stderr);
    if (const size_t n = mark_data_shards(fns, data_shards))
        std::fprintf(stderr, "mips2c: %zu function(s) memoised as data shards\n", n);
    if (const size_t n = mark_option_stores(img, fns, option_stores))
        std::fprintf(stderr, "mips2c: %zu game-option store(s) give the saved value\n", n);
    std::string ws_log;
    if (const size_t n = mark_widescreen_sites(img, fns, ws, &ws_log))
        std::fprintf(stderr, "mips2c: %zu widescreen call(s) written\n", n);
    std::fputs(ws_log.c_str(), stderr);
    const unsigned skipped = 0;
    if (fns.empty()) {
        std::printf("SHARD FAIL [discovery]\n");
        result(0, 1, unsigned(entries.size()));
        return 1;
    }
    if ((!emit_c.empty() && !write_file(emit_c, shard_source(img, fns, opt.interior, auto_parts ? source_parts(fns) : parts))) ||
        (!emit_manifest.empty() && !write_file(emit_manifest, manifest_text(fns, opt.interior)))) {
        std::printf("SHARD FAIL [write]\n");
        result(0, 1, skipped);
        return 1;
    }
    if (!build) {
        std::printf("source %08x_%08x: %zu function(s), entry %08x\n", shard_region(fns), shard_hash(fns), fns.size(),
                    img.entry);
        result(1, 0, skipped);
        return 0;
    }
    const std::string so = build_shard(img, fns, out_dir, opt, &err);
    if (so.empty()) {
        std::printf("SHARD FAIL [compile]\n%s\n", err.c_str());
        result(0, 1, skipped);
        return 1;
    }
    std::printf("shard %s: %zu function(s)\n", so.c_str(), fns.size());
    result(1, 0, skipped);
    return 0;
}
