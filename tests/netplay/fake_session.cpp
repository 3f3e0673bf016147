// A netplay session for tests only: the session entry points the host calls,
// answered by a lockstep link over UDP to a scripted peer on 127.0.0.1. It
// is linked into the test build of the program (fennrel_fakepeer) in place
// of this build's inert answers; the peer only ever is a loopback address.
//
// FENNREL_FAKE_SESSION (words, for a windowed run) stands in for what the
// window system may do around a match: "quit" queues a bare quit request
// as the session starts, "close" the window's close event with its quit
// request, "vpad" attaches a virtual gamepad as the session starts and
// holds its A button down from tick 100 on. "hold" makes the session say
// that its rollback holds the tip while it waits for the peer's input of a
// tick, as a rollback session does while the other player is paused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/freeze_dump.h"
#include "fake_wire.h"
#include "host/netplay/netplay_config.h"
#include "input/pad_frame.h"
#include "host/video/window_frame.h"
#include "mods/netplay/netplay_interface.h"
#include "platform/sdl/sdl_library.h"

namespace {

namespace fw = fennrel_fake_net;

constexpr int kRing = 256;

struct FakeSession {
    int fd = -1;
    bool active = false;
    bool running = false;
    bool disconnected = false;
    uint32_t tick = 0;
    bool local_staged = false;
    uint32_t remote_tick[kRing];
    bool remote_has[kRing] = {};
    uint32_t remote_high = 0;  // ticks received: highest + 1
    uint64_t hello_ms = 0;
    // The barrier's waits for the peer, and those it kept out of the
    // freeze classification (reported when the session ends).
    uint64_t waits = 0, waits_paused = 0;
};

bool fake_word(const char* word) {
    const char* s = std::getenv("FENNREL_FAKE_SESSION");
    if (!s) return false;
    const size_t n = std::strlen(word);
    for (const char* p = std::strstr(s, word); p; p = std::strstr(p + 1, word))
        if ((p == s || p[-1] == ',') && (p[n] == '\0' || p[n] == ',')) return true;
    return false;
}

// The window system's side of the words above (a windowed run only).
struct FakeWindowSide {
    int vpad_index = -1;
    bool vpad_pressed = false;
};
FakeWindowSide g_window_side;

void fake_window_side_start() {
    namespace hp = fennrel::platform;
    if (host_av_headless()) return;
    if (fake_word("close")) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        hp::sdl().SDL_PushEvent(&e);
    }
    if (fake_word("quit") || fake_word("close")) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        hp::sdl().SDL_PushEvent(&e);
    }
    if (fake_word("vpad")) {
        g_window_side.vpad_index = hp::sdl().SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        std::fprintf(stderr, "fennrel: fake session: virtual gamepad %s\n",
                     g_window_side.vpad_index >= 0 ? "attached" : hp::sdl().SDL_GetError());
    }
}

// From tick 100 on the virtual gamepad's A button is held; it reaches the
// pad's state only when the gamepads are next brought up to date.
void fake_window_side_tick(uint32_t tick) {
    namespace hp = fennrel::platform;
    FakeWindowSide& w = g_window_side;
    if (w.vpad_index < 0 || w.vpad_pressed || tick < 100) return;
    SDL_Joystick* joy = hp::sdl().SDL_JoystickFromInstanceID(hp::sdl().SDL_JoystickGetDeviceInstanceID(w.vpad_index));
    if (!joy) return;  // not opened by the player's devices yet
    w.vpad_pressed = hp::sdl().SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1) == 0;
}

FakeSession& fake() {
    static FakeSession s;
    return s;
}

uint64_t fake_now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void fake_send(fw::Kind kind, uint32_t tick, uint32_t word) {
    const fw::Packet p = fw::make_packet(kind, tick, word);
    if (fake().fd >= 0) (void)::send(fake().fd, &p, sizeof p, 0);
}

// "127.0.0.1:port" or "localhost:port": anything else is refused, so this
// test link never reaches beyond the machine.
bool fake_loopback_peer(const char* text, sockaddr_in* out) {
    const char* colon = text ? std::strrchr(text, ':') : nullptr;
    if (!colon) return false;
    const std::string host(text, size_t(colon - text));
    if (host != "127.0.0.1" && host != "localhost") return false;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || port < 1 || port > 65535) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

}  // namespace

extern "C" {

int psx_netplay_library_present(void) { return 1; }

int psx_netplay_start(PsxNetplayConfig* cfg) {
    FakeSession& s = fake();
    sockaddr_in peer{};
    if (!cfg || !fake_loopback_peer(cfg->peer, &peer)) return -3;
    s = FakeSession{};
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return -3;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::connect(s.fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(s.fd);
        s.fd = -1;
        return -3;
    }
    s.active = true;
    s.hello_ms = fake_now_ms();
    fake_send(fw::kHello, 0, 0);
    fake_window_side_start();
    return 0;
}

int psx_netplay_active(void) { return fake().active ? 1 : 0; }
int psx_netplay_is_running(void) { return fake().running ? 1 : 0; }
const char* psx_netplay_transport_name(void) { return "loopback-test"; }
int psx_netplay_local_slot(void) { return fake().active ? 0 : -1; }
int psx_netplay_local_port(void) { return fake().active ? 0 : -1; }
int psx_netplay_input_player(void) { return 0; }
int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_input_desync(int*, int*, int*) { return 0; }
int psx_netplay_sim_tick(void) { return int(fake().tick); }
int psx_netplay_peer_disconnected(void) { return fake().disconnected ? 1 : 0; }
int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_cold_reset(void) {}

void psx_netplay_pump(void) {
    FakeSession& s = fake();
    if (s.fd < 0) return;
    for (int n = 0; n < 64; ++n) {  // bounded: what is queued now, at most 64
        unsigned char buf[64];
        const long got = long(::recv(s.fd, buf, sizeof buf, 0));
        if (got < 0) break;
        fw::Packet p{};
        if (!fw::read_packet(buf, got, &p)) continue;
        if (p.kind == fw::kWelcome) s.running = true;
        else if (p.kind == fw::kBye) s.disconnected = true;
        else if (p.kind == fw::kInput) {
            s.running = true;
            s.remote_tick[p.tick % kRing] = p.tick;
            s.remote_has[p.tick % kRing] = true;
            if (p.tick + 1 > s.remote_high) s.remote_high = p.tick + 1;
        }
    }
    if (!s.running && fake_now_ms() - s.hello_ms >= 100) {
        s.hello_ms = fake_now_ms();
        fake_send(fw::kHello, 0, 0);
    }
}

int psx_netplay_needs_local_sample(void) { return fake().running && !fake().local_staged ? 1 : 0; }

void psx_netplay_stage_local(const PsxNetPad* pad) {
    FakeSession& s = fake();
    if (!pad || s.local_staged) return;
    fake_send(fw::kInput, s.tick, pad->buttons);
    s.local_staged = true;
}

int psx_netplay_poll_admit(void) {
    FakeSession& s = fake();
    const int slot = int(s.tick % kRing);
    if (!s.local_staged || !s.remote_has[slot] || s.remote_tick[slot] != s.tick) return 0;
    s.remote_has[slot] = false;
    s.local_staged = false;
    ++s.tick;
    fake_window_side_tick(s.tick);
    return 1;
}

void psx_netplay_wait_recv(int ms) {
    if (fake().fd < 0) return;
    ++fake().waits;
    if (freeze_heartbeat_paused()) ++fake().waits_paused;
    pollfd p{fake().fd, POLLIN, 0};
    (void)::poll(&p, 1, ms);
}

void psx_netplay_shutdown(void) {
    FakeSession& s = fake();
    if (s.fd >= 0) {
        fake_send(fw::kBye, s.tick, 0);
        ::close(s.fd);
        std::fprintf(stderr, "fennrel: fake session: %llu waits, %llu of them out of the freeze classification\n",
                     static_cast<unsigned long long>(s.waits), static_cast<unsigned long long>(s.waits_paused));
    }
    s.fd = -1;
    s.active = s.running = false;
}

// A tip held only while this peer's input for the tick is out and the
// other player's has not come.
int psx_netplay_rb_tip_holding(void) {
    static const bool hold = fake_word("hold");
    const FakeSession& s = fake();
    return hold && s.running && s.local_staged && !s.remote_has[s.tick % kRing] ? 1 : 0;
}

void psx_netplay_link_diag(char* text, size_t size) {
    if (text && size) std::snprintf(text, size, "%s", fake().running ? "up" : "no answer from the peer yet");
}

void psx_netplay_admit_wait_info(char* text, size_t size, int* sim, int* lead) {
    const FakeSession& s = fake();
    if (text && size) std::snprintf(text, size, "%s", s.local_staged ? "remote" : "local");
    if (sim) *sim = int(s.tick);
    if (lead) *lead = int(s.remote_high) - int(s.tick);
}

}  // extern "C"
