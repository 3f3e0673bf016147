// Running a guest program twice, interpreted and with its functions as
// native shards built by our generator, each boot in a child process of its
// own (one machine per process).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "guest_run.h"
#include "core/checksums.h"
#include "native/mips2c/mips2c.h"
#include "native/overlay/overlay_loader.h"
#include "temp_folder.h"

namespace native_run {

struct Outcome {
    std::string tty;
    uint32_t v0 = 0;
    uint64_t cycles = 0;
    uint64_t native_calls = 0;
    uint32_t regs[32] = {};
    uint32_t ram_crc = 0;
    bool ok = false;
};

// The tests need the generated code right, not fast: unoptimised, a large
// shard compiles several times faster.
inline constexpr const char* kTestOptLevel = "-O0";

// A private cache root (mode 0700) with the tier directory made.
inline std::string make_cache(std::string* tier_dir) {
    const std::string root_path = fennrel_test::make_temp_folder("fennrel-native-").string();
    if (root_path.empty()) return {};
    const char* root = root_path.c_str();
    char dir[1024];
    if (!overlay_cache_tier_dir(root, "TEST", 0, 2, dir, sizeof dir)) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return {};
    if (tier_dir) *tier_dir = dir;
    return root;
}

// Builds one resident shard of the program's functions (from its entry,
// following calls, plus `extra` entries) into a fresh cache; its root.
inline std::string build_cache(const std::string& exe, const std::vector<uint32_t>& extra = {}) {
    using namespace fennrel::mips2c;
    std::string tier, err;
    const std::string root = make_cache(&tier);
    EXPECT_FALSE(root.empty());
    const Image img = load_image(exe, 0, &err);
    EXPECT_FALSE(img.bytes.empty()) << err;
    std::vector<uint32_t> entries{img.entry};
    entries.insert(entries.end(), extra.begin(), extra.end());
    const std::vector<Function> fns = discover(img, entries, true, nullptr);
    EXPECT_FALSE(fns.empty());
    BuildOptions opt;
    opt.opt_level = kTestOptLevel;
    opt.resident = true;
    const std::string so = build_shard(img, fns, tier, opt, &err);
    EXPECT_FALSE(so.empty()) << err;
    return root;
}

inline std::string s_cache_root;

inline void init_loader() {
    overlay_loader_reset();  // a child starts with what its parent's loader held
    overlay_loader_init(s_cache_root.c_str(), "TEST", 0);
}

// Runs `body` in a child process (one machine per process) and returns the
// bytes it gave back; `ok` (may be null) tells whether the child exited 0.
template <class Body>
inline std::string in_child(Body body, bool* ok = nullptr) {
    int fds[2];
    if (ok) *ok = false;
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        (void)!write(fds[1], out.data(), out.size());
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return data;
}

// Boots `rom` in a child; with a cache root the loader starts on it.
inline Outcome run_child(const std::string& rom, const std::string& cache_root) {
    Outcome o;
    bool ok = false;
    const std::string data = in_child(
        [&] {
            overlay_loader_reset();  // interpreted too: no statistics of the parent's
            s_cache_root = cache_root;
            const guest_run::Result r = guest_run::boot_and_run(rom, cache_root.empty() ? nullptr : init_loader);
            OverlayLoaderStats st{};
            overlay_loader_get_stats(&st);
            Outcome c;
            c.v0 = r.v0;
            c.cycles = r.cycles;
            c.native_calls = st.native_calls;
            std::memcpy(c.regs, guest_run::machine_cpu().gpr, sizeof c.regs);
            c.ram_crc = crc32_compute(g_psx_ram, g_psx_ram_size);
            const uint32_t n = uint32_t(r.tty.size());
            std::string out;
            auto put = [&](const void* p, size_t len) { out.append(static_cast<const char*>(p), len); };
            put(&c.v0, 4);
            put(&c.cycles, 8);
            put(&c.native_calls, 8);
            put(c.regs, sizeof c.regs);
            put(&c.ram_crc, 4);
            put(&n, 4);
            put(r.tty.data(), n);
            return out;
        },
        &ok);
    const size_t head = 4 + 8 + 8 + sizeof o.regs + 4 + 4;
    if (data.size() < head) return o;
    const char* p = data.data();
    std::memcpy(&o.v0, p, 4);
    std::memcpy(&o.cycles, p + 4, 8);
    std::memcpy(&o.native_calls, p + 12, 8);
    std::memcpy(o.regs, p + 20, sizeof o.regs);
    std::memcpy(&o.ram_crc, p + 20 + sizeof o.regs, 4);
    uint32_t len = 0;
    std::memcpy(&len, p + 24 + sizeof o.regs, 4);
    o.tty = data.substr(head, len);
    o.ok = ok;
    return o;
}

// The program interpreted and native: everything the guest can see agrees.
inline void expect_same(const std::string& name, uint64_t min_native_calls = 1) {
    const std::string rom = guest_run::rom_path(name);
    SKIP_WITHOUT_GUEST_ROM(rom);
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/" + name + ".exe";
    const std::string root = build_cache(exe);
    const Outcome interp = run_child(rom, "");
    const Outcome native = run_child(rom, root);
    ASSERT_TRUE(interp.ok);
    ASSERT_TRUE(native.ok);
    EXPECT_EQ(interp.native_calls, 0u);
    EXPECT_GE(native.native_calls, min_native_calls);
    std::printf("native calls %llu, cycles %llu\n", (unsigned long long)native.native_calls, (unsigned long long)native.cycles);
    EXPECT_EQ(native.tty, interp.tty);
    EXPECT_EQ(native.v0, interp.v0);
    EXPECT_EQ(native.cycles, interp.cycles);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(native.regs[i], interp.regs[i]) << "r" << i;
    EXPECT_EQ(native.ram_crc, interp.ram_crc);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace native_run
