#include "host/stop_watchdog.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "debug/crash_report.h"
#include "debug/soft_exit_wait.h"
#include "input/memcard/memcard.h"

namespace {

// 0 nobody, 1 the main thread, 2 the watchdog.
std::atomic<int> g_teardown_owner{0};
// The main thread's teardown is done and the process is ending (its exit
// handlers run): nothing is left for the watchdog to cut short.
std::atomic<bool> g_exit_committed{false};

void watch(HostStopWatchdogConfig c) {
    using namespace std::chrono;
    int sig = 0;
    // The handler wakes the wait when it notes the signal; the wait still
    // ends every poll_ms, so a note made without the handler is seen too.
    while ((sig = psx_soft_exit_wait(c.poll_ms)) == 0) {
    }
    const auto noted = steady_clock::now();
    while (steady_clock::now() - noted < milliseconds(c.grace_ms)) std::this_thread::sleep_for(milliseconds(5));
    // The main thread has had its time and the process is still here.
    int expected = 0;
    if (g_teardown_owner.compare_exchange_strong(expected, 2)) {
        // It never began the teardown: it is held somewhere. Write what the
        // player keeps, then end.
        std::fprintf(stderr, "fennrel: %s received while the main thread was busy; ending now\n",
                     sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "stop signal");
        if (c.flush) c.flush();
        else if (memcard_flush_all_for_exit(c.card_wait_ms) != 0)
            std::fprintf(stderr, "fennrel: a memory card access did not end in time; the card files keep their last save\n");
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    // The main thread is tearing down: it ends the process, unless its
    // teardown itself hangs (in a driver, a device close).
    while (steady_clock::now() - noted < milliseconds(c.hard_ms)) {
        if (g_exit_committed.load()) return;
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (g_exit_committed.load()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

}  // namespace

void host_stop_watchdog_start(const HostStopWatchdogConfig& config) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    std::thread(watch, config).detach();
}

bool host_teardown_claim_main(void) {
    int expected = 0;
    return g_teardown_owner.compare_exchange_strong(expected, 1) || expected == 1;
}

void host_teardown_exit_committed(void) { g_exit_committed.store(true); }
