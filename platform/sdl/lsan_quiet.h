// Leak checking off around calls into the window system's libraries, which
// keep (and, once unloaded, cannot name) what they allocate at set-up.
// Only the sanitizer builds carry the leak checker; elsewhere this is empty.
#pragma once

extern "C" {
void __lsan_disable(void) __attribute__((weak));
void __lsan_enable(void) __attribute__((weak));
}

namespace fennrel::platform {
struct LsanQuiet {
    LsanQuiet() {
        if (__lsan_disable) __lsan_disable();
    }
    ~LsanQuiet() {
        if (__lsan_enable) __lsan_enable();
    }
    LsanQuiet(const LsanQuiet&) = delete;
    LsanQuiet& operator=(const LsanQuiet&) = delete;
};
}  // namespace fennrel::platform
