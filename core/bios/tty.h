// Guest TTY: the sink for the kernel's character output. Complete lines are
// echoed to standard error as "tty: <line>"; the most recent 64 KiB of raw
// output stay in a ring for the debug server's TTY dump.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { PSX_GUEST_TTY_RING_SIZE = 65536, PSX_GUEST_TTY_LINE_MAX = 256 };

extern unsigned char s_guest_tty_ring[PSX_GUEST_TTY_RING_SIZE];

// One character (the low 8 bits are stored).
void psx_guest_tty_putchar(uint32_t ch);
// Copies the most recent min(max, written, 65,536) bytes in arrival order and
// returns that count; `total` (optional) receives the count written since the
// last reset. With a null buffer or max 0 nothing is copied, the count is
// still returned.
size_t psx_guest_tty_snapshot(char* buffer, size_t max, uint64_t* total);
// Write count and line length back to 0.
void psx_guest_tty_reset(void);

// TTY input (the kernel's getchar): on (a headless run) it is the host's
// standard input. Off (the default: a windowed run) every read is the end of
// input. Switching resets the end-of-file mark.
void psx_guest_tty_set_input(int on);
// The next input character there now, or -1 (the end of input, or nothing
// there yet: this one never waits).
int32_t psx_guest_tty_getchar(void);
// 1 with `*out` the next character, or -1 at the end of input (a closed
// pipe, the file's end, no standard input, input off); 0 when standard input
// is open but holds nothing yet after waiting up to `wait_ms` milliseconds:
// the guest's getchar then waits on in guest time and asks again.
int psx_guest_tty_read(int32_t* out, int wait_ms);
// 1 when a character can be read now without waiting.
int psx_guest_tty_input_waiting(void);

}  // extern "C"
