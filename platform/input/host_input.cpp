#include "platform/input/host_input.h"

namespace fennrel::platform {
namespace {
HostInputBackend s_backend;
}

void set_host_input_backend(const HostInputBackend* backend) {
    s_backend = backend ? *backend : HostInputBackend{};
}

const HostInputBackend& host_input_backend() { return s_backend; }

uint32_t host_mouse_buttons() {
    return s_backend.mouse_buttons ? s_backend.mouse_buttons(s_backend.user) : 0;
}

}  // namespace fennrel::platform
