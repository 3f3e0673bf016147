/*
 * Keeps one path for the whole process and hands it out only when it fits.
 */
#include "launcher/launcher_setup.h"
#include "core/start_init.h"

#include <cstring>
#include <string>

namespace {
FENNREL_CONSTINIT_STRING std::string s_relaunch_exe;
}

extern "C" int marl_launcher_relaunch_exe(char* buf, size_t size) {
    // A path of 10 characters needs 11 bytes; a smaller buffer is left untouched.
    if (!buf || size == 0 || s_relaunch_exe.empty() || s_relaunch_exe.size() >= size) return 0;
    std::memcpy(buf, s_relaunch_exe.c_str(), s_relaunch_exe.size() + 1);
    return 1;
}

extern "C" void marl_launcher_set_relaunch_exe(const char* path) { s_relaunch_exe = path ? path : ""; }
