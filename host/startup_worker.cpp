#include "host/startup_worker.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "config/game_config.h"
#include "core/env_switch.h"
#include "core/diag/launch_timing.h"
#include "native/compile/overlay_startup.h"

namespace {

struct Worker {
    std::thread thread;
    std::string error;  // written by the worker, read after the join
};

Worker& worker() {
    static Worker* w = new Worker();  // outlives exit handlers
    return *w;
}

}  // namespace

void host_startup_worker_start(const FennrelV4::GameConfig& game, const char* argv0) {
    if (!game.runtime.overlay_cache) return;
    Worker& w = worker();
    if (w.thread.joinable()) return;
    FennrelV4::OverlayStartupInputs in = FennrelV4::overlay_startup_inputs(game, argv0, game.id);
    w.error.clear();
    // The worker reads its environment from a copy taken here, on the main
    // thread, before it starts: the launcher stage may unsetenv meanwhile.
    w.thread = std::thread([in = std::move(in), env = PsxEnvSnapshot::capture(), &w] {
        t_psx_env_snapshot = &env;
        try {
            FennrelV4::overlay_startup_job(in);
        } catch (const std::exception& e) {
            w.error = e.what();
            if (w.error.empty()) w.error = "unknown error";
        } catch (...) {
            w.error = "unknown error";
        }
        t_psx_env_snapshot = nullptr;
    });
}

std::string host_startup_worker_join() {
    Worker& w = worker();
    if (!w.thread.joinable()) return {};
    {
        FennrelV4::HostLaunchTimingScope scope(FennrelV4::HostLaunchStage::overlay_join, "overlay_join", "");
        w.thread.join();
    }
    std::string error;
    error.swap(w.error);
    return error;
}

bool host_startup_worker_running() { return worker().thread.joinable(); }
