// The save-state disc scope: the disc number slot names follow.
#include "core/save_scope.h"

#include <cstdio>

namespace {
int32_t s_disc_scope = 0;
}  // namespace

extern "C" {

void savestate_set_disc_scope(int32_t disc) { s_disc_scope = disc > 0 ? disc : 0; }
int32_t savestate_disc_scope(void) { return s_disc_scope; }

void savestate_disc_scope_suffix(char* out, unsigned size) {
    if (!out || size == 0) return;
    if (s_disc_scope > 0)
        std::snprintf(out, size, "_disc%d", int(s_disc_scope));
    else
        out[0] = '\0';
}

}  // extern "C"
