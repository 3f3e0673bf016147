/*
 * Holds the callbacks, layers and provider pointers that the host registers and calls later, and
 * adds stateless helpers for video settings and command lines. The two draw hooks may be replaced
 * while a draw runs on another thread: a draw counts itself in flight, and a setter that swapped
 * the hook waits for that count to reach zero unless it was called from inside such a draw. The
 * pause stack, input sink, capture flag and menu pointers are plain variables without locking.
 * Pointers handed in are stored rather than copied, so their targets must outlive the
 * registration. The relaunch functions all end in one execve call, which returns only on failure.
 */
#include "platform/host_frame_services.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

const char* s_pauses[8];
// Number of pauses held, 0 to 8, and also the index of the next free slot; the current reason is
// therefore at depth - 1.
int s_pause_depth = 0;
PsxHostPauseRefuseFn s_refuse = nullptr;
std::atomic<const PsxHostOsdLayer*> s_osd_layer{nullptr};

// Callback and argument travel in one heap record so that a single pointer exchange replaces both,
// and a draw can never pair a new function with an old argument.
struct OverlayHook {
    PsxHostOverlayDrawFn fn;
    void* user;
};
std::atomic<OverlayHook*> s_overlay{nullptr};
std::atomic<int> s_overlay_in_flight{0};
// Records replaced from inside a draw: released by the next replacement made
// outside one, once no draw is in flight.
std::mutex s_retired_mutex;
std::vector<OverlayHook*> s_retired;
// Set per thread, so only a setter called from within the callback skips the wait; a setter on
// another thread still waits.
thread_local bool s_in_draw = false;

std::atomic<bool> s_hud_lock{false};
PsxHostHudDrawFn s_hud_fn = nullptr;
void* s_hud_user = nullptr;
std::atomic<int> s_hud_in_flight{0};
thread_local bool s_in_hud = false;

PsxHostInputSinkFn s_sink = nullptr;
void* s_sink_user = nullptr;
bool s_ui_capture = false;

const PsxMenuProvider* s_menu = nullptr;
const void* s_disc_ops = nullptr;

// Spin lock held just long enough to read or write the HUD function and its argument as a pair. It
// is not recursive.
void hud_lock() {
    while (s_hud_lock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(false, std::memory_order_release); }

}  // namespace

extern "C" {

// Returns false, with the stack unchanged, when the refuse probe objects or eight pauses are
// already held. Pop only after a push that returned true, otherwise the pop removes someone else's
// pause. The name pointer is kept, so the string must live until its pop.
bool psx_host_pause_push(const char* name) {
    if (s_refuse && s_refuse()) return false;
    if (s_pause_depth >= 8) return false;
    s_pauses[s_pause_depth++] = name ? name : "host";
    return true;
}
void psx_host_pause_pop(void) {
    if (s_pause_depth > 0) --s_pause_depth;
}
int psx_host_pause_depth(void) { return s_pause_depth; }
const char* psx_host_pause_reason(void) { return s_pause_depth ? s_pauses[s_pause_depth - 1] : nullptr; }
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseFn fn) { s_refuse = fn; }

void psx_host_set_osd_layer(const PsxHostOsdLayer* layer) { s_osd_layer.store(layer); }

int psx_host_osd_needs_present(void) {
    // The pointer is loaded once into a local, so the null test and the call use the same layer
    // even if another thread swaps it in between.
    const PsxHostOsdLayer* l = s_osd_layer.load();
    return l && l->needs_present ? l->needs_present() : 0;
}

void psx_host_osd_compose_layer(uint32_t* layer, int width, int height) {
    const PsxHostOsdLayer* l = s_osd_layer.load();
    if (l && l->compose_layer) l->compose_layer(layer, width, height);
}

void psx_host_osd_present_done(void) {
    const PsxHostOsdLayer* l = s_osd_layer.load();
    if (l && l->present_done) l->present_done();
}

int psx_host_osd_piece(int piece, const uint32_t** pixels, int* width, int* height) {
    const PsxHostOsdLayer* l = s_osd_layer.load();
    // The range test has to come before the array access: the layer has four piece slots, and any
    // of them may be null.
    if (!l || piece < 0 || piece >= 4 || !l->piece[piece]) return 0;
    return l->piece[piece](pixels, width, height);
}

int psx_host_osd_rewind_strip(const uint32_t** pixels, int* width, int* height, float* slide) {
    const PsxHostOsdLayer* l = s_osd_layer.load();
    if (!l || !l->rewind_strip) return 0;
    return l->rewind_strip(pixels, width, height, slide);
}

void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void* user) {
    OverlayHook* fresh = nullptr;
    if (fn) {
        fresh = new (std::nothrow) OverlayHook{fn, user};
        // When allocation fails the previous hook stays installed.
        if (!fresh) return;
    }
    OverlayHook* old = s_overlay.exchange(fresh, std::memory_order_acq_rel);
    // From inside an overlay callback the old record may still be in use by
    // this very draw: it is left behind rather than waited for.
    if (s_in_draw) {
        std::lock_guard<std::mutex> lock(s_retired_mutex);
        if (old) s_retired.push_back(old);
        return;
    }
    while (s_overlay_in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    delete old;
    std::lock_guard<std::mutex> lock(s_retired_mutex);
    for (OverlayHook* r : s_retired) delete r;
    s_retired.clear();
}
bool psx_host_overlay_has_draw(void) { return s_overlay.load(std::memory_order_acquire) != nullptr; }
void psx_host_overlay_draw(int width, int height) {
    if (width <= 0 || height <= 0) return;
    // Counting comes before loading the record. The other way round, a setter could see zero and
    // free the record between the load and the count.
    s_overlay_in_flight.fetch_add(1, std::memory_order_acq_rel);
    const OverlayHook* h = s_overlay.load(std::memory_order_acquire);
    if (h && h->fn) {
        s_in_draw = true;
        h->fn(width, height, h->user);
        s_in_draw = false;
    }
    s_overlay_in_flight.fetch_sub(1, std::memory_order_acq_rel);
}

// Once this returns on a thread that is not inside a HUD draw, the old callback is no longer
// running and its argument may be released.
void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void* user) {
    hud_lock();
    s_hud_user = fn ? user : nullptr;
    s_hud_fn = fn;
    hud_unlock();
    // This thread's own draw is part of the count, so waiting here would never end. The running
    // draw keeps using the old pair until its callback returns.
    if (s_in_hud) return;
    while (s_hud_in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}
int psx_host_hud_draw(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    hud_lock();
    const PsxHostHudDrawFn fn = s_hud_fn;
    void* user = s_hud_user;
    // Raised while the lock is still held: a setter that takes the lock afterwards is sure to see
    // this draw and wait for it. The callback then runs unlocked, which lets it call the setter
    // itself.
    s_hud_in_flight.fetch_add(1, std::memory_order_acq_rel);
    hud_unlock();
    int r = 0;
    if (fn) {
        s_in_hud = true;
        r = fn(width, height, user);
        s_in_hud = false;
    }
    s_hud_in_flight.fetch_sub(1, std::memory_order_acq_rel);
    return r;
}

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* user) {
    s_sink = fn;
    s_sink_user = user;
}
bool psx_host_input_sink_dispatch(const void* event) { return event && s_sink && s_sink(event, s_sink_user) != 0; }
void psx_host_set_ui_capture(bool on) { s_ui_capture = on; }
bool psx_host_ui_capture_active(void) { return s_ui_capture; }

// Bit mask of differing settings; changing both the fullscreen mode and the supersampling gives
// 0x01 | 0x80 = 0x81. A null argument counts as no change.
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b) {
    if (!a || !b) return 0;
    uint32_t bits = 0;
    if (a->fullscreen_mode != b->fullscreen_mode) bits |= 0x01;
    if (a->frame_generation != b->frame_generation) bits |= 0x40;
    if (a->internal_resolution != b->internal_resolution || a->supersample_milli != b->supersample_milli) bits |= 0x80;
    return bits;
}
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b) {
    if (!a || !b) return 0;
    uint32_t bits = 0;
    if (a->renderer != b->renderer) bits |= 0x01;
    if (a->internal_scale != b->internal_scale) bits |= 0x02;
    if (a->render_thread != b->render_thread || a->present_thread != b->present_thread) bits |= 0x04;
    return bits;
}
// With live_ok zero, a changed resolution or supersampling sets 0x02, the same bit as a changed
// internal scale, so callers cannot tell the two apart.
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b,
                                             int live_ok) {
    if (!a || !b) return 0;
    uint32_t bits = psx_host_video_restart_bits(a, b);
    if (!live_ok && (a->internal_resolution != b->internal_resolution || a->supersample_milli != b->supersample_milli))
        bits |= 0x02;
    return bits;
}

// Returns the full quoted length without the terminator, even when out is null or too small, so a
// first call can measure and a second can write.
size_t psx_win_cmdline_quote(const char* arg, char* out, size_t size) {
    const std::string a = arg ? arg : "";
    std::string q;
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
        q = a;
    } else {
        q = "\"";
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes matter only in front of a quote. One backslash before a quote becomes
            // three and then the quote: two for the literal backslash, one to escape the quote.
            // Before any other character the run is copied unchanged.
            if (c == '"') q.append(2 * slashes + 1, '\\');
            else q.append(slashes, '\\');
            slashes = 0;
            q += c;
        }
        q.append(2 * slashes, '\\');
        q += '"';
    }
    if (out && size) std::snprintf(out, size, "%s", q.c_str());
    return q.size();
}

char* psx_win_cmdline_join(int argc, const char* const* argv) {
    std::string all;
    for (int i = 0; i < argc; ++i) {
        const size_t n = psx_win_cmdline_quote(argv[i], nullptr, 0);
        // One byte extra for the terminator that the second call writes; the resize below drops it
        // again.
        std::string one(n + 1, '\0');
        psx_win_cmdline_quote(argv[i], one.data(), one.size());
        one.resize(n);
        if (i) all += ' ';
        all += one;
    }
    char* text = static_cast<char*>(std::malloc(all.size() + 1));
    if (!text) return nullptr;
    std::memcpy(text, all.c_str(), all.size() + 1);
    return text;
}

void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count) {
    psx_relaunch_self_in(argc, argv, extra, extra_count, environ);
}

void psx_relaunch_self_in(int argc, char** argv, const char* const* extra, int extra_count, char* const* envp) {
    if (!argv || !argv[0]) return;
    std::string exe = fennrel::platform::executable_path();
    if (exe.empty()) exe = argv[0];
    // Interval timers and the signal mask survive execve, so both are cleared first; otherwise the
    // new program could be hit by a timer it never set, or start with signals blocked.
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::setitimer(ITIMER_VIRTUAL, &off, nullptr);
    ::setitimer(ITIMER_PROF, &off, nullptr);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    char** vec = argv;
    char** built = nullptr;
    if (extra && extra_count > 0) {
        // calloc leaves the last slot null, as execve requires: argc 2 with one extra gives four
        // slots. Only the pointers are copied.
        built = static_cast<char**>(std::calloc(size_t(argc) + size_t(extra_count) + 1, sizeof(char*)));
        if (!built) return;
        for (int i = 0; i < argc; ++i) built[i] = argv[i];
        for (int i = 0; i < extra_count; ++i) built[argc + i] = const_cast<char*>(extra[i]);
        vec = built;
    }
    // execve discards unwritten stdio buffers, so they are flushed while this process still
    // exists.
    std::fflush(nullptr);
    ::execve(exe.c_str(), vec, envp ? envp : environ);
    // Reached only when execve failed; the caller then carries on in the old process.
    std::free(built);
}
void psx_relaunch_self(int argc, char** argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }

// Null removes the provider. A record with another version is refused and the current provider
// stays.
bool psx_menu_set_provider(const PsxMenuProvider* p) {
    if (p && p->version != 1) return false;
    s_menu = p;
    return true;
}
const PsxMenuProvider* psx_menu_provider(void) { return s_menu; }
void psx_menu_set_disc_ops(const void* ops) { s_disc_ops = ops; }
const void* psx_menu_disc_ops(void) { return s_disc_ops; }

}  // extern "C"
