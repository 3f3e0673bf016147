#include "core/cpu/ls_shadow.h"

extern "C" {

uint32_t g_ls_mode = 0;
uint32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;

static int s_unreplayable = 0;

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_shadow_record_unreplayable(void) { s_unreplayable = 1; }
int ls_shadow_recording_unreplayable(void) { return s_unreplayable; }
void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

}  // extern "C"
