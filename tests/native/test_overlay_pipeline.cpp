// The whole overlay pipeline on a guest program: a function loaded into RAM
// through the CD-ROM DMA path is interpreted and captured, autocapture
// commits the capture store and asks for a compile, the background compiler
// runs our generator (tools/mips2c --captures) without a shell, the loader
// rescans and later calls run natively, with the same guest result as an
// interpreter-only run. Each boot runs in a child process of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/cpu/interpreter.h"
#include "core/diag/fntrace.h"
#include "core/dma/dma.h"
#include "guest_run.h"
#include "mods/mod_runtime_services.h"
#include "native/capture/autocapture.h"
#include "native/capture/capture_store.h"
#include "native/compile/autocompile.h"
#include "native/native_services.h"
#include "native/overlay/overlay_loader.h"
#include "native_run.h"
#include "loopback_client.h"
#include "platform/process.h"
#include "program_place.h"
#include "temp_folder.h"

using fennrel_test::loopback_ask;

namespace {

namespace fs = std::filesystem;

struct Pipeline {
    bool compile = false;
    std::string root, tier, captures;
    uint64_t frame = 0, ms = 0;
    std::string status_after_rescan, capture;
    uint64_t native_at_rescan = ~0ull;
};
Pipeline g_p;

uint64_t frame_now() { return g_p.frame; }
uint64_t ms_now() { return g_p.ms; }

int hook(CPUState* cpu, uint32_t phys) {
    switch (fetch_word(phys)) {
    case 0x3C00FE21u: {  // host_load(dst, src, len): a CD-ROM DMA load
        fntrace_mark_game_started(cpu);
        const uint32_t len = (cpu->gpr[6] + 3) & ~3u;
        const uint8_t* src = g_psx_ram + (cpu->gpr[5] & g_psx_ram_mask);
        std::string copy(reinterpret_cast<const char*>(src), len);
        cpu->gpr[2] = uint32_t(dma_host_cdrom_write(cpu->gpr[4] & 0x1FFFFFFFu, copy.data(), len, -1));
        return 1;
    }
    case 0x3C00FE22u: {  // host_frame: the frame loop's work at a vertical blank
        g_p.frame += 120;
        g_p.ms += 2000;
        overlay_autocapture_wait_writer();
        overlay_autocapture_tick();
        while (autocompile_busy()) {
            autocompile_poll_main();
            if (!autocompile_busy()) {
                // The first compile is the one this run is about: keep what
                // it left, and capture nothing more.
                char buf[4096];
                autocompile_status_json(buf, sizeof buf);
                g_p.status_after_rescan = buf;
                OverlayLoaderStats st{};
                overlay_loader_get_stats(&st);
                g_p.native_at_rescan = st.native_calls;
                const std::vector<uint8_t> caps = guest_run::read_all(g_p.captures);
                g_p.capture.assign(caps.begin(), caps.end());
                overlay_autocapture_set_enabled(0);
                break;
            }
            usleep(2000);
        }
        cpu->gpr[2] = 0;
        return 1;
    }
    default:
        return 0;
    }
}

void prepare() {
    g_psx_func_override_hook = hook;
    overlay_loader_reset();  // the child starts with what its parent's loader held
    overlay_loader_init(g_p.root.c_str(), "TEST", 0);
    if (!g_p.compile) return;
    overlay_capture_set_path(g_p.captures.c_str());
    overlay_capture_set_enabled(1);
    overlay_autocapture_set_clock(frame_now, ms_now);
    const std::string tool = std::string(FENNREL_BINARY_DIR) + "/tools/mips2c";
    const char* const argv[] = {tool.c_str(), "--captures", g_p.captures.c_str(), "--out-dir", g_p.tier.c_str()};
    autocompile_configure_argv(argv, 5, nullptr);
    overlay_autocapture_set_enabled(1);
}

struct Outcome {
    std::string tty, status, capture;
    uint64_t native_calls = 0, native_at_rescan = 0;
};

// Boots overlaytest in a child; what it saw comes back through a pipe.
Outcome run(bool compile, const std::string& root, const std::string& tier) {
    Outcome o;
    const std::string data = native_run::in_child([&] {
        g_p.compile = compile;
        g_p.root = root;
        g_p.tier = tier;
        g_p.captures = root + "/overlay_captures.json";
        const guest_run::Result r = guest_run::boot_and_run(guest_run::rom_path("overlaytest"), prepare);
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        OverlayLoaderStats st{};
        overlay_loader_get_stats(&st);
        return r.tty + '\0' + g_p.status_after_rescan + '\0' + std::to_string(st.native_calls) + '\0' +
               std::to_string(g_p.native_at_rescan) + '\0' + g_p.capture + '\0';
    });
    std::string parts[5];
    size_t at = 0;
    for (std::string& p : parts) {
        const size_t z = data.find('\0', at);
        if (z == std::string::npos) return o;
        p = data.substr(at, z - at);
        at = z + 1;
    }
    o.tty = parts[0];
    o.status = parts[1];
    o.native_calls = std::strtoull(parts[2].c_str(), nullptr, 10);
    o.native_at_rescan = std::strtoull(parts[3].c_str(), nullptr, 10);
    o.capture = parts[4];
    return o;
}

TEST(OverlayPipeline, CapturedCodeIsCompiledAndRunsNatively) {
    const std::string rom = guest_run::rom_path("overlaytest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    std::string tier;
    const std::string root = native_run::make_cache(&tier);
    ASSERT_FALSE(root.empty());
    const Outcome interp = run(false, root, tier);
    ASSERT_NE(interp.tty.find("result "), std::string::npos) << interp.tty;
    EXPECT_EQ(interp.native_calls, 0u);

    const Outcome native = run(true, root, tier);
    EXPECT_EQ(native.tty, interp.tty);
    EXPECT_NE(native.status.find("\"state\":\"idle\""), std::string::npos) << native.status;
    EXPECT_NE(native.status.find("\"rescans\":1"), std::string::npos) << native.status;
    const size_t ok = native.status.find("\"shard_ok\":");
    ASSERT_NE(ok, std::string::npos);
    EXPECT_GE(std::atoi(native.status.c_str() + ok + 11), 1) << native.status;
    EXPECT_NE(native.status.find("\"fails\":0"), std::string::npos) << native.status;
    EXPECT_EQ(native.native_at_rescan, 0u);
    EXPECT_GE(native.native_calls, 5u) << "later calls run natively";

    // The capture store the compile read: the loaded region, its entry a seed.
    EXPECT_NE(native.capture.find("\"load_addr\": \"0x80100000\""), std::string::npos) << native.capture;
    EXPECT_NE(native.capture.find("\"seeds\": [\"0x80100000\"]"), std::string::npos);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The same road in the real program, as a player meets it: the overlay
// disc's program reads OVERLAY.BIN from its disc through the kernel's cdrom:
// device and calls it once a frame. Its game.toml turns the overlay cache
// on, and the build's staged overlay_toolchain/ sits beside the program
// (both linked into a private folder, so the shard cache and the capture
// store are made there). The first run interprets the overlay, captures it
// and compiles it in the background (the test presses START through the
// debug server once the shard is in the cache, so the run is not stopped
// while the compile runs); the second run loads the shard at start and
// calls the overlay natively, with the same TTY.
namespace ovldisc {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tty_of(const std::string& out) {
    std::string tty;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tty: ", 0) == 0) tty += line.substr(5) + "\n";
    return tty;
}

// A finished shard of the overlay's region (its manifest is renamed into
// place after the library) anywhere under the cache root.
bool overlay_shard_ready(const fs::path& cache) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("80100000_", 0) == 0 && it->path().extension() == ".ranges") return true;
    }
    return false;
}

}  // namespace ovldisc

TEST(OverlayPipeline, OverlayFromTheDiscGoesNativeOnTheNextRun) {
    using namespace std::chrono_literals;
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/ovldisc.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    const fs::path toolchain = fs::path(FENNREL_BINARY_DIR) / "overlay_toolchain";
    ASSERT_TRUE(fs::exists(toolchain / "mips2c")) << "the build stages the toolchain beside the program";
    const fs::path dir = fennrel_test::make_temp_folder("fennrel-ovldisc-");
    ASSERT_FALSE(dir.empty());
    struct Gone {
        fs::path p;
        ~Gone() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } gone{dir};  // a failed assertion leaves nothing behind either
    fennrel_test::place_program(dir);  // the toolchain's link beside it
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Overlay disc\"\nexe = \"" FENNREL_GUEST_DIR
                                        "/ovldisc.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                        "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_cache = true\n";
    const std::vector<std::string> argv{(dir / "fennrel").string(), "--headless", "--game", (dir / "game.toml").string(),
                                        "--disc", disc, "--memcard-dir", (dir / "cards").string()};

    // First run: interpreted, captured and compiled; ended by START once
    // the overlay's shard is in the cache. The compiler runs niced below
    // the game, so on a loaded machine it gets a small share of the CPU and
    // takes minutes, and the overlay may have run its course before the
    // compile that missed it ends (its code is captured and compiled after
    // that one): the wait follows the run (the shard, the warning of
    // compiles that keep failing, or the run's end), and the run's own limit
    // is the only clock.
    std::vector<std::string> first = argv;
    first.insert(first.end(), {"--debug-port", "0"});
    const fs::path log = dir / "first.log";
    const int pid = fennrel_test::spawn_to_file(first, {{"PSX_EXIT_AFTER_MS=900000"}, dir.string()}, log.string());
    ASSERT_GT(pid, 0);
    int port = 0;
    bool ready = false, ended = false;
    for (;;) {
        const std::string out = ovldisc::slurp(log);
        const std::string key = "LISTENING on 127.0.0.1:";
        const size_t at = out.find(key);
        if (at != std::string::npos) port = std::atoi(out.c_str() + at + key.size());
        if (port > 0 && out.find("tty: waiting for START") != std::string::npos &&
            ovldisc::overlay_shard_ready(dir / "cache")) {
            ready = true;
            break;
        }
        if (out.find("fennrel: WARNING: overlay autocompile has failed") != std::string::npos) break;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (ready) {
        // The loader's status over the debug port: running, on this cache.
        const std::string status = loopback_ask(port, "{\"cmd\":\"overlay_loader_status\",\"id\":7}\n");
        EXPECT_EQ(status.rfind("{\"id\":7,\"ok\":true,\"active\":1,", 0), 0u) << status;
        EXPECT_NE(status.find("\"cache_dir\":\""), std::string::npos) << status;
        EXPECT_NE(status.find("cache"), std::string::npos) << status;
        EXPECT_NE(status.find(",\"shards\":"), std::string::npos) << status;
        EXPECT_NE(loopback_ask(port, "{\"cmd\":\"press\",\"buttons\":65527,\"frames\":30}\n"), "");
    }
    // Without the shard, the capture and compile state says where it stopped.
    std::string why;
    if (!ready && !ended && port > 0)
        why = loopback_ask(port, "{\"cmd\":\"autocompile_status\",\"id\":8}\n");
    int status = 0;
    if (!ready && !ended) kill(pid, SIGTERM);
    if (!ended) waitpid(pid, &status, 0);
    const std::string out1 = ovldisc::slurp(log);
    ASSERT_TRUE(ready) << why << "\n" << out1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out1;
    // The staged toolchain compiles: no "no bundled toolchain".
    EXPECT_NE(out1.find("fennrel: gcc tier using bundled toolchain"), std::string::npos) << out1;
    EXPECT_NE(out1.find("fennrel: overlay autocompile enabled (gcc)"), std::string::npos) << out1;
    EXPECT_EQ(out1.find("no bundled toolchain"), std::string::npos) << out1;
    const std::string tty1 = ovldisc::tty_of(out1);
    EXPECT_NE(tty1.find("result "), std::string::npos) << out1;
    EXPECT_NE(tty1.find("DONE passed="), std::string::npos) << out1;
    const unsigned long long native1 = guest_run::number_after(out1, "fennrel: native calls: ");

    // Second run: the shard is loaded at start, the overlay runs natively.
    status = 0;
    const std::string out2 =
        fennrel_test::program_output(argv, &status, {{"PSX_HOLD_PADS=FFF7", "PSX_EXIT_AFTER_MS=240000"}, dir.string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out2;
    EXPECT_EQ(ovldisc::tty_of(out2), tty1);
    const unsigned long long native2 = guest_run::number_after(out2, "fennrel: native calls: ");
    EXPECT_GE(native2, 200u) << out2;  // every call of the overlay
    EXPECT_NE(native2, ~0ull) << out2;
    EXPECT_LT(native1, native2) << out1;
}

}  // namespace
