#include "host/run_teardown.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/precise_slice.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/scheduler.h"
#include "core/env_switch.h"
#include "core/file_replace.h"
#include "debug/crash_report.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "host/audio/audio_output.h"
#include "mods/netplay/netplay_interface.h"
#include "host/stop_watchdog.h"
#include "host/input/input_config.h"
#include "host/input/local_mouse.h"
#include "input/memcard/memcard.h"
#include "menu/osd.h"
#include "native/compile/overlay_startup.h"
#include "render/gl_render_thread.h"
#include "replace/fmv_hd/fmv_hd.h"
#include "replace/gpu_hd_textures.h"
#include "state/replay_session.h"
#include "state/rewind.h"

extern "C" void shutdown_runtime(void) {
    // The stop watchdog may already be ending the process (the main thread
    // was held too long after a stop signal): no second teardown beside it.
    while (!host_teardown_claim_main()) ::pause();
    static bool done = false;
    if (done) return;
    done = true;
    host_osd_set_rec(0);
    // The OpenGL renderer's render and present threads end here, their
    // drawing done (the process may end without the window's teardown).
    gl_renderer_render_thread_stop();
    // The texture-pack session: its queued dumps written, its packs closed.
    gpu_hd_textures_shutdown();
    // The HD movie decoders: stopped and joined (no worker outlives main).
    gpu_fmv_hd_shutdown();
    debug_server_shutdown();
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    // A replay that plays ends as incomplete (its verdict written), a
    // recording is saved, and the replay's cards and settings go back.
    replay_session_shutdown();
    memcard_flush_all();
    // The background compiler and the capture: stopped, drained, written.
    FennrelV4::overlay_session_shutdown();
    // The audio device and its ring, then the player's gamepad (rumble and
    // force feedback stopped). The window is left to the caller.
    host_audio_close();
    close_player(player_input());
}

extern "C" void host_exit_from_frame(const char* origin) { host_exit_from_frame_status(origin, 0); }

extern "C" void host_exit_from_frame_status(const char* origin, int status) {
    if (origin) psx_crash_trace_set_exit_origin(origin);
    shutdown_runtime();
    host_teardown_exit_committed();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

extern "C" void host_exit_on_stop_signal(void) {
    const int sig = psx_soft_exit_requested();
    if (sig == 0) return;
    std::printf("fennrel: %s received, exiting\n", sig == SIGINT    ? "SIGINT"
                                                   : sig == SIGTERM ? "SIGTERM"
                                                                    : "stop signal");
    host_exit_from_frame(psx_soft_exit_origin(sig));
}

extern "C" void teardown_game_session_keep_lobby(void) {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    // A replay that plays ends as incomplete (its verdict written), a
    // recording is saved, and the replay's cards and settings go back.
    replay_session_shutdown();
    memcard_flush_all();
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
}

bool& host_match_from_lobby() {
    static bool flag = false;
    return flag;
}

void host_format_exit_trace(const CPUState& cpu, FILE* f) {
    const uint32_t sp = cpu.gpr[29];
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu.pc, cpu.gpr[31], sp, static_cast<unsigned long long>(g_fntrace_seq));
    const uint64_t seq = g_fntrace_seq;
    const uint64_t count = seq < 128 ? seq : 128;
    for (uint64_t i = seq - count; i < seq; ++i) {
        FntraceRecord r{};
        fntrace_get(i, &r);
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     static_cast<unsigned long long>(i), r.frame, r.pc, r.ra, r.sp, r.a0, r.a1,
                     i + 1 < seq ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    const uint32_t base = (sp & ~3u) - 64u;
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t addr = base + 4u * k;
        const uint32_t val = cpu.read_word ? cpu.read_word(addr) : 0u;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, k + 1 < 40 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
}

bool host_write_exit_trace(const CPUState& cpu, const char* path) {
    // Formatted in memory, then replaced whole: a link in the working folder
    // is replaced, never written through. A diagnostic of the last run, so
    // not synced to the disk: a reader sees the old trace or the new one.
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    if (!f) return false;
    host_format_exit_trace(cpu, f);
    const bool formatted = std::fclose(f) == 0;
    // Another entry in its place (a FIFO, a link) is replaced, and named.
    struct stat before;
    const bool odd = lstat(path, &before) == 0 && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode);
    const int err = formatted && text ? psx_replace_file_unsynced(path, text, length) : EIO;
    std::free(text);
    if (err != 0)
        std::fprintf(stderr, "fennrel: %s is not written (%s)\n", path, err == EISDIR ? "it is a folder" : std::strerror(err));
    else if (odd)
        std::fprintf(stderr, "fennrel: %s was %s; the trace took its place\n", path,
                     S_ISFIFO(before.st_mode)   ? "a FIFO"
                     : S_ISSOCK(before.st_mode) ? "a socket"
                     : S_ISLNK(before.st_mode)  ? "a symbolic link"
                                                : "a device");
    return err == 0;
}

int host_run_completed(const CPUState& cpu) {
    if (psx_return_to_lobby_requested() && host_match_from_lobby()) {
        // Back to the lobby: no loop into the set-up, a new match is a new process.
        teardown_game_session_keep_lobby();
        psx_lobby_disconnect();
        return 0;
    }
    host_write_exit_trace(cpu);
    if (psx_env_on("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("fennrel runtime: execution completed, PC=0x%08X\n", cpu.pc);
    std::printf("fennrel runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, uint32_t(psx_game_address_in_text(g_slice_exit_pc)),
                g_slice_exit_want);
    shutdown_runtime();
    return 0;
}
