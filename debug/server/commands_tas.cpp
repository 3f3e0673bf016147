// The identity of a tool-assisted run as a saved state records it: the
// digests of the program, of the input route and of the configuration, and
// whether a recorded configuration digest is one this run accepts.
#include <cstdio>
#include <cstring>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "state/source_stateio.h"

void dbg_cmd_tas_identity(int32_t id, const char* line) {
    char exe[65], route[65], config[65], legacy[65];
    const bool have_exe = source_stateio_exe_sha256(exe) != 0;
    const bool have_route = source_stateio_route_sha256(route) != 0;
    source_stateio_config_digest_hex(config);
    const bool have_legacy = source_stateio_config_digest_legacy_hex(legacy) != 0;
    char recorded[80] = {};
    char accepts[64] = "";
    if (json_get_str(line, "recorded", recorded, sizeof recorded)) {
        int form = 0;
        const int ok = source_stateio_config_digest_accepts(recorded, &form);
        static const char* const kForms[] = {"current", "legacy", "spu_keyoff_legacy", "spu_keyoff_legacy_paths"};
        std::snprintf(accepts, sizeof accepts, ",\"accepts\":%s,\"form\":\"%s\"", ok ? "true" : "false",
                      ok ? kForms[form] : "");
    }
    auto text = [](bool have, const char* hex) { return have ? hex : ""; };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"exe_sha256\":\"%s\",\"route_sha256\":\"%s\",\"config_digest\":\"%s\","
        "\"config_digest_legacy\":\"%s\"%s}",
        id, text(have_exe, exe), text(have_route, route), config, text(have_legacy, legacy), accepts);
}
