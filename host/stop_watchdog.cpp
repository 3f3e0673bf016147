#include "host/stop_watchdog.h"

#include <time.h>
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
// The thread made (or being made).
std::atomic<bool> g_thread_started{false};
// Armed without the thread: when it was armed (CLOCK_MONOTONIC, ns), and the
// configuration the thread is started with.
std::atomic<bool> g_armed{false};
int64_t g_armed_at_ns = 0;
HostStopWatchdogConfig g_armed_config;
volatile sig_atomic_t g_backstop_signal = 0;
// The alarm: a timer of the process's own, which (unlike alarm()) a program
// this one hands over to by exec does not inherit.
timer_t g_backstop_timer{};
std::atomic<bool> g_backstop_timer_ready{false};
// How long an armed watchdog runs without its thread: short runs (a test
// disc, a benchmark) end before it and never make a second thread.
constexpr int64_t kThreadAfterNs = 200'000'000;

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

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The soft-exit handler's note, in its context: only an alarm is armed.
void backstop_note(int sig) {
    if (g_thread_started.load()) return;
    g_backstop_signal = sig;
    if (!g_backstop_timer_ready.load()) return;
    itimerspec in_a_second{};
    in_a_second.it_value.tv_sec = 1;
    timer_settime(g_backstop_timer, 0, &in_a_second, nullptr);
}

void say(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    while (n) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

// A second after the note, in the handler of the alarm: what the thread
// would do, with what is safe in a signal handler.
void backstop_ring(int) {
    if (g_thread_started.load() || g_exit_committed.load()) return;
    int expected = 0;
    if (g_teardown_owner.compare_exchange_strong(expected, 2)) {
        if (memcard_unsaved_unlocked()) {
            // Only the main thread may write the cards: the run goes on to
            // the note's end, or to a second signal.
            g_teardown_owner.store(0);
            return;
        }
        const int sig = g_backstop_signal;
        say(sig == SIGINT    ? "fennrel: SIGINT received while the main thread was busy; ending now\n"
            : sig == SIGTERM ? "fennrel: SIGTERM received while the main thread was busy; ending now\n"
                             : "fennrel: stop signal received while the main thread was busy; ending now\n");
        ::_exit(0);
    }
    // The main thread's teardown began and has not ended in a second.
    ::_exit(0);
}

}  // namespace

void host_stop_watchdog_start(const HostStopWatchdogConfig& config) {
    if (g_thread_started.exchange(true)) return;
    std::thread(watch, config).detach();
}

void host_stop_watchdog_arm(const HostStopWatchdogConfig& config) {
    if (g_thread_started.load() || g_armed.exchange(true)) return;
    g_armed_config = config;
    g_armed_at_ns = monotonic_ns();
    struct sigaction sa {};
    sa.sa_handler = backstop_ring;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    sigevent ring{};
    ring.sigev_notify = SIGEV_SIGNAL;
    ring.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &ring, &g_backstop_timer) != 0) {
        // Without the alarm the thread is the only way: it starts now.
        host_stop_watchdog_start(config);
        return;
    }
    g_backstop_timer_ready.store(true);
    psx_soft_exit_set_note_hook(backstop_note);
}

void host_stop_watchdog_frame(void) {
    if (!g_armed.load(std::memory_order_relaxed) || g_thread_started.load(std::memory_order_relaxed)) return;
    if (psx_soft_exit_requested() == 0 && monotonic_ns() - g_armed_at_ns < kThreadAfterNs) return;
    host_stop_watchdog_start(g_armed_config);
}

bool host_stop_watchdog_thread_started(void) { return g_thread_started.load(); }

bool host_teardown_claim_main(void) {
    int expected = 0;
    return g_teardown_owner.compare_exchange_strong(expected, 1) || expected == 1;
}

void host_teardown_exit_committed(void) { g_exit_committed.store(true); }
