#include "debug/server/device_host_hooks.h"

namespace {
DebugDeviceHostHooks g_device_host_hooks{};
bool g_device_host_hooks_set = false;
}  // namespace

extern "C" {

void debug_server_set_device_host_hooks(const DebugDeviceHostHooks* hooks) {
    g_device_host_hooks = hooks ? *hooks : DebugDeviceHostHooks{};
    g_device_host_hooks_set = hooks != nullptr;
}

const DebugDeviceHostHooks* debug_device_host_hooks(void) {
    return g_device_host_hooks_set ? &g_device_host_hooks : nullptr;
}

}  // extern "C"
