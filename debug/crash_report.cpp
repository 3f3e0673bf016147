#include "debug/crash_report.h"
#include "debug/soft_exit_wait.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/bus/memory.h"
#include "core/cpu/cpu_state.h"
#include "core/fd_io.h"
#include "core/file_replace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "debug/diagnostics.h"
#include "debug/freeze_dump.h"
#include "debug/interp_report.h"
#include "debug/server/debug_server.h"
#include "core/build_identity.h"
#include "core/start_refusal_record.h"
#include "media/cdrom/cdrom.h"

extern "C" uint64_t s_frame_count __attribute__((weak));

namespace {

// Everything the report needs lives here, allocated before any crash. The
// builder only copies bytes and formats integers by hand: no allocation, no
// stdio, no locale, so a crash handler can run it.
// Page-aligned: a report of a few KiB then writes the fewest fresh pages.
constexpr size_t kReportBytes = 8u * 1024u * 1024u;
alignas(4096) char s_report[kReportBytes];
alignas(4096) char s_piece[8192];  // the embedded JSON records, one at a time
alignas(4096) char s_interp[16384];  // the interpreter report
char s_signal_reason[64];
char s_alt_stack[64 * 1024];
std::atomic<int> s_writing{0};
volatile sig_atomic_t s_stop_signal = 0;  // the soft-exit signal received, 0 for none
void (*volatile s_stop_note_hook)(int) = nullptr;  // told of the note from the handler
// Posted by the handler when the note is made (sem_post may be called from
// a signal handler), so a thread waiting for the note wakes at once instead
// of looking at it over and over.
sem_t s_stop_sem;
const bool s_stop_sem_ready = sem_init(&s_stop_sem, 0, 0) == 0;

const char* s_exit_origin = nullptr;
const char* s_fatal_reason = nullptr;
void (*s_fatal_notice)(const char* reason) = nullptr;  // the host's box, when set
bool s_settings_noted = false;
int s_settings_file_format = 0;
int s_settings_current_format = 0;
bool s_settings_boot_keys_ignored = false;

constexpr const char* kReportFile = "psx_last_run_report.json";
constexpr const char* kBootKeysNotice =
    "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines are ignored "
    "and the game's own values are used. To choose a value yourself, save the settings once in the launcher and "
    "add the line again.";

// The report being built. A piece that does not fit whole is dropped.
struct Report {
    size_t pos = 0;

    void raw(const char* s, size_t n) {
        if (n > kReportBytes - 1 - pos) return;
        std::memcpy(s_report + pos, s, n);
        pos += n;
    }
    void text(const char* s) { raw(s, std::strlen(s)); }

    void u64(uint64_t v) {
        char d[24];
        size_t n = 0;
        do {
            d[sizeof d - 1 - n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        raw(d + sizeof d - n, n);
    }
    void i64(int64_t v) {
        if (v < 0) text("-");
        u64(v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v));
    }
    // "0x%0*X" in quotation marks.
    void hex(uint32_t v, int digits = 8) {
        char t[16] = {'"', '0', 'x'};
        for (int i = 0; i < digits; ++i) t[3 + i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 0xF];
        t[3 + digits] = '"';
        raw(t, size_t(digits) + 4);
    }
    void byte_hex(uint8_t b) {
        const char t[2] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 0xF]};
        raw(t, 2);
    }
    // A JSON string: quotation marks and backslashes escaped, control
    // characters dropped (or turned into blanks), cut before `limit` bytes.
    void str(const char* s, size_t limit, bool blanks) {
        char t[1024];
        size_t n = 0;
        t[n++] = '"';
        for (; s && *s && n + 3 < sizeof t && n < limit; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c < 0x20 || c == 0x7F) {
                if (blanks) t[n++] = ' ';
                continue;
            }
            if (c == '"' || c == '\\') t[n++] = '\\';
            t[n++] = char(c);
        }
        t[n++] = '"';
        raw(t, n);
    }
    void key(const char* k, bool first = false) {
        text(first ? "{\n  \"" : ",\n  \"");
        text(k);
        text("\": ");
    }
    void kv_u64(const char* k, uint64_t v, bool comma = true) {
        if (comma) text(", ");
        text("\"");
        text(k);
        text("\": ");
        u64(v);
    }
    void kv_hex(const char* k, uint32_t v, bool comma = true) {
        if (comma) text(", ");
        text("\"");
        text(k);
        text("\": ");
        hex(v);
    }
};

// "%Y-%m-%dT%H:%M:%SZ" in UTC, computed by hand (gmtime may lock).
void utc_stamp(Report& r) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) {
        r.text("\"\"");
        return;
    }
    const int64_t secs = ts.tv_sec;
    int64_t days = secs / 86400;
    const int64_t rem = secs % 86400;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    const int64_t parts[6] = {year, month, day, rem / 3600, rem / 60 % 60, rem % 60};
    const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
    char t[32];
    size_t n = 0;
    t[n++] = '"';
    for (int i = 0; i < 6; ++i) {
        const int width = i == 0 ? 4 : 2;
        int64_t v = parts[i];
        for (int d = width - 1; d >= 0; --d) {
            t[n + size_t(d)] = char('0' + v % 10);
            v /= 10;
        }
        n += size_t(width);
        t[n++] = seps[i];
    }
    t[n++] = '"';
    r.raw(t, n);
}

// Reads `length` guest bytes at `address` from the scratchpad or RAM,
// without side effects; the count that could be read.
size_t guest_bytes(uint32_t address, uint8_t* out, size_t length) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800000u + PSX_SCRATCHPAD_BYTES) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const size_t n = std::min<size_t>(length, 0x1F800000u + PSX_SCRATCHPAD_BYTES - phys);
        std::memcpy(out, sp + (phys - 0x1F800000u), n);
        return n;
    }
    if (phys < PSX_RAM_BUFFER_BYTES && g_psx_ram && g_psx_ram_size) {
        const uint32_t at = phys & g_psx_ram_mask;
        const size_t n = std::min<size_t>(length, g_psx_ram_size - at);
        std::memcpy(out, g_psx_ram + at, n);
        return n;
    }
    return 0;
}

void ram_peek(Report& r, const char* name, uint32_t address, size_t length, bool comma) {
    uint8_t bytes[1024];
    const size_t n = guest_bytes(address, bytes, std::min(length, sizeof bytes));
    if (comma) r.text(",");
    r.text("\"");
    r.text(name);
    r.text("\":{\"addr\":");
    r.hex(address);
    r.text(",\"len\":");
    r.u64(n);
    r.text(",\"hex\":\"");
    for (size_t i = 0; i < n; ++i) r.byte_hex(bytes[i]);
    r.text("\"}");
}

void embedded(Report& r, size_t (*writer)(char*, size_t)) {
    const size_t n = writer(s_piece, sizeof s_piece);
    if (n == 0 || n >= sizeof s_piece)
        r.text("null");
    else
        r.raw(s_piece, n);
}

void build(Report& r, const char* reason) {
    r.key("reason", true);
    if (reason && *reason)
        r.str(reason, 384, false);
    else
        r.text("\"(unknown)\"");
    r.key("exit_origin");
    r.str(s_exit_origin ? s_exit_origin : "unknown", 384, false);
    // No background compiler in this build reports a degraded state.
    r.key("autocompile_degraded");
    r.text("0");
    r.key("autocompile_degraded_reason");
    r.text("\"\"");
    r.key("build");
    r.str(host_build_identity(), 384, false);
    r.key("timestamp");
    utc_stamp(r);
    r.key("frame");
    r.u64(&s_frame_count ? s_frame_count : 0);
    r.key("dispatch_depth");
    r.u64(g_psx_dispatch_depth);
    r.key("last_func_addr");
    r.hex(g_debug_current_func_addr);
    r.key("last_store_pc");
    r.hex(g_debug_last_store_pc);
    r.key("start_refused");
    embedded(r, psx_start_refusal_json);
    r.key("launcher_status");
    embedded(r, psx_start_launcher_status_json);
    r.key("disc_warning");
    r.text("null");
    r.key("settings");
    r.text("{\"file_format\": ");
    r.i64(s_settings_noted ? s_settings_file_format : 0);
    r.text(", \"current_format\": ");
    r.i64(s_settings_noted ? s_settings_current_format : 0);
    r.text(", \"boot_keys_ignored\": ");
    r.text(s_settings_boot_keys_ignored ? "1" : "0");
    r.text(", \"notice\": ");
    r.str(s_settings_boot_keys_ignored ? kBootKeysNotice : "", 1024, false);
    r.text("}");

    const CPUState* cpu = debug_cpu_ptr;
    r.key("cpu");
    if (!cpu) {
        r.text("null");
    } else {
        r.text("{");
        r.kv_hex("pc", cpu->pc, false);
        r.kv_hex("hi", cpu->hi);
        r.kv_hex("lo", cpu->lo);
        r.kv_hex("sr", cpu->cop0[12]);
        r.kv_hex("cause", cpu->cop0[13]);
        r.kv_hex("epc", cpu->cop0[14]);
        r.kv_u64("iec", cpu->cop0[12] & 1);
        r.kv_u64("im2", (cpu->cop0[12] >> 10) & 1);
        r.text(", \"gpr\": [");
        for (int i = 0; i < 32; ++i) {
            if (i) r.text(",");
            r.hex(cpu->gpr[i]);
        }
        r.text("]}");
    }

    r.key("ram_peeks");
    r.text("{");
    const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0;
    const uint32_t s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    ram_peek(r, "ra", ra < 32 ? ra : ra - 32, 64, false);
    ram_peek(r, "s0", s0 < 16 ? s0 : s0 - 16, 48, true);
    bool jal = false;
    if (cpu && cpu->gpr[31] > 7) {
        uint8_t w[4];
        const uint32_t at = (cpu->gpr[31] & ~3u) - 8;
        if (guest_bytes(at, w, 4) == 4) {
            const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
            if ((word >> 26) == 2 || (word >> 26) == 3) {
                ram_peek(r, "jal_target", ((word & 0x03FFFFFFu) << 2) | (at & 0xF0000000u), 64, true);
                jal = true;
            }
        }
    }
    if (!jal) r.text(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    // This build probes no game-specific overlay address.
    ram_peek(r, "scratchpad", 0x1F800000u, PSX_SCRATCHPAD_BYTES, true);
    r.text("}");

    r.key("low_ram_at_entry");
    uint8_t low[16];
    if (memory_low_ram_at_entry(low)) {
        r.text("\"");
        for (int i = 0; i < 16; ++i) {
            if (i && i % 4 == 0) r.text(" ");
            r.byte_hex(low[i]);
        }
        r.text("\"");
    } else {
        r.text("null");
    }

    r.key("cdrom");
    uint32_t starts = 0, silent = 0, longest = 0;
    cdrom_silent_read_stats(&starts, &silent, &longest);
    r.text("{");
    r.kv_u64("read_starts", starts, false);
    r.kv_u64("silent_reads", silent);
    r.kv_u64("silent_run_max", longest);
    r.text("}");

    r.key("interp_detail");
    if (interp_report_write(s_interp, int(sizeof s_interp)) > 0)
        r.text(s_interp);
    else
        r.text("{}");

    r.key("dispatch_tail");
    r.text("{\"total\": 0, \"count\": 0, \"addrs\": []}");

    r.key("unknown_dispatch_tail");
    const uint64_t total = psx_unknown_dispatch_count();
    const uint64_t count = total < 50 ? total : 50;
    r.text("{");
    r.kv_u64("total", total, false);
    r.kv_u64("count", count);
    r.text(", \"entries\": [");
    for (uint64_t seq = total - count; seq < total; ++seq) {
        PsxUnknownDispatch d{};
        if (!psx_unknown_dispatch_get(seq, &d)) continue;
        if (seq != total - count) r.text(",");
        r.text("{");
        r.kv_u64("seq", seq, false);
        r.kv_hex("addr", d.target);
        r.kv_hex("phys", d.physical);
        r.kv_hex("ra", d.ra);
        r.kv_hex("a0", d.a0);
        r.kv_hex("a1", d.a1);
        r.kv_u64("frame", d.frame);
        r.text("}");
    }
    r.text("]}");
    r.text("\n}\n");
}

// Writes the report beside a temporary name and renames it into place, so a
// reader never sees half a report. Only async-signal-safe calls. The report
// tells about the last run only and is written at every exit: it is not
// synced to the disk (a save the player keeps is; this is no save).
// A report that cannot be put in place (a folder standing in its place, a
// folder without write access) is named once on standard error, with
// write(2) and fixed words only, as a signal handler may be the writer.
// Any other entry in its place (a FIFO, a socket, a device, a link) is
// replaced by the rename, never written through, and named once the same way.
void write_report_file(const char* data, size_t length) {
    struct stat before;
    const bool there = lstat(kReportFile, &before) == 0;
    const int err = psx_replace_file_unsynced(kReportFile, data, length);
    char line[160];
    size_t n = 0;
    auto put = [&](const char* text) {
        while (*text && n < sizeof line - 1) line[n++] = *text++;
    };
    static std::atomic<int> told_replaced{0};
    if (err == 0 && there && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode) &&
        told_replaced.exchange(1) == 0) {
        put("fennrel: ");
        put(kReportFile);
        put(S_ISFIFO(before.st_mode)   ? " was a FIFO"
            : S_ISSOCK(before.st_mode) ? " was a socket"
            : S_ISLNK(before.st_mode)  ? " was a symbolic link"
                                       : " was a device");
        put("; the report took its place\n");
        psx_write_all(STDERR_FILENO, line, n);
        return;
    }
    static std::atomic<int> told{0};
    if (err == 0 || told.exchange(1) != 0) return;
    put("fennrel: ");
    put(kReportFile);
    put(" is not written (");
    if (err == EISDIR) {
        put("it is a folder");
    } else if (err == EACCES || err == EPERM) {
        put("permission denied");
    } else if (err == EROFS) {
        put("read-only file system");
    } else if (err == ENOSPC) {
        put("no space left on the device");
    } else {
        char digits[12];
        size_t d = 0;
        for (unsigned v = unsigned(err); v || d == 0; v /= 10) digits[d++] = char('0' + v % 10);
        put("error ");
        while (d && n < sizeof line - 1) line[n++] = digits[--d];
    }
    put(")\n");
    psx_write_all(STDERR_FILENO, line, n);
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

const char* crash_report_build(const char* reason, size_t* length) {
    Report r;
    build(r, reason);
    s_report[r.pos] = '\0';
    if (length) *length = r.pos;
    return s_report;
}

extern "C" {

const char* psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin = origin;
    return origin;
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

void psx_crash_trace_note_settings(int file_format, int current_format, bool boot_keys_ignored) {
    s_settings_noted = true;
    s_settings_file_format = file_format;
    s_settings_current_format = current_format;
    s_settings_boot_keys_ignored = boot_keys_ignored;
}

void psx_crash_trace_dump(const char* reason) {
    // One writer at a time: a second thread that crashes meanwhile skips it.
    if (s_writing.exchange(1) != 0) return;
    size_t length = 0;
    const char* text = crash_report_build(reason, &length);
    write_report_file(text, length);
    s_writing.store(0);
}

const char* psx_fatal_reason(void) { return s_fatal_reason; }

void psx_signal_handler(int sig) {
    const int saved_errno = errno;
    static const char kPrefix[] = "signal_";
    std::memcpy(s_signal_reason, kPrefix, sizeof kPrefix - 1);
    size_t n = sizeof kPrefix - 1;
    char digits[12];
    size_t d = 0;
    for (unsigned v = unsigned(sig); v || d == 0; v /= 10) digits[d++] = char('0' + v % 10);
    while (d) s_signal_reason[n++] = digits[--d];
    s_signal_reason[n] = '\0';
    psx_crash_trace_dump(s_signal_reason);
    if (!s_fatal_reason) s_fatal_reason = s_signal_reason;
    freeze_heartbeat_fatal_dump(s_signal_reason);
    // End by the same signal, with its default action, so the parent and a
    // core dump see the real cause.
    install(sig, SIG_DFL, 0);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    errno = saved_errno;
    raise(sig);
}

void psx_soft_exit_handler(int sig) {
    // The handler only notes the request: the frame work sees it at its next
    // vertical blank and ends the run on the main thread (memory cards
    // written, the audio device and the window closed where they were
    // opened). Tearing SDL down from here could interrupt the GL driver in
    // the middle of a call and hang inside it.
    if (s_stop_signal != 0) {
        // A second signal: the player does not want to wait. End at once by
        // the signal's default action.
        install(sig, SIG_DFL, 0);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, sig);
        sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
        raise(sig);
        return;
    }
    s_stop_signal = sig;
    if (s_stop_sem_ready) sem_post(&s_stop_sem);
    if (void (*hook)(int) = s_stop_note_hook) hook(sig);
}

void psx_soft_exit_set_note_hook(void (*hook)(int sig)) { s_stop_note_hook = hook; }

int psx_soft_exit_requested(void) { return s_stop_signal; }

int psx_soft_exit_wait(int timeout_ms) {
    if (s_stop_signal != 0 || !s_stop_sem_ready) return s_stop_signal;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    while (s_stop_signal == 0 && sem_timedwait(&s_stop_sem, &until) != 0 && errno == EINTR) {
    }
    return s_stop_signal;
}

const char* psx_soft_exit_origin(int sig) {
    return sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : "signal_soft";
}

void psx_soft_exit_reset_for_tests(void) { s_stop_signal = 0; }

void psx_soft_exit_install_handlers(void) {
    // SA_RESTART: a blocking call of the main thread goes on after the
    // note instead of failing with EINTR.
    install(SIGINT, psx_soft_exit_handler, SA_RESTART);
    install(SIGTERM, psx_soft_exit_handler, SA_RESTART);
    install(SIGUSR1, psx_soft_exit_handler, SA_RESTART);
}

void psx_atexit_handler(void) {
    if (!s_fatal_reason) psx_crash_trace_dump("atexit");
}

void psx_crash_trace_install_handlers(void) {
    debug_register_core_hooks();
    static bool installed = false;
    if (installed) return;
    installed = true;
    host_build_identity();  // computed now, read by the handlers
    // Crash handlers run on their own stack, so a stack overflow still
    // leaves a report.
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = s_alt_stack;
    ss.ss_size = sizeof s_alt_stack;
    sigaltstack(&ss, nullptr);
    // A fault inside the handler falls to the default action at once.
    const int crash_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    install(SIGSEGV, psx_signal_handler, crash_flags);
    psx_soft_exit_install_handlers();
    install(SIGABRT, psx_signal_handler, crash_flags);
    std::atexit(psx_atexit_handler);
}

void psx_fatal_halt_set_notice(void (*notice)(const char* reason)) { s_fatal_notice = notice; }

void psx_fatal_halt(const char* message) {
    if (!s_fatal_reason) {
        s_fatal_reason = message ? message : "(fatal)";
        std::fprintf(stderr, "FATAL: %s\n", s_fatal_reason);
        psx_crash_trace_dump(s_fatal_reason);
        freeze_heartbeat_fatal_dump(s_fatal_reason);
        std::fflush(stderr);
        if (s_fatal_notice) s_fatal_notice(s_fatal_reason);
    }
    std::fflush(stderr);
    if (!debug_server_listening()) std::exit(1);
    // A halt reached inside a debug command: that request is answered now,
    // so the loop below serves the next one.
    debug_server_fatal_enter();
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for "
                 "post-mortem ring queries.\n",
                 s_fatal_reason, debug_server_listening());
    std::fflush(stderr);
    for (;;) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // extern "C"
