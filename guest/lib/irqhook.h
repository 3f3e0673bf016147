/* Interrupts the way the common PS1 development libraries take them: the
 * program's own dispatcher behind the kernel's HookEntryInt exit
 * (SetCustomExitFromException), reading I_STAT & I_MASK and calling one
 * callback per source, with the kernel told to leave the vertical blank
 * and root counter 3 pending for it (ChangeClearPAD(0), ChangeClearRCnt(3,
 * 0)); a VBlank callback counts the frames and VSync waits on that count.
 * Also a frame drawer (a moving sprite on two alternating buffers). */
#ifndef FENNREL_GUEST_IRQHOOK_H
#define FENNREL_GUEST_IRQHOOK_H

#include "guest.h"

/* ResetCallback: the dispatcher installed, the clear flags set, the
 * vertical blank enabled; interrupts on. */
void irqhook_reset(void);
/* InterruptCallback(irq, fn): fn for interrupt line irq (0-10), 0 for none;
 * the line is enabled in I_MASK while it has a callback. Line 0 keeps the
 * frame count whatever its callback. */
void irqhook_set(int irq, void (*fn)(void));
/* VSync(mode): 0 waits for the next frame, n > 0 for n frames, -1 gives the
 * frame count. A wait gives up after about ten fields without a frame
 * (counted in irqhook_timeouts). Returns the frame count. */
uint32_t irqhook_vsync(int mode);

extern volatile uint32_t irqhook_frames;   /* vertical blanks the dispatcher took */
extern volatile uint32_t irqhook_timeouts; /* VSync waits that gave up */
extern volatile uint32_t irqhook_dispatches; /* times the dispatcher ran */
extern volatile uint32_t irqhook_seen;       /* every source the dispatcher found pending */

/* The display: 320x240, two buffers. sprite_frame draws frame n (a grey
 * field with a 16x16 square at x, y) into buffer n & 1 and shows it. */
void sprite_setup(void);
void sprite_frame(uint32_t n, int x, int y);

#endif
