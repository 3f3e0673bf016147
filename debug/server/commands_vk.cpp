// The Vulkan renderer's timing ring over the debug protocol (vk_perf): the
// last records (at most "count", default 256), oldest first.
#include <string>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/reply.h"
#include "render/vk_renderer.h"

void dbg_cmd_vk_perf(int32_t id, const char* line) {
    const long long count = json_get_int(line, "count", 256);
    std::string text(49152, '\0');
    const int32_t n = vk_perf_json(text.data(), int32_t(text.size()), int32_t(count < 0 ? 0 : count > 256 ? 256 : count));
    text.resize(size_t(n > 0 ? n : 0));
    if (text.empty()) text = "[]";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", int(id), text.c_str());
}
