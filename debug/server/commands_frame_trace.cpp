// `frame_trace`: the newest records of the frame trace, as JSON or as a
// Chrome trace (the event format trace viewers read), embedded in the reply.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag/frame_trace.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_server.h"

// Works in two passes over one exporter: a call without a buffer gives the length, then the text
// is written and placed between a formatted head and a closing brace. Each early return frees what
// was allocated before it.
void dbg_cmd_frame_trace(int32_t id, const char* line) {
    long long max = json_get_int(line, "max", 240);
    if (max < 0) max = 0;
    if (max > 0x7FFFFFFF) max = 0x7FFFFFFF;
    char format[16];
    // A missing format means "json". Any name other than "chrome" also selects the JSON exporter,
    // yet the reply repeats the name as it was sent, which is why it is escaped below.
    if (!json_get_text(line, "format", format, sizeof format)) std::snprintf(format, sizeof format, "json");
    const bool chrome = std::strcmp(format, "chrome") == 0;
    int (*exporter)(char*, int, int) = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    // The length does not include the terminator, hence the + 1 at the allocation and in the
    // second call.
    const int length = exporter(nullptr, 0, int(max));
    if (length <= 0) {
        send_error(id, "frame trace export failed");
        return;
    }
    char* text = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!text) {
        send_error(id, "out of memory");
        return;
    }
    exporter(text, length + 1, int(max));
    char escaped[64];
    json_escape(format, escaped, sizeof escaped);
    char head[320];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,"
                  "\"missing\":%llu,\"format\":\"%s\",\"max\":%d,\"trace\":",
                  id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
                  static_cast<unsigned long long>(psx_frame_trace_committed()),
                  static_cast<unsigned long long>(psx_frame_trace_dropped()),
                  static_cast<unsigned long long>(psx_frame_trace_missing()), escaped, int(max));
    const size_t head_len = std::strlen(head);
    // The two extra bytes are the closing brace and the terminator.
    char* reply = static_cast<char*>(std::malloc(head_len + size_t(length) + 2));
    if (!reply) {
        std::free(text);
        send_error(id, "out of memory");
        return;
    }
    std::memcpy(reply, head, head_len);
    // Copied as raw JSON, not as a quoted string, so the client receives the trace as a nested
    // value.
    std::memcpy(reply + head_len, text, size_t(length));
    reply[head_len + size_t(length)] = '}';
    reply[head_len + size_t(length) + 1] = '\0';
    debug_server_send_line(reply);
    std::free(reply);
    std::free(text);
}
