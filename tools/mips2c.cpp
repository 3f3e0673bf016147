// mips2c: compiles guest functions of a PS-X EXE or a RAM image into a
// native shard of the runtime's shard cache.
//
//   mips2c (--exe FILE | --image FILE --base ADDR) [--entry ADDR]...
//          [--no-follow] [--resident] [--gcc PATH] [--out-dir DIR] [--emit-c FILE]
//   mips2c --captures FILE [--gcc PATH] [--out-dir DIR]
//
// Without --entry the EXE's initial PC is the entry. With --captures every
// record of the capture store's latest file becomes one shard of the
// functions its seeds reach (the background compiler's command); DIR is
// made when missing. Direct calls are
// followed unless --no-follow. The shard lands in DIR (default "."). The
// last line is "PSX_SHARD_RESULT ok=N failed=N skipped=N"; a unit that
// failed prints "SHARD FAIL [class]" first. Exit status 0 for a good run,
// 1 for a failed one, 2 for bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "native/mips2c/captures.h"
#include "native/mips2c/mips2c.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "mips2c: %s\nusage: mips2c (--exe FILE | --image FILE --base ADDR) [--entry ADDR]... [--no-follow]\n"
                 "              [--resident] [--gcc PATH] [--out-dir DIR] [--emit-c FILE]\n"
                 "       mips2c --captures FILE [--gcc PATH] [--out-dir DIR]\n",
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

int compile_captures(const std::string& path, const std::string& out_dir, const fennrel::mips2c::BuildOptions& opt) {
    using namespace fennrel::mips2c;
    std::string text, err;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    } else {
        std::printf("SHARD FAIL [input] cannot read %s\n", path.c_str());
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
        const std::vector<Function> fns = discover(r.image, r.seeds, true, &log);
        std::fputs(log.c_str(), stderr);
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

}  // namespace

int main(int argc, char** argv) {
    using namespace fennrel::mips2c;
    std::string exe, image_path, out_dir = ".", emit_c, captures;
    uint32_t base = 0;
    bool follow = true;
    BuildOptions opt;
    std::vector<uint32_t> entries;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--exe") {
            const char* v = value();
            if (!v) return usage("--exe needs a file");
            exe = v;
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
        } else if (a == "--no-follow") {
            follow = false;
        } else if (a == "--resident") {
            opt.resident = true;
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
        if (!exe.empty() || !image_path.empty()) return usage("--captures stands alone");
        return compile_captures(captures, out_dir, opt);
    }
    if (exe.empty() == image_path.empty()) return usage("give exactly one of --exe and --image");
    if (!image_path.empty() && base == 0) return usage("--image needs --base");
    std::string err;
    const Image img = load_image(exe.empty() ? image_path : exe, exe.empty() ? base : 0, &err);
    if (img.bytes.empty()) {
        std::fprintf(stderr, "mips2c: %s\n", err.empty() ? "empty image" : err.c_str());
        std::printf("SHARD FAIL [input]\n");
        result(0, 1, 0);
        return 1;
    }
    if (entries.empty() && img.entry) entries.push_back(img.entry);
    if (entries.empty()) return usage("no entry to compile");
    std::string log;
    const std::vector<Function> fns = discover(img, entries, follow, &log);
    std::fputs(log.c_str(), stderr);
    const unsigned skipped = 0;
    if (fns.empty()) {
        std::printf("SHARD FAIL [discovery]\n");
        result(0, 1, unsigned(entries.size()));
        return 1;
    }
    if (!emit_c.empty()) {
        if (FILE* f = std::fopen(emit_c.c_str(), "wb")) {
            const std::string src = shard_source(img, fns);
            std::fwrite(src.data(), 1, src.size(), f);
            std::fclose(f);
        }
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
