/*
 * Guest output and host input run separately here. Each output byte goes into a ring and also
 * helps build a text line, which is echoed at a newline or when its buffer is full. One running
 * write count picks the next ring slot and tells a snapshot where the newest bytes begin. Input
 * polls descriptor 0 before reading a single byte, and an end mark stops further reads until the
 * input is switched again.
 */
#include "core/bios/tty.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#include <poll.h>
#include <unistd.h>
#define FENNREL_TTY_INPUT 1
#endif

extern "C" {
unsigned char s_guest_tty_ring[PSX_GUEST_TTY_RING_SIZE];
}

namespace {
std::atomic<uint64_t> s_write_count{0};
char s_line[PSX_GUEST_TTY_LINE_MAX + 1];
uint32_t s_line_len = 0;

void flush_line() {
    s_line[s_line_len] = '\0';
    std::fprintf(stderr, "tty: %s\n", s_line);
    s_line_len = 0;
}
}  // namespace

extern "C" void psx_guest_tty_putchar(uint32_t ch) {
    const unsigned char c = static_cast<unsigned char>(ch & 0xFFu);
    const uint64_t n = s_write_count.load(std::memory_order_relaxed);
    s_guest_tty_ring[n & (PSX_GUEST_TTY_RING_SIZE - 1)] = c;
    // Released after the byte is stored, so a reader that acquires this count finds the byte it
    // covers in place. The separate load and store need a single writer.
    s_write_count.store(n + 1, std::memory_order_release);

    // After 256 characters without a newline, the 257th flushes them and starts the next line; a
    // newline in that place flushes once, with no empty line after it.
    if (c == '\n' || s_line_len >= PSX_GUEST_TTY_LINE_MAX) {
        flush_line();
        if (c == '\n' || c == '\r') return;
        s_line[s_line_len++] = static_cast<char>(c);
        return;
    }
    if (c == '\r') return;  // kept in the ring, dropped from the line
    s_line[s_line_len++] = static_cast<char>(c);
}

extern "C" size_t psx_guest_tty_snapshot(char* buffer, size_t max, uint64_t* total) {
    const uint64_t n = s_write_count.load(std::memory_order_acquire);
    if (total) *total = n;
    const uint64_t ring = PSX_GUEST_TTY_RING_SIZE;
    uint64_t count = n < ring ? n : ring;
    if (count > max) count = max;
    if (!buffer || max == 0) return static_cast<size_t>(count);
    // With 70,000 bytes written and all 65,536 wanted, start is 4,464, the slot of the oldest byte
    // kept.
    const uint64_t start = n - count;
    for (uint64_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<char>(s_guest_tty_ring[(start + i) & (PSX_GUEST_TTY_RING_SIZE - 1)]);
    }
    return static_cast<size_t>(count);
}

extern "C" void psx_guest_tty_reset(void) {
    s_write_count.store(0, std::memory_order_release);
    s_line_len = 0;
}

namespace {
int s_input_on = 0;
int s_input_eof = 0;

// Whether standard input has something to read (or its end) right now.
bool input_ready() {
#ifdef FENNREL_TTY_INPUT
    if (!s_input_on || s_input_eof) return false;
    pollfd p{0, POLLIN, 0};
    // A hang-up counts as ready so that the following read can return 0 and set the end mark.
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
#else
    return false;
#endif
}
}  // namespace

extern "C" void psx_guest_tty_set_input(int on) {
    s_input_on = on ? 1 : 0;
    s_input_eof = 0;
}

extern "C" int32_t psx_guest_tty_getchar(void) {
#ifdef FENNREL_TTY_INPUT
    if (!input_ready()) return -1;
    unsigned char c = 0;
    const ssize_t n = read(0, &c, 1);
    // Unsigned, so byte 0xFF comes back as 255 and not as -1.
    if (n == 1) return c;
    if (n == 0) s_input_eof = 1;  // a closed pipe or the file's end stay ended
#endif
    return -1;
}

extern "C" int psx_guest_tty_read(int32_t* out, int wait_ms) {
    *out = -1;
#ifdef FENNREL_TTY_INPUT
    if (!s_input_on || s_input_eof) return 1;
    pollfd p{0, POLLIN, 0};
    // A negative timeout would make poll wait forever, so it becomes 0.
    const int ready = poll(&p, 1, wait_ms < 0 ? 0 : wait_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;  // open, nothing typed yet
    if (ready < 0 || (p.revents & POLLNVAL)) {
        s_input_eof = 1;  // no standard input at all
        return 1;
    }
    unsigned char c = 0;
    const ssize_t n = read(0, &c, 1);
    if (n == 1) {
        *out = c;
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    s_input_eof = 1;  // a closed pipe, the file's end or a read error stay ended
#else
    (void)wait_ms;
#endif
    return 1;
}

extern "C" int psx_guest_tty_input_waiting(void) { return input_ready() ? 1 : 0; }
