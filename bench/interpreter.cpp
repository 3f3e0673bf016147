// Interpreter speed on a CPU-bound guest program (guest/programs/benchcpu.c)
// booted from the open boot ROM through the interpreted BIOS backend.
// Reports guest instructions and guest cycles per host second and the ratio
// of guest time to the console's 33.8688 MHz clock. The second benchmark runs
// it with every widescreen site list and table full, on the page of the
// program's own code, and a margin above 0: the cost of the widescreen hooks
// of interpreted code against the plain run. The fourth runs it with
// translation tables applied (every call's arguments scanned).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/ws_hooks.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/hooks.h"
#include "core/bios/tty.h"
#include "geometry/widescreen.h"
#include "native/bios_interp_backend.h"
#include "replace/text_xlate.h"
#include "bench_machine.h"

namespace {

CPUState g_cpu;

void run_benchcpu(benchmark::State& state);

void BM_InterpreterBenchCpu(benchmark::State& state) { run_benchcpu(state); }

void BM_InterpreterBenchCpuWideSites(benchmark::State& state) {
    // benchcpu's code lies at 0x80010000 and is under 3 KiB (see
    // benchcpu.map): the sites fill the top kilobyte of that page, so every
    // instruction of the program shares a page with 256 sites of every kind
    // and is told apart from them by the interpreter's site-word filter,
    // while no site falls on one of its instructions (its results, and the
    // status it returns, stay those of the plain run).
    constexpr uint32_t kBase = 0x80010C00u;
    std::vector<uint32_t> sites(256), words(256), masks(256, 4), operands(256, 1);
    std::vector<int32_t> results(256, 0), halves(256, 160);
    for (uint32_t i = 0; i < 256; ++i) sites[i] = kBase + 4 * i;
    const uint32_t* p = sites.data();
    // Address lists: every kind, 256 each.
    gpu_ws_set_cull_screen_x_sites(p, 256);
    gpu_ws_set_slti_lower_cull_sites(p, 256);
    gpu_ws_set_negsub_cull_sites(p, 256);
    gpu_ws_set_vxrange_cull_sites(p, 256);
    gpu_ws_set_depth_cull_sites(p, 256);
    gpu_ws_set_plane_nx_sites(p, 256);
    gpu_ws_set_xclip_load_sites(p, 256);
    gpu_ws_set_explicit_cull_sites(p, 256, p, 256, p, 256);
    gpu_ws_set_branch_cull_sites(p, 256, p, 256, p, 256);
    gpu_ws_set_clip_edge_x_load_sites(p, 256, 0);
    gpu_ws_set_bias_lower_cull_sites(p, 256);
    // Address-and-word tables.
    std::fill(words.begin(), words.end(), 0x0109502Bu);  // SLTU t2, t0, t1
    const uint32_t* w = words.data();
    gpu_ws_set_masked_reject_sites(p, w, masks.data(), 256);
    gpu_ws_set_packed_x_sites(p, w, 256);
    gpu_ws_set_angle_sites(p, w, 256);
    gpu_ws_set_signed_x_bound_sites(p, w, 64);
    gpu_ws_set_cull_keep_sites(p, w, results.data(), 256);
    gpu_ws_set_cull_scale_sites(p, w, operands.data(), halves.data(), 256);
    const std::vector<uint32_t> bgtz(256, 0x1E000004u), blez(256, 0x1A000004u);  // BGTZ / BLEZ s0
    psx_mod_set_native_wide_nclip_sites(p, bgtz.data(), 256);
    psx_mod_set_native_wide_nclip_zero_sites(p, blez.data(), 256);
    // Vertex folds (3 per record), the split-screen width, backdrop and cone sites.
    std::vector<int32_t> counts(64, 3);
    std::vector<uint32_t> folds(256), expected(256, 0), regs(256, 8), consumers(64), consumer_words(64, 0);
    for (uint32_t j = 0; j < 64; ++j) {
        for (uint32_t k = 0; k < 4; ++k) folds[4 * j + k] = sites[4 * j + k];
        consumers[j] = sites[4 * j + 3];
    }
    gpu_ws_set_sxy_cull_sites(counts.data(), folds.data(), expected.data(), regs.data(), consumers.data(),
                              consumer_words.data(), 64);
    gpu_ws_set_local_viewport_width_sites(p, 16);
    psx_ws_set_backdrop_sites(p, 16);
    gpu_ws_set_aspect_cone(p, w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 256, 0, nullptr, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    gpu_ws_set_margin_override(53);
    if (psx_interp_widescreen_hooks() != 2) {
        state.SkipWithError("the site pages are not hooked");
        gpu_ws_reset();
        return;
    }
    run_benchcpu(state);
    gpu_ws_reset();
}

// One site on the program's page and nothing else: the cost of the
// site-word filter alone, against which the full lists show what the
// number of sites adds (nothing, while no site is executed).
void BM_InterpreterBenchCpuOneSite(benchmark::State& state) {
    const uint32_t site = 0x80010C00u;
    gpu_ws_set_cull_screen_x_sites(&site, 1);
    gpu_ws_set_margin_override(53);
    run_benchcpu(state);
    gpu_ws_reset();
}

void run_benchcpu(benchmark::State& state) { bench_run_guest_program(state, "benchcpu.rom", &g_cpu); }

// Translation tables loaded and applied (1000 entries, none of them the
// program's strings): every call the interpreter makes goes through the
// translator's argument scan, against the plain run.
void BM_InterpreterBenchCpuXlateTables(benchmark::State& state) {
    char pattern[] = "/tmp/fennrel-bench-xlate-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temp folder");
        return;
    }
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/translations");
    {
        std::ofstream t(dir + "/translations/table.toml");
        for (int i = 0; i < 1000; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "8365%04X", 0x8140 + i);
            t << "[[entry]]\nsrc_hex = \"" << hex << "\"\nen = \"Text " << i << "\"\n";
        }
    }
    FennrelV4::text_xlate_reset_for_tests();
    text_xlate_init(dir.c_str(), "en");
    if (!g_psx_text_entry_hook) state.SkipWithError("the tables did not load");
    else run_benchcpu(state);
    char stats[512];
    text_xlate_debug_json("stats", stats, sizeof stats);
    state.SetLabel(stats);
    FennrelV4::text_xlate_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_InterpreterBenchCpu)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuOneSite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuWideSites)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterBenchCpuXlateTables)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
