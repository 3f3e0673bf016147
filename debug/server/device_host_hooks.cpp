/*
 * Keeps copies of two records the host hands in, the device hooks and the movie settings, so that
 * the caller's structs may go once a setter returns.
 */
#include "debug/server/device_host_hooks.h"

#include <string>

namespace {
DebugDeviceHostHooks g_device_host_hooks{};
bool g_device_host_hooks_set = false;
DebugFmvConfig g_fmv_config{};
std::string g_fmv_config_path;
// Tells a null path from an empty one, which the string alone cannot.
bool g_fmv_config_has_path = false;
}  // namespace

extern "C" {

void debug_server_set_device_host_hooks(const DebugDeviceHostHooks* hooks) {
    g_device_host_hooks = hooks ? *hooks : DebugDeviceHostHooks{};
    g_device_host_hooks_set = hooks != nullptr;
}

const DebugDeviceHostHooks* debug_device_host_hooks(void) {
    return g_device_host_hooks_set ? &g_device_host_hooks : nullptr;
}

void debug_server_set_fmv_config(const DebugFmvConfig* config) {
    g_fmv_config = config ? *config : DebugFmvConfig{};
    g_fmv_config_has_path = config && config->config_path;
    g_fmv_config_path = g_fmv_config_has_path ? config->config_path : "";
    // The caller's text may be freed later, so its pointer is dropped and the getter puts in the
    // string's own.
    g_fmv_config.config_path = nullptr;
}

void debug_server_get_fmv_config(DebugFmvConfig* out) {
    if (!out) return;
    *out = g_fmv_config;
    // This pointer holds only until the next set call changes the string.
    out->config_path = g_fmv_config_has_path ? g_fmv_config_path.c_str() : nullptr;
}

}  // extern "C"
