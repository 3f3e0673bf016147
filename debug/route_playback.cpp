// The debug route: an input route file preloaded before the first frame
// (PSX_DEBUG_INPUT_ROUTE_FILE, or the debug server's `input_route_preload`
// while the start is held) that drives the pads one word a frame, watched by
// the same observer as an admitted route and repositioned by
// `input_route_seek`. Emulation thread only.
#include "debug/route_playback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/frame_count.h"
#include "debug/input_overrides.h"
#include "input/sio.h"
#include "state/input_route.h"
#include "state/replay_format.h"
#include "state/route_observer.h"

namespace {

// Keeps one debug route in a process-wide state and plays it as pad words. A preload runs its
// refusal checks, moves the decoded steps into that state and ends in arm(). From then on each
// request for port 1's word takes one frame off the current step through count_down(). The same
// request leaves the sticks, Analog flag or port 2 word in the state for the DualShock apply call
// and the port 2 query, so those two belong after it in a frame. Seeking recomputes the position
// from the step counts.
struct DebugRoute {
    // `preloaded` stays set after the last step is spent, so a finished route still answers for
    // the pads, with neutral input.
    bool preloaded = false, two_port = false, dualshock = false;
    // `active` means steps are left; `pending` means a word was handed out whose delivery has not
    // been reported yet.
    bool active = false, pending = false;
    // `cursor` is the current step and `remaining` the frames left in it; `consumed` counts words
    // handed out and keeps growing after the steps run out.
    uint32_t step_count = 0, cursor = 0, remaining = 0, consumed = 0, frames = 0;
    std::unique_ptr<RouteDigitalStep[]> digital;  // count and port-1 word (two-port routes too)
    std::unique_ptr<uint16_t[]> port2;            // two-port routes: port 2's word of each step
    std::unique_ptr<RouteStep[]> ds;
    // Pad bits are 0 when pressed, so 0xFFFF is a pad with nothing held.
    uint16_t port2_word = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t analog = 0;
    std::string refusal;
};

// Allocated once and never deleted, so no destructor runs at exit and references to it stay good;
// the test reset rebuilds the object in place for that reason.
DebugRoute& D() {
    static DebugRoute* d = new DebugRoute();
    return *d;
}

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Returns 0 so that a caller can refuse and return in one statement. `why` must not be null; its
// text is copied.
int refuse(const char* why) {
    D().refusal = why;
    std::fprintf(stderr, "input route rejected: %s\n", why);
    return 0;
}

// No bounds check: `i` must be below the step count, and the array that `dualshock` selects must
// already be in place.
uint32_t count_at(uint32_t i) {
    const DebugRoute& d = D();
    return d.dualshock ? d.ds[i].count : d.digital[i].count;
}

// One frame of the current step taken: the next step's count, or the end.
void count_down() {
    DebugRoute& d = D();
    // The guard keeps an unsigned 0 from wrapping. A step of count 3 goes 3, 2, 1, 0 and the third
    // call moves the cursor on.
    if (d.remaining > 0) --d.remaining;
    if (d.remaining > 0) return;
    if (++d.cursor < d.step_count) d.remaining = count_at(d.cursor);
    else d.active = false;
}

// Opens a route file for reading without ever blocking on it: a FIFO or a
// device is refused instead of waited on.
FILE* open_route(const char* path, const char** why) {
    *why = "cannot open";
    if (!path || !*path) return nullptr;
    // O_NONBLOCK lets the open of a FIFO return without a writer; O_CLOEXEC keeps the descriptor
    // out of programs started later.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Checks the descriptor, not the path, so the file tested is the file that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = "not a regular file";
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still ours to close.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

// Runs last in a preload: count_at(0) reads the step array, and setting `preloaded` earlier would
// leave a refused route armed.
void arm(uint32_t frames, uint32_t steps) {
    DebugRoute& d = D();
    debug_server_clear_port1_hold();
    d.frames = frames;
    d.step_count = steps;
    d.cursor = 0;
    // An empty route has no step 0 to read; it ends up preloaded but never active.
    d.remaining = steps ? count_at(0) : 0;
    d.preloaded = true;
    d.active = steps > 0;
    d.consumed = 0;
    d.pending = false;
    d.refusal.clear();
}

// A DualShock route, read (`why` is the reader's or the close's reason).
int preload_dualshock(std::unique_ptr<RouteStep[]> ds, uint32_t steps, uint32_t frames, const char* why) {
    // These environment checks replace a reason passed in by the caller, so the last one that
    // applies is the one reported.
    if (std::getenv("PSX_INPUT_UPDATE_CLOCK")) why = "DualShock does not admit input retiming";
    if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital"))
        why = "digital Octoshock ACK profile cannot qualify a Nymashock DualShock";
    else if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"))
        why = "2.8 plain-gamepad ACK profile cannot qualify a DualShock route";
    // Without one of these two mode models, a single step with Analog set refuses the whole route.
    // The scan is skipped when a reason already exists.
    if (!why && !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2") &&
        !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0")) {
        for (uint32_t i = 0; i < steps && !why; ++i)
            if (ds[i].analog) why = "physical Analog press is not qualified";
    }
    if (why) return refuse(why);
    // The last check that can refuse; the route state is written only after it passes.
    if (!input_route_observer_dualshock_init(frames)) return refuse("the capture directory or interval is not valid");
    DebugRoute& d = D();
    d.ds = std::move(ds);
    d.dualshock = true;
    input_route_admit_cold_p1(1);
    arm(frames, steps);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI2 physical_analog=neutral_only\n",
                frames, steps);
    std::fflush(stdout);
    return 1;
}

// Takes over `f` and closes it on each return path.
int preload_digital(FILE* f, int version) {
    // All three layouts get a buffer because a version 3 file's layout is known only once it has
    // been read.
    std::unique_ptr<RouteDigitalStep[]> digital(new (std::nothrow) RouteDigitalStep[ROUTE_CAPACITY_STEPS]);
    std::unique_ptr<RouteTwoPortStep[]> two(new (std::nothrow) RouteTwoPortStep[ROUTE_CAPACITY_STEPS]);
    std::unique_ptr<RouteStep[]> ds(new (std::nothrow) RouteStep[ROUTE_CAPACITY_STEPS]);
    if (!digital || !two || !ds) {
        std::fclose(f);
        return refuse("out of memory");
    }
    uint32_t steps = 0, frames = 0;
    const char* why = nullptr;
    bool two_port = false;
    if (version == 3) {
        auto meta = std::make_unique<RouteMeta>();
        why = input_route_session_read_v3_any(f, meta.get(), digital.get(), ds.get(), two.get());
        const bool dualshock =
            (meta->port_count == 1 && meta->port1_device == 2) || (meta->port_count == 0 && meta->record_size == 12);
        // The file is closed before the hand-over so that a close error can still refuse the
        // route.
        if (!why && dualshock) {
            const char* closed = std::fclose(f) != 0 ? "close error" : nullptr;
            return preload_dualshock(std::move(ds), meta->step_count, meta->frame_count, closed);
        }
        two_port = meta->port_count == 2;
        steps = meta->step_count;
        frames = meta->frame_count;
    } else {
        why = input_route_read(f, digital.get(), &steps, &frames);
    }
    if (std::fclose(f) != 0 && !why) why = "close error";
    // Tested before the general clock check below so that a two-pad route gets its own reason.
    if (!why && two_port && std::getenv("PSX_INPUT_UPDATE_CLOCK")) why = "two-pad routes do not admit input retiming";
    // The accepted-update clock does not feed this route: a route asked to
    // be retimed is refused rather than played on the frame clock.
    if (!why && std::getenv("PSX_INPUT_UPDATE_CLOCK")) why = "the accepted-update clock does not drive a debug route";
    if (!why && two_port && std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR"))
        why = "a two-pad route cannot be captured";
    if (why) return refuse(why);
    std::unique_ptr<uint16_t[]> second;
    if (two_port) {
        // Allocated before the observer is started, so running out of memory refuses with nothing
        // set up; at least one element is requested even for an empty route.
        second.reset(new (std::nothrow) uint16_t[steps ? steps : 1]);
        if (!second) return refuse("out of memory");
    }
    if (!input_route_observer_init(frames)) return refuse("the capture directory or interval is not valid");
    DebugRoute& d = D();
    if (two_port) {
        d.port2 = std::move(second);
        // Folds two-pad records into the one-pad shape, so count_at() and count_down() serve both;
        // port 2's word sits at the same index.
        for (uint32_t i = 0; i < steps; ++i) {
            digital[i].count = two[i].count;
            digital[i].buttons = two[i].port1;
            d.port2[i] = two[i].port2;
        }
        // Slots count from 0, so slot 1 is port 2. A one-pad route does not touch it here.
        sio_set_pad_connected(1, 1);
        sio_set_pad_config_capable(1, 0);
    }
    d.digital = std::move(digital);
    d.two_port = two_port;
    d.port2_word = 0xFFFF;
    // Port 1 is the digital pad the route's records are, whatever the
    // player's settings plug in.
    input_route_admit_cold_p1(0);
    arm(frames, steps);
    if (two_port)
        std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI3 ports=two-digital\n", frames,
                    steps);
    else
        std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, steps);
    std::fflush(stdout);
    return 1;
}

// Rescales by 0xFF00/0xFFFF, rounded to nearest, unless the byte model is chosen: 0 to 0x80 come
// out unchanged and 0x81 to 0xFF one lower, so 0xFF gives 0xFE.
uint8_t axis(uint8_t v) {
    if (env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte")) return v;
    return uint8_t((uint32_t(v) * 0xFF00u + 0x7FFFu) / 0xFFFFu);
}

}  // namespace

extern "C" {

int debug_server_preload_input_route(const char* path) {
    DebugRoute& d = D();
    if (debug_frames() != 0) return refuse("a route is preloaded only before the first frame");
    // A spent route still counts as preloaded, while a refused attempt leaves room for another
    // before the first frame.
    if (d.preloaded || d.step_count) return refuse("a debug route is already preloaded");
    if (input_route_session_armed()) return refuse("a route is already armed");
    const char* why = nullptr;
    FILE* f = open_route(path, &why);
    if (!f) return refuse(why);
    uint8_t head[16];
    // Rewinds after the peek because the readers start at the header themselves.
    if (std::fread(head, 1, 8, f) != 8 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return refuse("short header");
    }
    const bool v3 = std::memcmp(head, "PSXRTI3\0", 8) == 0;
    const bool v2 = std::memcmp(head, "PSXRTI2\0", 8) == 0;
    if (v3 && (std::fread(head, 1, 16, f) != 16 || std::fseek(f, 0, SEEK_SET) != 0)) {
        std::fclose(f);
        return refuse("short header");
    }
    if (v2) {
        std::unique_ptr<RouteStep[]> ds(new (std::nothrow) RouteStep[ROUTE_CAPACITY_STEPS]);
        if (!ds) {
            std::fclose(f);
            return refuse("out of memory");
        }
        uint32_t steps = 0, frames = 0;
        const char* why = input_dualshock_route_read(f, ds.get(), &steps, &frames);
        if (std::fclose(f) != 0 && !why) why = "close error";
        return preload_dualshock(std::move(ds), steps, frames, why);
    }
    // PSXRTI3 decides by its layout (read with the steps); anything else goes
    // to the older digital reader, which names what is wrong with it.
    return preload_digital(f, v3 ? 3 : 1);
}

// The pointer is into the stored string, so copy the text before another preload changes it.
const char* debug_server_preload_refusal(void) { return D().refusal.c_str(); }

int debug_server_route_preloaded(void) { return D().preloaded ? 1 : 0; }

int32_t debug_server_route_port1_word(void) {
    DebugRoute& d = D();
    if (!d.preloaded) return -1;
    // A word's delivery is reported when the next one is asked for, ahead of that frame's
    // boundary.
    if (d.pending) {
        input_route_report_port_delivery(D().dualshock);
        d.pending = false;
    }
    input_route_observer_boundary(d.consumed, debug_frames());
    // On the terminal frame the pad keeps its present buttons; nothing is consumed and no delivery
    // becomes pending.
    if (input_route_observer_terminal_frame()) return sio_get_pad_buttons_slot(0);
    d.pending = true;
    uint16_t word = 0xFFFF;
    if (d.dualshock) {
        // Starts from centred sticks and no Analog press, so a spent route does not hold its last
        // input.
        std::memset(d.sticks, 0x80, 4);
        d.analog = 0;
        if (d.active && d.cursor < d.step_count) {
            const RouteStep& st = d.ds[d.cursor];
            word = st.buttons;
            std::memcpy(d.sticks, st.sticks, 4);
            d.analog = st.analog;
            // Must follow the copies above, since it may move the cursor to the next step.
            count_down();
        }
        input_route_observer_source_frame(d.consumed + 1);
        input_route_observer_dualshock_input(word, d.sticks, d.analog);
        ++d.consumed;
        return word;
    }
    if (d.active && d.cursor < d.step_count) {
        word = d.digital[d.cursor].buttons;
        if (d.two_port) d.port2_word = d.port2[d.cursor];
        count_down();
    } else if (d.two_port) {
        d.port2_word = 0xFFFF;
    }
    input_route_observer_input(word);
    ++d.consumed;
    return word;
}

int debug_server_apply_dualshock_input(uint16_t word) {
    const DebugRoute& d = D();
    if (!d.preloaded || !d.dualshock) return 0;
    sio_set_pad_state_slot(0, word);
    // The stored bytes are passed in the order 1, 0, 3, 2; the sticks are those of the last port 1
    // request.
    sio_set_pad_sticks(0, axis(d.sticks[1]), axis(d.sticks[0]), axis(d.sticks[3]), axis(d.sticks[2]));
    sio_set_pad_mode_button(0, d.analog ? 1 : 0);
    return 1;
}

int debug_server_route_owns_ports(void) { return D().preloaded && !D().dualshock ? 1 : 0; }

int debug_server_route_port2(uint16_t* out) {
    const DebugRoute& d = D();
    if (!d.preloaded || !d.two_port) return 0;
    if (out) *out = d.port2_word;
    return 1;
}

uint32_t debug_server_input_route_consumed(void) { return D().consumed; }

int debug_server_seek_input_route(uint32_t frame) {
    DebugRoute& d = D();
    if (!d.preloaded || !d.active || d.two_port) return 0;
    // The observer checks every word from the first in order; it cannot
    // take up a route somewhere else.
    if (input_route_observer_open()) return 0;
    // With counts 3, 5, 2, frame 4 lands in step 1 with 4 frames remaining; frame 10 spends the
    // route, and a later seek is then refused.
    uint64_t left = frame;
    uint32_t i = 0;
    while (i < d.step_count && left >= count_at(i)) left -= count_at(i++);
    if (i < d.step_count) {
        d.cursor = i;
        d.remaining = count_at(i) - uint32_t(left);
    } else {
        d.cursor = d.step_count;
        d.remaining = 0;
        d.active = false;
    }
    d.consumed = frame;
    // A word handed out before the seek is no longer reported as delivered.
    d.pending = false;
    return 1;
}

int debug_server_route_position(uint32_t* cursor, uint32_t* remaining, uint32_t* steps) {
    const DebugRoute& d = D();
    if (cursor) *cursor = d.cursor;
    if (remaining) *remaining = d.remaining;
    if (steps) *steps = d.step_count;
    return d.active ? 1 : 0;
}

void debug_server_route_reset_for_tests(void) {
    input_route_observer_reset_for_tests();
    // Destroying frees the step arrays, and placement new restores the defaults at the same
    // address.
    D().~DebugRoute();
    new (&D()) DebugRoute();
}

}  // extern "C"
