// Start-up of the fennrel executable: a process is started on a boot image
// whose first instruction jumps to address 0 (the end of a run), so the time
// from exec to exit is the start-up to the first guest instruction plus a
// two-instruction run and the exit. Also the in-process part alone: the
// machine set up from the bus to the activated interpreted backend.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/bus/memory.h"
#include "core/timers/timers.h"
#include "native/bios_interp_backend.h"

extern char** environ;

namespace {

// A 512 KiB image: JR $zero and its delay slot at the reset vector.
const std::string& quick_exit_rom() {
    static std::string path;
    if (!path.empty()) return path;
    char name[] = "/tmp/fennrel-bench-startup-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return path;
    std::vector<unsigned char> image(PSX_BIOS_IMAGE_BYTES, 0);
    image[0] = 0x08;  // jr $zero (the slot after it is a NOP)
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t w = ::write(fd, image.data() + done, image.size() - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    ::close(fd);
    if (done == image.size()) {
        path = name;
        std::atexit([] { ::unlink(quick_exit_rom().c_str()); });
    } else {
        ::unlink(name);
    }
    return path;
}

void BM_ProcessStartToFirstInstruction(benchmark::State& state) {
    const std::string& rom = quick_exit_rom();
    if (rom.empty()) {
        state.SkipWithError("cannot write the boot image");
        return;
    }
    const std::string exe = std::string(FENNREL_BINARY_DIR) + "/fennrel";
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--headless"),
                               const_cast<char*>("--bios"), const_cast<char*>(rom.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start fennrel");
            break;
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("fennrel did not end with status 0");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_ProcessStartToFirstInstruction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine's own set-up, as the executable does it, in this process (the
// first iteration pays the page faults of memory first touched).
void BM_MachineSetUp(benchmark::State& state) {
    const std::string& rom = quick_exit_rom();
    std::vector<uint8_t> image(PSX_BIOS_IMAGE_BYTES, 0);
    image[0] = 0x08;
    static CPUState cpu;
    for (auto _ : state) {
        memory_init(rom.c_str());
        psx_cpu_state_init(&cpu);
        psx_cpu_state_attach(&cpu);
        psx_cycles_reset_for_boot();
        interrupts_init();
        dma_init();
        timers_init();
        const PsxBiosBackend* backend = psx_bios_interp_backend_for_image(image.data(), image.size());
        if (!backend || !psx_bios_register(backend) || !psx_bios_activate(backend)) {
            state.SkipWithError("no interpreted backend");
            break;
        }
    }
}
BENCHMARK(BM_MachineSetUp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
