/*
 * Reports a failed plugin call on stderr and halts the run with the same message, accepting a null
 * entry or text.
 */
#include "mods/runtime/plugin_calls.h"

#include <cstdio>
#include <string>

namespace FennrelV4 {

void mod_plugin_call_failed(const ModResolution::Plugin* entry, const char* text) {
    const std::string id = entry ? entry->id : std::string("(none)");
    const std::string message = "mod plugin " + id + " failed: " + (text ? text : "");
    // Flushed first so that earlier output precedes the error.
    std::fflush(stdout);
    std::fprintf(stderr, "fennrel: %s\n", message.c_str());
    std::fflush(stderr);
    psx_core_fatal_halt(message.c_str());
}

}  // namespace FennrelV4
