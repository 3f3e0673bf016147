// The command "xlate": the text translator's statistics, capture store,
// reload and VRAM patches; the command "native_text": native-text catalogs,
// glyph encoding and accented glyphs composed into a font in VRAM; the
// command "fmv_hd": the HD movie frames' matching state. They run
// on the emulation thread like every command, so the VRAM they touch never
// races the machine.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/reply.h"
#include "render/gl_renderer.h"

namespace {

std::atomic<DebugServerXlateFn> g_xlate_query{nullptr};
std::atomic<DebugServerNativeTextFn> g_native_text_query{nullptr};
constexpr size_t kXlateAnswerBytes = size_t(1) << 20;

}  // namespace

extern "C" void debug_server_set_xlate_query(DebugServerXlateFn fn) { g_xlate_query.store(fn); }
extern "C" void debug_server_set_native_text_query(DebugServerNativeTextFn fn) { g_native_text_query.store(fn); }

void dbg_cmd_xlate(int32_t id, const char* line) {
    const DebugServerXlateFn query = g_xlate_query.load();
    if (!query) {
        send_error(id, "text translation is not in this build");
        return;
    }
    char sub[32];
    if (!json_get_text(line, "sub", sub, sizeof sub)) std::strcpy(sub, "stats");
    // "captures" (or "all") lists every captured string; another name is
    // refused rather than answered with an empty list.
    static const char* const kSubs[] = {"stats", "reload", "vpatch", "glyph", "todo", "captures", "all"};
    bool known = false;
    for (const char* k : kSubs) known = known || std::strcmp(sub, k) == 0;
    if (!known) {
        char text[128];
        std::snprintf(text, sizeof text, "unknown sub \"%.32s\" (stats, reload, vpatch, glyph, todo, captures)", sub);
        send_error(id, text);
        return;
    }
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

void dbg_cmd_native_text(int32_t id, const char* line) {
    const DebugServerNativeTextFn query = g_native_text_query.load();
    if (!query) {
        send_error(id, "native text is not in this build");
        return;
    }
    char* answer = static_cast<char*>(std::malloc(kXlateAnswerBytes));
    if (!answer) {
        send_error(id, "alloc failed");
        return;
    }
    query(line, answer, kXlateAnswerBytes);
    answer[kXlateAnswerBytes - 1] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_text\":%s}", id, answer);
    std::free(answer);
}

void dbg_cmd_fmv_hd(int32_t id, const char*) {
    char answer[1024];
    gl_renderer_fmv_hd_debug_json(answer, sizeof answer);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"fmv_hd\":{%s}}", id, answer);
}
