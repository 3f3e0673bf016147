// The open boot ROM kernel's hot calls: the VBlank event and the pad
// refresh at each vertical blank.
//
// BM_KernelVsyncPadGuestShare: what they take from the program, in guest
// cycles (exact, the same on every run): kpadcost spins in one RAM loop
// through 30 fields with a raw VBlank handler, with the kernel's VBlank
// event, and with the event and the pads running; the loop turns it loses
// are the share of the fields the kernel took ("event_share_pct" and
// "event_pads_share_pct", the second to stay under "event_pads_goal_pct",
// 1: the pads' exchange runs on the serial port's interrupts, the program
// on while each byte is on the wire).
//
// BM_KernelVsyncWaitAndPadRefresh*: the host's side, 120 fields waited for
// with WaitEvent on the VBlank event while the kernel refreshes the pad
// buffers (kvsyncwait), against the same 120 fields counted by a raw handler
// while the program spins in RAM, with no kernel work (kvsyncpoll). Both
// boot from reset on the interpreted backend; the host CPU time the
// kernel's work adds, per field, is reported as a share of a 60 Hz frame
// ("kernel_share_pct"). CPU time of this thread, not wall time: the run may
// be paced or share cores; the least of the runs is taken, as the one least
// disturbed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bios/tty.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "core/timers/timers.h"
#include "input/sio.h"
#include "native/bios_interp_backend.h"
#include "bench_machine.h"

namespace {

CPUState g_cpu;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Boots the program's ROM and runs it to its end: host CPU seconds, guest
// cycles.
bool run(const char* name, bool host_events, double* seconds, uint64_t* cycles) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/" + name + ".rom";
    std::vector<uint8_t> image;
    if (!bench_read_file(rom, &image) || image.size() != PSX_BIOS_IMAGE_BYTES) return false;
    const double t0 = thread_cpu_seconds();
    psx_guest_tty_reset();
    memory_init(rom.c_str());
    psx_cpu_state_init(&g_cpu);
    psx_cpu_state_attach(&g_cpu);
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state(0xFFFF);
    const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size());
    if (!backend || !psx_bios_register(backend) || !psx_bios_activate(backend)) return false;
    psx_bios_hle_configure(host_events ? 1 : 0, 0);
    g_cpu.pc = 0xBFC00000u;
    psx_scheduler_run(&g_cpu);
    *seconds = thread_cpu_seconds() - t0;
    *cycles = psx_get_cycle_count();
    return true;
}

void kernel_hot_calls(benchmark::State& state, bool host_events) {
    double wait_s = 1e9, poll_s = 1e9;
    uint64_t wait_cycles = 0, poll_cycles = 0;
    int runs = 0;
    for (auto _ : state) {
        double w = 0, p = 0;
        if (!run("kvsyncpoll", host_events, &p, &poll_cycles) || !run("kvsyncwait", host_events, &w, &wait_cycles)) {
            state.SkipWithError("kvsyncwait.rom / kvsyncpoll.rom not built");
            return;
        }
        wait_s = std::min(wait_s, w);
        poll_s = std::min(poll_s, p);
        ++runs;
    }
    if (runs == 0) return;
    const double per_field_s = (wait_s - poll_s) / 120.0;
    state.counters["wait_ms"] = wait_s * 1e3;
    state.counters["poll_ms"] = poll_s * 1e3;
    state.counters["kernel_us_per_field"] = per_field_s * 1e6;
    state.counters["kernel_share_pct"] = per_field_s / (1.0 / 60.0) * 100.0;
    state.counters["guest_cycles_wait"] = double(wait_cycles);
    state.counters["guest_cycles_poll"] = double(poll_cycles);
}

// kpadcost's line "padcost fields <n> raw <turns> event <turns> pads <turns>".
void kernel_guest_share(benchmark::State& state, bool host_events) {
    unsigned fields = 0, raw = 0, event = 0, pads = 0;
    for (auto _ : state) {
        double s = 0;
        uint64_t cycles = 0;
        if (!run("kpadcost", host_events, &s, &cycles)) {
            state.SkipWithError("kpadcost.rom not built");
            return;
        }
        std::string tty(PSX_GUEST_TTY_RING_SIZE, '\0');
        tty.resize(psx_guest_tty_snapshot(tty.data(), tty.size(), nullptr));
        const size_t at = tty.find("padcost fields ");
        if (at == std::string::npos ||
            std::sscanf(tty.c_str() + at, "padcost fields %u raw %u event %u pads %u", &fields, &raw, &event,
                        &pads) != 4 ||
            raw == 0) {
            state.SkipWithError("kpadcost printed no measure");
            return;
        }
    }
    state.counters["raw_turns_per_field"] = double(raw) / fields;
    state.counters["event_share_pct"] = (1.0 - double(event) / raw) * 100.0;
    state.counters["event_pads_share_pct"] = (1.0 - double(pads) / raw) * 100.0;
    state.counters["pads_share_pct"] = (double(event) - double(pads)) / raw * 100.0;
    state.counters["event_pads_goal_pct"] = 1.0;
}

void BM_KernelVsyncPadGuestShare(benchmark::State& state) { kernel_guest_share(state, false); }
void BM_KernelVsyncPadGuestShareHostEvents(benchmark::State& state) { kernel_guest_share(state, true); }
void BM_KernelVsyncWaitAndPadRefresh(benchmark::State& state) { kernel_hot_calls(state, false); }
void BM_KernelVsyncWaitAndPadRefreshHostEvents(benchmark::State& state) { kernel_hot_calls(state, true); }

BENCHMARK(BM_KernelVsyncPadGuestShare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelVsyncPadGuestShareHostEvents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelVsyncWaitAndPadRefresh)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelVsyncWaitAndPadRefreshHostEvents)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
