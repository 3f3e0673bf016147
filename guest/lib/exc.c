#include <stddef.h>

#include "guest.h"

_Static_assert(offsetof(exc_frame, r) == 0, "frame layout is shared with exc.S");
_Static_assert(offsetof(exc_frame, hi) == 128, "frame layout is shared with exc.S");
_Static_assert(offsetof(exc_frame, epc) == 136, "frame layout is shared with exc.S");
_Static_assert(offsetof(exc_frame, badvaddr) == 148, "frame layout is shared with exc.S");
_Static_assert(sizeof(exc_frame) == 152, "frame layout is shared with exc.S");

extern void exc_c_entry(void);
exc_frame exc_frame_storage;
void (*exc_c_fn)(exc_frame *);

void exc_set_handler(void (*fn)(exc_frame *)) {
    exc_c_fn = fn;
    kernel_set_exception_handler(exc_c_entry);
}
