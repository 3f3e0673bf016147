#include "debug/server/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu/ls_shadow.h"
#include "core/diag/device_rings.h"
#include "core/diag/present_rings.h"
#include "core/whole_number.h"
#include "debug/exit_origin.h"
#include "debug/frame_count.h"
#include "debug/diagnostics.h"
#include "debug/server/command_table.h"
#include "debug/server/commands.h"
#include "debug/server/commands_guest.h"
#include "debug/server/guest_diag.h"
#include "geometry/pgxp.h"
#include "debug/server/picture_commands.h"
#include "debug/server/phase_sampler.h"
#include "debug/server/trace_rings.h"
#include "debug/server/thread_trace_rings.h"
#include "debug/server/trace_watch.h"

namespace {

// Why a field that was there could not be handed back whole.
enum class FieldFault { none, too_long, too_large, bad_escape, nul };

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits of a \u escape at `p`, or -1.
long hex4(const char* p) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// One escape of a JSON string (`p` after the backslash) as the bytes it
// stands for (UTF-8 for \u, a surrogate pair as one character): their count,
// `p` moved past it; 0 for an escape JSON does not have, -1 for \u0000 (a
// NUL would end the text early).
int json_unescape(const char*& p, char bytes[4]) {
    static const char kNames[] = "\"\\/bfnrt";
    static const char kMeans[] = "\"\\/\b\f\n\r\t";
    const char c = *p;
    const char* simple = std::strchr(kNames, c);
    if (c && simple) {
        bytes[0] = kMeans[simple - kNames];
        ++p;
        return 1;
    }
    if (c != 'u') return 0;
    long cp = hex4(p + 1);
    if (cp < 0) return 0;
    const char* after = p + 5;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        const long low = after[0] == '\\' && after[1] == 'u' ? hex4(after + 2) : -1;
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        after += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return 0;
    }
    if (cp == 0) return -1;
    p = after;
    if (cp < 0x80) {
        bytes[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        bytes[0] = char(0xC0 | (cp >> 6));
        bytes[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        bytes[0] = char(0xE0 | (cp >> 12));
        bytes[1] = char(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    bytes[0] = char(0xF0 | (cp >> 18));
    bytes[1] = char(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = char(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// json_get_str's reading, without marking the request: null when the key is
// absent, and null with `fault` set when the value (as handed back) does not
// fit `size` bytes with its NUL, or is a bare decimal past 64 bits.
char* read_str_field(const char* line, const char* key, char* out, size_t size, FieldFault* fault) {
    *fault = FieldFault::none;
    if (!line || !key || !out || size == 0) return nullptr;
    char quoted[80];
    const int qn = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (qn <= 0 || size_t(qn) >= sizeof quoted) return nullptr;
    const char* p = std::strstr(line, quoted);
    if (!p) return nullptr;
    p += qn;
    while (*p == ' ' || *p == ':') ++p;
    size_t n = 0;
    if (*p == '"') {
        // The text as JSON means it: its escapes decoded, an escaped
        // quotation mark no end of it.
        ++p;
        while (*p && *p != '"') {
            char bytes[4];
            int k = 1;
            if (*p == '\\') {
                ++p;
                k = json_unescape(p, bytes);
                if (k <= 0) {
                    *fault = k < 0 ? FieldFault::nul : FieldFault::bad_escape;
                    out[0] = '\0';
                    return nullptr;
                }
            } else {
                bytes[0] = *p++;
            }
            if (n + size_t(k) + 1 > size) {
                *fault = FieldFault::too_long;
                break;
            }
            std::memcpy(out + n, bytes, size_t(k));
            n += size_t(k);
        }
        out[n] = '\0';
        return *fault != FieldFault::none ? nullptr : out;
    }
    while (*p && *p != ' ' && *p != ',' && *p != '}' && n + 1 < size) out[n++] = *p++;
    out[n] = '\0';
    if (*p && *p != ' ' && *p != ',' && *p != '}') {
        *fault = FieldFault::too_long;
        return nullptr;
    }
    bool digits = n > 0;
    for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
    if (digits) {
        // A bare decimal reaches the handlers as hexadecimal text; one past
        // 64 bits has no such text (strtoull would give all ones).
        errno = 0;
        const unsigned long long v = std::strtoull(out, nullptr, 10);
        if (errno == ERANGE) {
            *fault = FieldFault::too_large;
            return nullptr;
        }
        char hex[24];
        const int hn = std::snprintf(hex, sizeof hex, "0x%llX", v);
        if (hn < 0 || size_t(hn) >= size) {
            *fault = FieldFault::too_long;
            return nullptr;
        }
        std::memcpy(out, hex, size_t(hn) + 1);
    }
    return out;
}

// The first field of the running request whose value was there but could
// not be read as the number it stands for; the request is then answered
// with ok:false naming it, whatever the handler wrote.
char g_bad_field[192];

void note_bad_field(const char* key, const char* value, const char* want) {
    if (g_bad_field[0]) return;
    char shown[48];
    json_escape(value, shown, sizeof shown);
    std::snprintf(g_bad_field, sizeof g_bad_field, "bad value for %s: \"%s\" is not %s", key, shown, want);
}

// A value longer than the reader takes is never cut to fit: a shortened
// name, path or number could be another one that exists.
void note_too_long(const char* key, size_t most) {
    if (!g_bad_field[0])
        std::snprintf(g_bad_field, sizeof g_bad_field, "bad value for %s: longer than %zu bytes", key, most);
}

// A quoted value that is not JSON text: an escape JSON does not have, or a
// NUL that would end it early.
void note_bad_text(const char* key, FieldFault fault) {
    if (g_bad_field[0]) return;
    if (fault == FieldFault::nul)
        std::snprintf(g_bad_field, sizeof g_bad_field, "bad value for %s: holds a NUL (\\u0000)", key);
    else
        std::snprintf(g_bad_field, sizeof g_bad_field, "bad value for %s: holds an escape that JSON does not have", key);
}

// The raw text of "key"'s value (quotes taken off), or false when the key is
// absent. `quoted` tells whether it stood in quotation marks; `too_long`
// that the value was there but does not fit `size` bytes with its NUL (the
// text handed back is then its start only).
bool raw_field(const char* line, const char* key, char* out, size_t size, bool* quoted, bool* too_long) {
    *too_long = false;
    if (!line || !key || size == 0) return false;
    char name[80];
    const int qn = std::snprintf(name, sizeof name, "\"%s\"", key);
    if (qn <= 0 || size_t(qn) >= sizeof name) return false;
    const char* p = std::strstr(line, name);
    if (!p) return false;
    p += qn;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ':') return false;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    *quoted = *p == '"';
    if (*quoted) {
        ++p;
        while (*p && *p != '"' && n + 1 < size) out[n++] = *p++;
        *too_long = *p && *p != '"';
    } else {
        while (*p && *p != ' ' && *p != ',' && *p != '}' && *p != '\t' && n + 1 < size) out[n++] = *p++;
        *too_long = *p && *p != ' ' && *p != ',' && *p != '}' && *p != '\t';
    }
    out[n] = '\0';
    return true;
}

// A whole integer: an optional sign, then decimal digits or 0x and hex
// digits, nothing after; false when it does not fit 64 bits.
bool whole_integer(const char* text, long long* out) {
    unsigned long long v = 0;
    if (!psx_read_whole(&text, PsxNumberBase::decimal_or_hex, "+-", INT64_MIN, INT64_MAX, nullptr, &v)) return false;
    *out = static_cast<long long>(v);
    return true;
}


constexpr int kDefaultPort = 4370;
constexpr size_t kLineMax = 8191;
constexpr size_t kReplyStart = 64 * 1024;
constexpr size_t kReplyCap = size_t(64) * 1024 * 1024;
constexpr int kReadDeadlineMs = 10000;  // a client has 10 s to send its line
constexpr int kReplyWaitMs = 30000;     // 30 s for the emulation thread
// The two waits in force: the defaults, set again at each start (the tests
// shorten them; debug_server_start_io_for_tests).
int g_read_deadline_ms = kReadDeadlineMs;
int g_reply_wait_ms = kReplyWaitMs;
constexpr int kQuitDeliveryMs = 2000;

// Exchange states. Running (3) marks a request the emulation thread has
// taken: from then on it cannot be withdrawn, only its reply dropped.
enum : int { kIdle = 0, kPending = 1, kReady = 2, kRunning = 3 };

// Allocated once and never freed: the process may exit (a guest that ends,
// `quit`) while the I/O thread still waits on them.
struct Exchange {
    std::mutex mu;
    std::condition_variable cv;  // every change of `state`
    char request[kLineMax + 1] = {};
    uint64_t posted_seq = 0;  // the request in `request`
    uint64_t waiting_seq = 0; // the request the I/O thread still waits for (0: none)
    uint64_t next_seq = 0;
    int state = kIdle;
    // Set while `state` is pending (written under the lock): the emulation
    // thread's poll, once a frame and more, looks at it without the lock.
    std::atomic<bool> pending{false};
    void set_state(int s) {
        state = s;
        pending.store(s == kPending, std::memory_order_release);
    }
};

struct Server {
    int listen_fd = -1;
    // Readable once shutdown begins: the I/O thread's waits end at once
    // instead of at their next 200 ms step (an exit would otherwise wait for
    // it in the join).
    int wake_fd = -1;
    int port = kDefaultPort;
    int last_error = 0;
    std::atomic<int> run{0};
    std::thread* io = nullptr;
    // The I/O thread waits for the first client (see start_io_when_due): a
    // process with a second thread leaves the C library's single-threaded
    // paths for good, which a run with an idle server paid for in every
    // allocation and stream write.
    bool io_due = false;
    uint64_t io_looked_ms = 0;
    Exchange* ex = nullptr;
    // The reply of the request being run (emulation thread while running,
    // I/O thread once ready).
    char* reply = nullptr;
    size_t reply_cap = 0;
    size_t reply_len = 0;
    bool busy = false;        // a handler runs
    uint64_t running_seq = 0; // its request
    std::atomic<uint64_t> stall_ms{0};
    DebugServerQuitFn quit_fn = nullptr;
    bool quit_enabled = true;
    // The memory and register trace rings record once a client has asked
    // something (or the environment asked for a trace at the start): while
    // they record, every guest store and register read goes the slow way.
    bool traces_started = false;
};
Server g_srv;

void start_traces() {
    if (g_srv.traces_started) return;
    g_srv.traces_started = true;
    dbg_trace_rings_start();
    dbg_thread_traces_start();
}

// A trace named by the environment is asked for from the start.
bool traces_asked_by_environment() {
    for (const char* name : {"PSX_WTRACE_ALL", "PSX_WTRACE_BOOT_RANGES"}) {
        const char* v = std::getenv(name);
        if (v && *v && std::strcmp(v, "0") != 0) return true;
    }
    return false;
}

// The one formatting buffer of the reply functions. Handlers may run on a
// guest fiber with a small stack, so it is static rather than on the stack
// (the emulation thread is its only user).
char g_fmt[64 * 1024];

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void reply_append(const char* text, size_t n) {
    if (!g_srv.busy) return;
    const bool newline = n > 0 && text[n - 1] == '\n';
    const size_t need = g_srv.reply_len + n + (newline ? 0 : 1) + 1;
    if (need > g_srv.reply_cap) {
        size_t cap = g_srv.reply_cap ? g_srv.reply_cap : kReplyStart;
        while (cap < need && cap <= kReplyCap / 2) cap *= 2;
        if (cap < need || cap > kReplyCap) return;  // over the cap: the line is dropped
        char* grown = static_cast<char*>(std::realloc(g_srv.reply, cap));
        if (!grown) return;
        g_srv.reply = grown;
        g_srv.reply_cap = cap;
    }
    std::memcpy(g_srv.reply + g_srv.reply_len, text, n);
    g_srv.reply_len += n;
    if (!newline) g_srv.reply[g_srv.reply_len++] = '\n';
    g_srv.reply[g_srv.reply_len] = '\0';
}

// The id: the value after "id", a whole number (decimal or 0x hex, quoted
// or not) that fits 32 bits signed; 0 when absent. False, with the reason
// in `why`, for one that is not: a tool matching replies by id would
// otherwise get another id back. Marks nothing, so the I/O thread may use
// it too.
bool read_request_id(const char* line, int32_t* id, char* why, size_t why_size) {
    *id = 0;
    char text[64];
    bool quoted = false, too_long = false;
    if (!raw_field(line, "id", text, sizeof text, &quoted, &too_long)) return true;
    if (too_long) {
        std::snprintf(why, why_size, "bad value for id: longer than %zu bytes", sizeof text - 1);
        return false;
    }
    if (!quoted && std::strcmp(text, "null") == 0) return true;
    long long v = 0;
    if (!whole_integer(text, &v) || v < INT32_MIN || v > INT32_MAX) {
        char shown[48];
        json_escape(text, shown, sizeof shown);
        std::snprintf(why, why_size, "bad value for id: \"%s\" is not a 32-bit integer", shown);
        return false;
    }
    *id = int32_t(v);
    return true;
}

bool command_takes_id(const DebugCommand* command) {
    if (!command) return false;
    for (const DebugArg& a : command->args)
        if (a.name && std::strcmp(a.name, "id") == 0) return true;
    return false;
}

int32_t request_id(const char* line) {
    int32_t id = 0;
    char why[128];
    return read_request_id(line, &id, why, sizeof why) ? id : 0;
}

// Runs one request line on the calling (emulation) thread into the reply
// buffer. The busy flag is set by the caller.
void run_request(const char* line) {
    g_srv.reply_len = 0;
    if (g_srv.reply) g_srv.reply[0] = '\0';
    if (!*line) return;  // an empty line gets no reply
    char name[64];
    if (!json_get_str(line, "cmd", name, sizeof name)) {
        // The bare form: the line is the name.
        std::snprintf(name, sizeof name, "%s", line);
        size_t n = std::strlen(name);
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r')) name[--n] = '\0';
    }
    int32_t id = 0;
    char bad_id[128];
    const DebugCommand* command = dbg_command_find(name);
    // A command with a field of its own named "id" (native_text's message
    // id) reads it itself; its reply carries id 0 when it is no number.
    const bool id_ok = read_request_id(line, &id, bad_id, sizeof bad_id) || command_takes_id(command);
    // A client is here: the trace rings record from now on.
    start_traces();
    if (!id_ok) {
        dbg_request_bad_field_clear();
        send_error(0, bad_id);
        return;
    }
    // The trace rings as the handler may read them: the register reads the
    // I/O decoder joined on its own taken in.
    dbg_trace_read_run_close();
    if (const DebugCommand* c = command) {
        dbg_request_bad_field_clear();
        ls_suppress_begin();
        c->handler(id, line);
        ls_suppress_end();
        if (dbg_request_bad_field()[0]) {
            // A number the handler could not read is never taken as its
            // default: the answer is the refusal, naming the field.
            const std::string why = dbg_request_bad_field();
            dbg_request_bad_field_clear();
            g_srv.reply_len = 0;
            if (g_srv.reply) g_srv.reply[0] = '\0';
            send_error(id, why.c_str());
        }
        return;
    }
    dbg_request_bad_field_clear();  // a name too long to read: no mark outlives the request
    send_error(id, "unknown command");
}

// Hands the finished request's reply to the I/O thread when it still waits
// for it; else drops it.
void finish_request() {
    Exchange* ex = g_srv.ex;
    std::lock_guard<std::mutex> lock(ex->mu);
    if (ex->waiting_seq == g_srv.running_seq && ex->state == kRunning) ex->set_state(kReady);
    else if (ex->state == kRunning) ex->set_state(kIdle);
    ex->cv.notify_all();
}

void serve_quit() {
    if (!dbg_quit_requested()) return;
    dbg_quit_clear();
    if (!g_srv.quit_enabled) return;
    // The reply first (at most 2 s), then the exit.
    Exchange* ex = g_srv.ex;
    {
        std::unique_lock<std::mutex> lock(ex->mu);
        ex->cv.wait_for(lock, std::chrono::milliseconds(kQuitDeliveryMs), [&] { return ex->state != kReady; });
    }
    psx_crash_trace_set_exit_origin("tcp_quit");
    std::printf("fennrel: debug server: quit requested\n");
    std::fflush(stdout);
    if (g_srv.quit_fn) g_srv.quit_fn("tcp_quit");
    debug_server_shutdown();
    std::exit(0);
}

// ---- The I/O thread ----

bool send_all(int fd, const char* data, size_t n) {
    const uint64_t start = now_ms();
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    bool ok = true;
    while (sent < n) {
        if (now_ms() - start > 15000) {
            ok = false;
            break;
        }
        const size_t piece = n - sent < (1u << 20) ? n - sent : (1u << 20);
        const ssize_t r = send(fd, data + sent, piece, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        sent += size_t(r);
    }
    g_srv.stall_ms.fetch_add(now_ms() - start);
    return ok;
}

// The answer to a request the emulation thread did not take in time: the
// request's id when it has one a tool can pair the reply with (none for the
// bare form, a JSON line without one, or one that is no 32-bit integer).
size_t busy_reply(const char* line, char* out, size_t size) {
    int32_t id = 0;
    char text[64], why[128];
    bool quoted = false, too_long = false;
    const bool given = raw_field(line, "id", text, sizeof text, &quoted, &too_long) &&
                       (quoted || std::strcmp(text, "null") != 0);
    const bool has_id = given && read_request_id(line, &id, why, sizeof why);
    const int n = has_id ? std::snprintf(out, size, "{\"id\":%d,\"ok\":false,\"err\":\"emu busy or frozen\"}\n", id)
                         : std::snprintf(out, size, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    return n > 0 && size_t(n) < size ? size_t(n) : 0;
}

// Answers one client's request line (NUL-terminated, `len` bytes).
void serve_line(int fd, const char* line, size_t len) {
    if (len == 0) return;
    char name[64];
    // The I/O thread's own look at the name: the running request's bad
    // field belongs to the emulation thread, so this read marks nothing.
    FieldFault name_fault = FieldFault::none;
    int32_t id = 0;
    char bad_id[128];
    // A ping with an id that cannot come back goes the emulation thread's
    // way, which refuses it by name.
    if (read_str_field(line, "cmd", name, sizeof name, &name_fault) && std::strcmp(name, "ping") == 0 &&
        read_request_id(line, &id, bad_id, sizeof bad_id)) {
        char pong[96];
        const int n = std::snprintf(pong, sizeof pong, "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n", id);
        send_all(fd, pong, size_t(n));
        return;
    }
    Exchange* ex = g_srv.ex;
    std::unique_lock<std::mutex> lock(ex->mu);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_reply_wait_ms);
    // Woken by every change of the exchange; a look at the run flag at
    // least once a second.
    auto step = [&] {
        ex->cv.wait_until(lock, std::min(give_up, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    };
    // An earlier request the emulation thread still runs finishes first; the
    // slot is then free for this one.
    while (ex->state != kIdle && g_srv.run.load() && std::chrono::steady_clock::now() < give_up) step();
    uint64_t seq = 0;
    if (ex->state == kIdle && g_srv.run.load()) {
        std::memcpy(ex->request, line, len + 1);
        seq = ++ex->next_seq;
        ex->posted_seq = seq;
        ex->waiting_seq = seq;
        ex->set_state(kPending);
        ex->cv.notify_all();
        while (!(ex->state == kReady && ex->waiting_seq == seq) && g_srv.run.load() &&
               std::chrono::steady_clock::now() < give_up)
            step();
    }
    if (seq != 0 && ex->state == kReady && ex->waiting_seq == seq) {
        lock.unlock();
        // The reply buffer is the I/O thread's until the state goes back
        // to idle: the emulation thread takes no request meanwhile.
        if (g_srv.reply_len > 0) send_all(fd, g_srv.reply, g_srv.reply_len);
        lock.lock();
        ex->set_state(kIdle);
        ex->waiting_seq = 0;
        ex->cv.notify_all();
        return;
    }
    // Busy: a request not yet taken is withdrawn; one being run keeps
    // running and its reply is dropped when it ends.
    if (seq != 0) {
        if (ex->state == kPending && ex->posted_seq == seq) ex->set_state(kIdle);
        ex->waiting_seq = 0;
        ex->cv.notify_all();
    }
    lock.unlock();
    char busy[96];
    const size_t n = busy_reply(line, busy, sizeof busy);
    send_all(fd, busy, n);
}

// Ends a client's connection. Bytes it sent beyond its line (an overlong
// one) would turn the close into a reset that can discard the reply on its
// side: our side ends first and the rest is drained briefly.
void close_client(int fd) {
    shutdown(fd, SHUT_WR);
    char drain[4096];
    size_t drained = 0;
    for (pollfd p{fd, POLLIN, 0}; drained < 65536 && ::poll(&p, 1, 50) > 0;) {
        const ssize_t n = recv(fd, drain, sizeof drain, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += size_t(n);
    }
    close(fd);
}

// A client whose request line has not come whole yet. Lines are read from
// every such client at once, so one that sends half a line (or nothing)
// holds only itself, for its deadline: the others are answered meanwhile,
// in the order their lines end.
struct Waiting {
    int fd = -1;
    size_t len = 0;
    uint64_t deadline = 0;
    char line[kLineMax + 1];
};
constexpr size_t kWaitingMost = 32;  // more wait in the listen queue

// Takes what the client sent. True when its line is whole: up to the first
// newline (a CR before it removed) or the first 8,191 bytes, NUL-terminated
// in `w.line`; `gone` when the peer closed or failed first.
bool take_bytes(Waiting& w, bool* gone) {
    const ssize_t got = recv(w.fd, w.line + w.len, kLineMax - w.len, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        *gone = true;
        return false;
    }
    if (got < 0) return false;
    const size_t before = w.len;
    w.len += size_t(got);
    if (void* nl = std::memchr(w.line + before, '\n', w.len - before)) {
        w.len = size_t(static_cast<char*>(nl) - w.line);
    } else if (w.len < kLineMax) {
        return false;
    }
    if (w.len > 0 && w.line[w.len - 1] == '\r') --w.len;
    w.line[w.len] = '\0';
    return true;
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    std::vector<std::unique_ptr<Waiting>> waiting;
    std::vector<pollfd> p;
    while (g_srv.run.load()) {
        // A client past its deadline is closed unanswered, unless its line
        // came whole meanwhile: while another client's request was waited
        // for (up to 30 s) nobody read it, and a line sent in time is
        // answered, busy or not, however long the others took.
        for (size_t i = 0; i < waiting.size();) {
            if (now_ms() < waiting[i]->deadline) {
                ++i;
                continue;
            }
            std::unique_ptr<Waiting> late = std::move(waiting[i]);
            waiting.erase(waiting.begin() + long(i));
            bool gone = false;
            if (take_bytes(*late, &gone)) serve_line(late->fd, late->line, late->len);
            close_client(late->fd);
        }
        const uint64_t now = now_ms();
        // An idle server sleeps until a client connects or the shutdown
        // signals the wake-up descriptor; without one it looks at the run
        // flag five times a second.
        const bool woken_by_fd = g_srv.wake_fd >= 0;
        const bool accepting = waiting.size() < kWaitingMost;
        p.assign({{accepting ? g_srv.listen_fd : -1, POLLIN, 0}, {g_srv.wake_fd, POLLIN, 0}});
        int timeout = woken_by_fd ? -1 : 200;
        for (const auto& w : waiting) {
            p.push_back({w->fd, POLLIN, 0});
            const int left = int(w->deadline - now);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        const int r = ::poll(p.data(), nfds_t(p.size()), timeout);
        if (r < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (woken_by_fd && (p[1].revents & POLLIN) && g_srv.run.load()) {
            uint64_t stale = 0;  // not a shutdown: drained, else the poll would not sleep again
            (void)!read(g_srv.wake_fd, &stale, sizeof stale);
        }
        if (r == 0 || !g_srv.run.load()) continue;
        // The clients' bytes, in the order they connected; a whole line is
        // answered at once.
        const size_t polled = p.size() - 2;
        for (size_t i = 0, k = 0; k < polled; ++k) {
            Waiting& w = *waiting[i];
            bool gone = false, whole = false;
            if (p[2 + k].revents & (POLLIN | POLLHUP | POLLERR)) whole = take_bytes(w, &gone);
            if (!whole && !gone) {
                ++i;
                continue;
            }
            std::unique_ptr<Waiting> done = std::move(waiting[i]);
            waiting.erase(waiting.begin() + long(i));
            if (whole) serve_line(done->fd, done->line, done->len);
            close_client(done->fd);
        }
        if (accepting && (p[0].revents & POLLIN)) {
            const int fd = accept(g_srv.listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            auto w = std::make_unique<Waiting>();
            w->fd = fd;
            w->deadline = now_ms() + uint64_t(g_read_deadline_ms);
            waiting.push_back(std::move(w));
        }
    }
    for (const auto& w : waiting) close(w->fd);
}

// Starts the I/O thread once a client waits to be taken (looked at once a
// millisecond at the most, from the frames' polls), or now.
void start_io_when_due(bool now) {
    if (!g_srv.io_due) return;
    if (!now) {
        const uint64_t ms = now_ms();
        if (ms == g_srv.io_looked_ms) return;
        g_srv.io_looked_ms = ms;
        pollfd waiting{g_srv.listen_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 0) <= 0) return;
    }
    g_srv.io_due = false;
    try {
        g_srv.io = new std::thread(io_thread_main);
    } catch (...) {
        g_srv.run.store(0);  // listens, never answers
    }
}

// The start is held (debug_server_hold_start) until a "start" request.
bool g_holding = false;

}  // namespace

extern "C" {

void debug_server_init(int port) {
    if (g_srv.listen_fd >= 0) return;
    g_read_deadline_ms = kReadDeadlineMs;
    g_reply_wait_ms = kReplyWaitMs;
    dbg_trace_read_switches_before_listen();
    // A client that hangs up must never end the game.
    signal(SIGPIPE, SIG_IGN);
    g_srv.port = port >= 0 ? port : kDefaultPort;
    g_srv.last_error = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        g_srv.last_error = errno;
        std::printf("fennrel: debug server socket() FAILED: %s\n", std::strerror(g_srv.last_error));
        return;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(g_srv.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        g_srv.last_error = errno;
        std::printf("fennrel: debug server bind(%d) FAILED: %s\n", g_srv.port, std::strerror(g_srv.last_error));
        close(fd);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (listen(fd, 16) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        g_srv.last_error = errno;
        std::printf("fennrel: debug server listen(%d) FAILED: %s\n", g_srv.port, std::strerror(g_srv.last_error));
        close(fd);
        return;
    }
    socklen_t alen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) == 0) g_srv.port = ntohs(addr.sin_port);
    g_srv.listen_fd = fd;
    std::printf("fennrel: debug server LISTENING on 127.0.0.1:%d\n", g_srv.port);
    std::fflush(stdout);
    // The phase sampler (a thread waking every millisecond) starts with the
    // first phase_profile or phase_hot request.
    if (g_srv.wake_fd < 0) g_srv.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_srv.wake_fd >= 0) {
        uint64_t stale = 0;  // a signal left by an earlier shutdown
        while (read(g_srv.wake_fd, &stale, sizeof stale) > 0) {}
    }
    if (!g_srv.ex) g_srv.ex = new Exchange;
    {
        std::lock_guard<std::mutex> lock(g_srv.ex->mu);
        g_srv.ex->set_state(kIdle);
        g_srv.ex->waiting_seq = 0;
    }
    if (!g_srv.reply) {
        g_srv.reply = static_cast<char*>(std::malloc(kReplyStart));
        g_srv.reply_cap = g_srv.reply ? kReplyStart : 0;
    }
    dbg_commands_reset();
    dbg_frame_history_reset();
    dbg_fingerprint_reset();
    dbg_thread_traces_reset();
    // The PGXP store ring's records carry the storing PC and the frame (the
    // low word of the frame count).
    pgxp_set_trace_sources(&g_debug_last_store_pc,
                           &s_frame_count ? reinterpret_cast<const uint32_t*>(&s_frame_count) : nullptr);
    psx_diag_set_server_running(1);
    g_srv.run.store(1);
    // The kernel takes a client's connection and its request at once; they
    // are read when the I/O thread starts, at the next frame's poll (or when
    // the start is held for a client).
    g_srv.io_due = true;
    g_srv.io_looked_ms = 0;
    dbg_trace_read_switches_after_listen();
    g_srv.traces_started = false;
    if (traces_asked_by_environment()) start_traces();
    // The guest cycle profile is made ready; it samples once a client asks.
    guest_cycle_profile_install();
}

void debug_server_shutdown(void) {
    g_srv.io_due = false;
    guest_cycle_profile_uninstall();
    g_srv.run.store(0);
    psx_diag_set_server_running(0);
    if (g_srv.wake_fd >= 0) {
        const uint64_t one = 1;
        (void)!write(g_srv.wake_fd, &one, sizeof one);
    }
    if (g_srv.io) {
        if (g_srv.ex) {
            std::lock_guard<std::mutex> lock(g_srv.ex->mu);
            g_srv.ex->cv.notify_all();
        }
        if (g_srv.io->get_id() != std::this_thread::get_id()) g_srv.io->join();
        else g_srv.io->detach();
        delete g_srv.io;
        g_srv.io = nullptr;
    }
    if (g_srv.listen_fd >= 0) close(g_srv.listen_fd);
    g_srv.listen_fd = -1;
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = g_srv.listen_fd >= 0 ? 1 : 0;
    if (port) *port = g_srv.port;
    if (last_error) *last_error = g_srv.last_error;
}

int debug_server_listening(void) { return g_srv.listen_fd >= 0 ? g_srv.port : 0; }
int debug_server_is_connected(void) { return 0; }
uint64_t debug_server_get_tcp_stall_ms(void) { return g_srv.stall_ms.load(); }
uint64_t debug_server_get_tcp_drops(void) { return 0; }
void debug_server_set_quit_handler(DebugServerQuitFn fn) { g_srv.quit_fn = fn; }
void debug_server_set_quit_enabled(int enabled) { g_srv.quit_enabled = enabled != 0; }
size_t debug_server_reply_cap(void) { return kReplyCap; }

void debug_server_poll(void) {
    if (g_srv.io_due) start_io_when_due(false);
    Exchange* ex = g_srv.ex;
    if (!ex || g_srv.busy || !ex->pending.load(std::memory_order_acquire)) return;
    static char line[kLineMax + 1];
    {
        std::lock_guard<std::mutex> lock(ex->mu);
        if (ex->state != kPending) return;
        std::memcpy(line, ex->request, sizeof line);
        g_srv.running_seq = ex->posted_seq;
        ex->set_state(kRunning);
    }
    g_srv.busy = true;
    run_request(line);
    g_srv.busy = false;
    finish_request();
    serve_quit();
}

// The held start: requests are served as they come (each wakes the wait)
// until a "start" request lets the guest run.
void debug_server_hold_start(void) {
    Exchange* ex = g_srv.ex;
    if (!ex || g_srv.listen_fd < 0) return;
    g_holding = true;
    start_io_when_due(true);
    std::printf("fennrel: the debug server holds the start until a \"start\" request (port %d)\n", g_srv.port);
    std::fflush(stdout);
    while (g_holding && g_srv.run.load()) {
        {
            std::unique_lock<std::mutex> lock(ex->mu);
            ex->cv.wait_for(lock, std::chrono::milliseconds(200),
                            [&] { return ex->state == kPending || !g_srv.run.load(); });
        }
        debug_server_poll();
    }
    g_holding = false;
}

int debug_server_start_held(void) { return g_holding ? 1 : 0; }

void debug_server_release_start(void) { g_holding = false; }

void debug_server_fatal_enter(void) {
    if (!g_srv.busy) return;
    // The handler that reached the halt never returns: what it wrote is its
    // reply, and the halt's loop may serve the next request.
    g_srv.busy = false;
    ls_suppress_end();
    finish_request();
}

void debug_server_send_line(const char* text) {
    if (!g_srv.busy || !text) return;
    reply_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
    if (!g_srv.busy) return;
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(g_fmt, sizeof g_fmt, format, ap);
    va_end(ap);
    if (n >= 0 && size_t(n) < sizeof g_fmt) {
        reply_append(g_fmt, size_t(n));
    } else if (n >= 0) {
        char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (big) {
            std::vsnprintf(big, size_t(n) + 1, format, again);
            reply_append(big, size_t(n));
            std::free(big);
        }
    }
    va_end(again);
}

void send_ok(int32_t id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_error(int32_t id, const char* text) {
    char escaped[1024];
    json_escape(text, escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* words, size_t count) {
    size_t pos = *position;
    if (size < 2 || pos + 2 > size) return;
    buffer[pos++] = '[';
    for (size_t i = 0; i < count && pos + 16 < size; ++i)
        pos += size_t(std::snprintf(buffer + pos, size - pos, "%s\"0x%08X\"", i ? "," : "", words[i]));
    buffer[pos++] = ']';
    buffer[pos] = '\0';
    *position = pos;
}

long long json_get_int(const char* line, const char* key, long long fallback) {
    char text[64];
    bool quoted = false, too_long = false;
    if (!raw_field(line, key, text, sizeof text, &quoted, &too_long)) return fallback;
    if (too_long) {
        // Leading zeros past the reader's room included: the start of a
        // number is another number.
        note_too_long(key, sizeof text - 1);
        return fallback;
    }
    if (!quoted && std::strcmp(text, "null") == 0) return fallback;
    if (!quoted && std::strcmp(text, "true") == 0) return 1;
    if (!quoted && std::strcmp(text, "false") == 0) return 0;
    long long v = 0;
    if (whole_integer(text, &v)) return v;
    note_bad_field(key, text, "an integer");
    return fallback;
}

int json_get_hex(const char* line, const char* key, uint32_t* out) {
    char text[64];
    bool quoted = false, too_long = false;
    if (!raw_field(line, key, text, sizeof text, &quoted, &too_long)) return 0;
    if (too_long) {
        note_too_long(key, sizeof text - 1);
        return 0;
    }
    if (!quoted && std::strcmp(text, "null") == 0) return 0;
    long long v = 0;
    bool good;
    if (quoted) {
        // Quoted text is hexadecimal, with or without 0x.
        const bool prefixed = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        char with_prefix[72];
        std::snprintf(with_prefix, sizeof with_prefix, "0x%s", prefixed ? text + 2 : text);
        good = text[0] != '-' && text[0] != '+' && whole_integer(with_prefix, &v);
    } else {
        // A bare number is decimal (or 0x hex), as JSON writes it.
        good = whole_integer(text, &v);
    }
    if (!good || v < 0 || v > 0xFFFFFFFFll) {
        note_bad_field(key, text, "a 32-bit value");
        return 0;
    }
    *out = uint32_t(v);
    return 1;
}

char* json_get_str(const char* line, const char* key, char* out, size_t size) {
    FieldFault fault = FieldFault::none;
    char* got = read_str_field(line, key, out, size, &fault);
    // The request is answered ok:false naming the field, and the handler
    // sees the field as absent.
    if (fault == FieldFault::too_large) note_bad_field(key, out, "a 64-bit value");
    else if (fault == FieldFault::too_long) note_too_long(key, size - 1);
    else if (fault != FieldFault::none) note_bad_text(key, fault);
    if (fault != FieldFault::none) out[0] = '\0';
    return got;
}

char* json_get_text(const char* line, const char* key, char* out, size_t size) {
    char raw[40];
    bool quoted = false, too_long = false;
    if (raw_field(line, key, raw, sizeof raw, &quoted, &too_long) && !quoted) {
        if (size) out[0] = '\0';
        if (!too_long && std::strcmp(raw, "null") == 0) return nullptr;  // as if absent
        // A bare number would come back as hexadecimal text ("path":5 as
        // "0x5"), true or false as their words: neither is the name meant.
        if (!g_bad_field[0]) {
            char shown[48];
            json_escape(raw, shown, sizeof shown);
            std::snprintf(g_bad_field, sizeof g_bad_field, "bad value for %s: %s%s is not text (a value in quotation marks)",
                          key, shown, too_long ? "..." : "");
        }
        return nullptr;
    }
    return json_get_str(line, key, out, size);
}

int json_get_uint(const char* line, const char* key, size_t size, int base, uint64_t most, uint64_t* out) {
    char text[128];
    if (size == 0 || size > sizeof text) size = sizeof text;
    FieldFault fault = FieldFault::none;
    if (!read_str_field(line, key, text, size, &fault)) {
        if (fault == FieldFault::none) return 0;
        if (fault == FieldFault::too_large) note_bad_field(key, text, "a 64-bit value");
        else if (fault == FieldFault::too_long) note_too_long(key, size - 1);
        else note_bad_text(key, fault);
        return -1;
    }
    // strtoull alone would take "zz" as 0, "12abc" as 12, "-1" as all ones
    // and a number past 64 bits as all ones: the value is read whole or not
    // at all.
    const PsxNumberBase digits =
        base == 10 ? PsxNumberBase::decimal : base == 16 ? PsxNumberBase::hex : PsxNumberBase::c_rules;
    const char* at = text;
    unsigned long long v = 0;
    if (!psx_read_whole(&at, digits, "", 0, most, nullptr, &v)) {
        char want[48];
        if (most == UINT64_MAX) std::snprintf(want, sizeof want, "a 64-bit value");
        else if (most == UINT32_MAX) std::snprintf(want, sizeof want, "a 32-bit value");
        else std::snprintf(want, sizeof want, "a number from 0 to %llu", static_cast<unsigned long long>(most));
        note_bad_field(key, text, want);
        return -1;
    }
    *out = uint64_t(v);
    return 1;
}

int json_get_flag(const char* line, const char* key, int* out) {
    char text[16];
    FieldFault fault = FieldFault::none;
    if (read_str_field(line, key, text, sizeof text, &fault) &&
        (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0)) {
        *out = text[0] == 't';
        return 1;
    }
    uint64_t v = 0;
    const int got = json_get_uint(line, key, sizeof text, 0, UINT64_MAX, &v);
    if (got == 1) *out = v != 0;
    return got;
}

void dbg_request_note_bad(const char* key, const char* value, const char* want) { note_bad_field(key, value, want); }

const char* dbg_request_bad_field(void) { return g_bad_field; }
void dbg_request_bad_field_clear(void) { g_bad_field[0] = '\0'; }

void json_escape(const char* text, char* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        size_t k = 0;
        if (c == '"' || c == '\\') {
            piece[k++] = '\\';
            piece[k++] = char(c);
        } else if (c < 0x20) {
            k = size_t(std::snprintf(piece, sizeof piece, "\\u00%02X", c));
        } else {
            piece[k++] = char(c);
        }
        if (n + k + 1 > size) break;
        std::memcpy(out + n, piece, k);
        n += k;
    }
    out[n] = '\0';
}

const char* debug_server_run_handler_for_tests(DebugServerHandlerFn handler, const char* line, size_t* length) {
    if (!g_srv.reply) {
        g_srv.reply = static_cast<char*>(std::malloc(kReplyStart));
        g_srv.reply_cap = g_srv.reply ? kReplyStart : 0;
    }
    g_srv.reply_len = 0;
    if (g_srv.reply) g_srv.reply[0] = '\0';
    g_srv.busy = true;
    dbg_trace_read_run_close();
    dbg_request_bad_field_clear();
    handler(request_id(line ? line : ""), line ? line : "");
    if (dbg_request_bad_field()[0]) {
        const std::string why = dbg_request_bad_field();
        dbg_request_bad_field_clear();
        g_srv.reply_len = 0;
        if (g_srv.reply) g_srv.reply[0] = '\0';
        send_error(request_id(line ? line : ""), why.c_str());
    }
    g_srv.busy = false;
    if (length) *length = g_srv.reply_len;
    return g_srv.reply ? g_srv.reply : "";
}

const char* debug_server_command_name(size_t index) {
    const DebugCommand* c = dbg_command_at(index);
    return c ? c->name : nullptr;
}

void debug_server_start_io_for_tests(int reply_wait_ms, int read_deadline_ms) {
    g_reply_wait_ms = reply_wait_ms;
    g_read_deadline_ms = read_deadline_ms;
    start_io_when_due(true);
}

const char* debug_server_busy_reply_for_tests(const char* line) {
    static char reply[96];
    busy_reply(line ? line : "", reply, sizeof reply);
    return reply;
}

const char* debug_server_dispatch_for_tests(const char* line, size_t* length) {
    if (!g_srv.reply) {
        g_srv.reply = static_cast<char*>(std::malloc(kReplyStart));
        g_srv.reply_cap = g_srv.reply ? kReplyStart : 0;
    }
    static char copy[kLineMax + 1];
    std::snprintf(copy, sizeof copy, "%s", line ? line : "");
    g_srv.busy = true;
    run_request(copy);
    g_srv.busy = false;
    if (dbg_quit_requested()) dbg_quit_clear();  // the test dispatch never ends the process
    if (length) *length = g_srv.reply_len;
    return g_srv.reply ? g_srv.reply : "";
}

}  // extern "C"
