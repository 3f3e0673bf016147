// The local debug server: a TCP listener on 127.0.0.1 that answers one
// request line per connection. The I/O thread "psx-dbg-io" owns every
// socket; the command handlers run on the emulation thread inside
// debug_server_poll, so they read and change guest and host state without
// locks. This header is what the handlers and the host use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/server/reply.h"

struct CPUState;

extern "C" {

// ---- Lifecycle (the host's run set-up and teardown) ----

// Starts listening on 127.0.0.1:port (4370 when port is below 0; 0 takes
// any free port, named by the "LISTENING" line). Nothing but a log line and
// the stored error when it fails. A second call while running does nothing.
void debug_server_init(int port);
// Stops the I/O thread and closes the listening socket. Safe when the
// server never started.
void debug_server_shutdown(void);
// listening: 1 while the listening socket is open; port: the bound port.
void debug_server_get_status(int* listening, int* port, int* last_error);
int debug_server_is_connected(void);
uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_drops(void);
// The fatal halt calls this before its polling loop: a request whose handler
// never returns is answered with what it wrote, so the loop serves the next.
void debug_server_fatal_enter(void);
// Serves requests before the guest runs, until a "start" request (the
// host's set-up with PSX_DEBUG_HOLD_START=1): what must happen before the
// first frame, such as `input_route_preload`, is asked for then. Returns at
// once when the server is not listening.
void debug_server_hold_start(void);
// 1 while the start is held; the "start" request ends the hold.
int debug_server_start_held(void);
void debug_server_release_start(void);
// What `quit` runs after its reply is delivered: the host's orderly exit
// (memory cards flushed, status 0). Without one the process exits with 0.
typedef void (*DebugServerQuitFn)(const char* exit_origin);
void debug_server_set_quit_handler(DebugServerQuitFn fn);
// Off by default: the fuzz target runs the dispatch without ending.
void debug_server_set_quit_enabled(int enabled);
// What the command "xlate" asks: the text translator's debug query (query,
// buffer, size) -> the answer's full length. Without one the command
// answers an error.
typedef int (*DebugServerXlateFn)(const char* query, char* buf, size_t size);
void debug_server_set_xlate_query(DebugServerXlateFn fn);
// What the command "native_text" asks: given the whole request line, the
// answer as JSON into the buffer (cut to fit); returns the full length.
typedef int (*DebugServerNativeTextFn)(const char* request, char* buffer, size_t size);
void debug_server_set_native_text_query(DebugServerNativeTextFn fn);

// Pictures the debug server cannot reach by itself (they belong to layers
// above it): the on-screen display's text image and the save-state menu's
// panel, each (pixels, width, height) -> 1 while there is one (0xAARRGGBB
// words, valid until the next frame). Null: "not available".
typedef int (*DebugServerImageFn)(const uint32_t** pixels, int* width, int* height);
void debug_server_set_picture_sources(DebugServerImageFn osd_image, DebugServerImageFn savestate_menu_image);
// Takes the capture mark when none holds: the widescreen picture written,
// then the display capture ring, the GP0 command ring, the present image
// ring and the GPU timeline frozen until `capture_mark` releases them.
void debug_server_capture_mark(void);

// Records this frame's machine state in the frame history (the host's
// vertical-blank work, once per frame, after it advanced s_frame_count; the
// recorder never advances it). Nothing while the server is stopped.
void debug_server_record_frame(void);

// ---- Direct dispatch (tests and the fuzz target) ----

// The name of the command table's row `index` (in table order), null past
// its end: the list docs/debug-server.md is checked against.
const char* debug_server_command_name(size_t index);
// Runs one request line through the command table as the emulation thread
// would and hands back the reply text (valid until the next call). Needs no
// socket.
const char* debug_server_dispatch_for_tests(const char* line, size_t* length);
// What a client is answered when the emulation thread does not take its
// request `line` in time (the I/O thread's own reply, with the request's id).
const char* debug_server_busy_reply_for_tests(const char* line);
// Starts the I/O thread of a started server now, with its waits shortened:
// `reply_wait_ms` for the emulation thread (30,000 in a run), and
// `read_deadline_ms` for a client's line (10,000). The next
// debug_server_init sets the run's waits again.
void debug_server_start_io_for_tests(int reply_wait_ms, int read_deadline_ms);
// The reply cap (bytes) of one request.
size_t debug_server_reply_cap(void);
// Runs `handler` as the command of request `line` would run and hands back
// its reply (tests of the reply functions).
typedef void (*DebugServerHandlerFn)(int32_t id, const char* line);
const char* debug_server_run_handler_for_tests(DebugServerHandlerFn handler, const char* line, size_t* length);

}  // extern "C"
