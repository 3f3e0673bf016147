// Frames admitted by the lockstep barrier against the scripted peer on the
// loopback address (the test build's fake session): every frame's round
// trip of the local sample out and the peer's word back. A match needs 60
// frames a second; the figure is frames per second of wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "host/netplay/netplay_barrier.h"
#include "host/netplay/netplay_config.h"
#include "mods/netplay/netplay_interface.h"
#include "netplay/scripted_peer.h"

namespace {

void BM_NetplayFramesAdmitted(benchmark::State& state) {
    fennrel_test::ScriptedPeer peer({});
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    std::snprintf(cfg.peer, sizeof cfg.peer, "127.0.0.1:%d", peer.port());
    if (psx_netplay_start(&cfg) != 0) {
        state.SkipWithError("the fake session did not start");
        return;
    }
    netplay_barrier_admit(0xFFFF);  // the link comes up
    const int first = psx_netplay_sim_tick();
    for (auto _ : state) netplay_barrier_admit(0xFFFF);
    const int admitted = psx_netplay_sim_tick() - first;
    psx_netplay_shutdown();
    state.SetItemsProcessed(admitted);
    state.counters["frames_per_s"] = benchmark::Counter(double(admitted), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(double(admitted) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NetplayFramesAdmitted)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
