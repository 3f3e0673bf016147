// The stop watchdog: a SIGINT or SIGTERM is only noted by its handler, and
// the main thread ends the run at its next frame. When the main thread is
// held somewhere it cannot look at the note (a first picture that takes the
// graphics driver seconds to prepare, a window the system never maps, a
// guest that never reaches a vertical blank), the watchdog ends the run
// itself within a second: the memory cards are written and the process
// ends with status 0.
#pragma once

struct HostStopWatchdogConfig {
    int poll_ms = 1000;  // how often the note is looked at besides the handler's wake-up
    int grace_ms = 400;  // the main thread's time to begin its own teardown
    int hard_ms = 700;   // the latest end after the note, teardown or not
    int card_wait_ms = 200;  // how long a card access of the main thread may hold the cards
    void (*flush)(void) = nullptr;  // what is written first (the memory cards when null)
};

// Starts the watchdog thread (once per process).
void host_stop_watchdog_start(const HostStopWatchdogConfig& config = HostStopWatchdogConfig{});

// The watchdog without its thread for now: a process that has never made a
// second thread keeps the C library's single-threaded paths (its allocator
// and streams take no locks), which a short run pays for otherwise (about
// 5 % of a headless start on two CPUs). The frame work starts the thread
// (host_stop_watchdog_frame) once the run has gone on for a while or a stop
// is noted. Until then a stop noted by the handler arms an alarm (a timer
// of this process, not inherited by a program it hands over to): when it
// rings and the main thread has not begun its teardown, the process ends
// with status 0 and the watchdog's message, unless a memory card holds
// writes its file does not have yet, which only the main thread may write:
// then the run is left to end when the main thread gets to the note (a
// second signal ends it at once, as always). A teardown that began and is
// still going when it rings is ended as the thread would end it.
void host_stop_watchdog_arm(const HostStopWatchdogConfig& config = HostStopWatchdogConfig{});
// Called by the frame work: starts the armed watchdog's thread when its time
// has come (a cheap look otherwise).
void host_stop_watchdog_frame(void);
// Whether the watchdog's thread runs (what the tests look at).
bool host_stop_watchdog_thread_started(void);

// The teardown of the run is claimed by one side only: the main thread
// (answers true, also when it already holds it) or the watchdog. A main
// thread that finds the watchdog's claim must not tear down: the watchdog is
// ending the process.
bool host_teardown_claim_main(void);

// Said by the main thread when its teardown is done and the process ends
// through its exit handlers: the watchdog then leaves the end to them.
void host_teardown_exit_committed(void);
