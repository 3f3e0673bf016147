// The multi-disc tray: the policy layer every disc change request goes
// through (menu, hotkey, debug server, a mod's automatic request), above the
// disc drive's roster (media/cdrom/cdrom.h).
#pragma once

#include <cstdint>

extern "C" {

enum { DISC_TRAY_OK = 0, DISC_TRAY_NO_ROSTER = 1, DISC_TRAY_OUT_OF_RANGE = 2, DISC_TRAY_NETPLAY = 3,
       DISC_TRAY_OPEN_FAILED = 4 };
struct DiscTrayLogRecord {
    uint64_t seq;
    uint64_t cycle;
    int32_t origin;
    int32_t requested;
    int32_t from;
    int32_t to;
    int32_t result;
    int32_t rewind_dropped;
};
static_assert(sizeof(DiscTrayLogRecord) == 40, "tray log records are 40 bytes");
enum { DISC_TRAY_LOG_SIZE = 32 };
typedef void (*DiscTrayHostHook)(void* context, int32_t disc, const char* path);
int32_t psx_disc_tray_disc_count(void);
int32_t psx_disc_tray_mounted_disc(void);
const char* psx_disc_tray_disc_path(int32_t n);
int32_t psx_disc_tray_cycle(int32_t requested, int32_t origin);
int32_t psx_disc_tray_auto_poll(int32_t requested, int32_t enabled);
void psx_disc_tray_reset_session(void);
void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* context);
const char* psx_disc_tray_result_name(int32_t code);
const char* psx_disc_tray_origin_name(int32_t code);
uint64_t psx_disc_tray_log(const DiscTrayLogRecord** out);

}  // extern "C"
