// The command "xlate": the text translator's statistics, capture store,
// reload and VRAM patches. It runs on the emulation thread like every
// command, so the VRAM patches it forces never race the machine.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/reply.h"

namespace {

std::atomic<DebugServerXlateFn> g_xlate_query{nullptr};
constexpr size_t kXlateAnswerBytes = size_t(1) << 20;

}  // namespace

extern "C" void debug_server_set_xlate_query(DebugServerXlateFn fn) { g_xlate_query.store(fn); }

void dbg_cmd_xlate(int32_t id, const char* line) {
    const DebugServerXlateFn query = g_xlate_query.load();
    if (!query) {
        send_error(id, "text translation is not in this build");
        return;
    }
    char sub[32];
    if (!json_get_str(line, "sub", sub, sizeof sub)) std::strcpy(sub, "stats");
    char* answer = static_cast<char*>(std::malloc(kXlateAnswerBytes));
    if (!answer) {
        send_error(id, "alloc failed");
        return;
    }
    query(sub, answer, kXlateAnswerBytes);
    answer[kXlateAnswerBytes - 1] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, answer);
    std::free(answer);
}
