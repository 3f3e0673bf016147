// The command table's groups, the lookups of the dispatcher and the
// manual's command section printed from the rows.
#include "debug/server/command_table.h"

#include <cstring>

// Joins the command groups defined in other files into one ordered list and serves it by name, by
// flat index and as markdown. The order of kGroups sets the manual's order, the flat numbering and
// which row wins if a name occurs twice. A new group needs both a declaration here and an entry in
// kGroups; with the declaration alone its commands are neither found nor printed. The functions
// only read constant data, so they depend on no earlier call.
extern const DebugCommandGroup kMachineCommandsGroup;
extern const DebugCommandGroup kRunningCommandsGroup;
extern const DebugCommandGroup kRemovedCommandsGroup;
extern const DebugCommandGroup kPadsCommandsGroup;
extern const DebugCommandGroup kStatesCommandsGroup;
extern const DebugCommandGroup kToolAssistedRunsCommandsGroup;
extern const DebugCommandGroup kPicturesCommandsGroup;
extern const DebugCommandGroup kPictureAndFrameRingsCommandsGroup;
extern const DebugCommandGroup kFrameHistoryCommandsGroup;
extern const DebugCommandGroup kDevicesCommandsGroup;
extern const DebugCommandGroup kInterruptsDmaVideoTimingCommandsGroup;
extern const DebugCommandGroup kCdRomDiscTrayMdecCommandsGroup;
extern const DebugCommandGroup kSpuAndAudioCommandsGroup;
extern const DebugCommandGroup kHostTimingCommandsGroup;
extern const DebugCommandGroup kSerialPortPadsCardsCommandsGroup;
extern const DebugCommandGroup kOpenglRendererCommandsGroup;
extern const DebugCommandGroup kVulkanRendererCommandsGroup;
extern const DebugCommandGroup kVideoSettingsCommandsGroup;
extern const DebugCommandGroup kTracesCommandsGroup;
extern const DebugCommandGroup kProfilingCommandsGroup;
extern const DebugCommandGroup kGuestProfileCommandsGroup;
extern const DebugCommandGroup kBiosAndKernelCommandsGroup;
extern const DebugCommandGroup kWatchesCommandsGroup;
extern const DebugCommandGroup kDirtyRamCommandsGroup;
extern const DebugCommandGroup kNativeCodeCommandsGroup;
extern const DebugCommandGroup kDeviceEventsCommandsGroup;
extern const DebugCommandGroup kTextTranslationCommandsGroup;
extern const DebugCommandGroup kModsCommandsGroup;
extern const DebugCommandGroup kHostControlCommandsGroup;
extern const DebugCommandGroup kGeometryAndWidescreenCommandsGroup;
extern const DebugCommandGroup kGpuStateCommandsGroup;
extern const DebugCommandGroup kLiveVideoSettingsCommandsGroup;
extern const DebugCommandGroup kRenderPassesAndVrCommandsGroup;

namespace {

// Holds addresses, not copies, so the list does not depend on the order in which the files'
// objects are initialised.
const DebugCommandGroup* const kGroups[] = {
    &kMachineCommandsGroup,
    &kRunningCommandsGroup,
    &kRemovedCommandsGroup,
    &kPadsCommandsGroup,
    &kStatesCommandsGroup,
    &kToolAssistedRunsCommandsGroup,
    &kPicturesCommandsGroup,
    &kPictureAndFrameRingsCommandsGroup,
    &kFrameHistoryCommandsGroup,
    &kDevicesCommandsGroup,
    &kInterruptsDmaVideoTimingCommandsGroup,
    &kCdRomDiscTrayMdecCommandsGroup,
    &kSpuAndAudioCommandsGroup,
    &kHostTimingCommandsGroup,
    &kSerialPortPadsCardsCommandsGroup,
    &kOpenglRendererCommandsGroup,
    &kVulkanRendererCommandsGroup,
    &kVideoSettingsCommandsGroup,
    &kTracesCommandsGroup,
    &kProfilingCommandsGroup,
    &kGuestProfileCommandsGroup,
    &kBiosAndKernelCommandsGroup,
    &kWatchesCommandsGroup,
    &kDirtyRamCommandsGroup,
    &kNativeCodeCommandsGroup,
    &kDeviceEventsCommandsGroup,
    &kTextTranslationCommandsGroup,
    &kModsCommandsGroup,
    &kHostControlCommandsGroup,
    &kGeometryAndWidescreenCommandsGroup,
    &kGpuStateCommandsGroup,
    &kLiveVideoSettingsCommandsGroup,
    &kRenderPassesAndVrCommandsGroup,
};
constexpr size_t kGroupCount = sizeof kGroups / sizeof kGroups[0];

// With no default case, a compiler that warns about unhandled enum values can point out a type
// added without a name; "?" covers a value outside the enum.
const char* type_name(DebugArgType t) {
    switch (t) {
        case kArgInt: return "integer";
        case kArgHex: return "hex";
        case kArgText: return "text";
        case kArgNumber: return "number";
    }
    return "?";
}

// A markdown table cell: bars escaped, line breaks as spaces.
std::string cell(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // An unescaped bar would end the cell and a line break would end the row: `0|1` becomes
        // `0\|1`.
        if (*p == '|') out += "\\|";
        else if (*p == '\n') out += ' ';
        else out += *p;
    }
    return out;
}

void append_command(std::string& out, const DebugCommand& c) {
    out += "#### `";
    out += c.name;
    out += "`\n\n";
    if (*c.summary) {
        // A sentence: capital first, full stop last.
        std::string text = c.summary;
        // Only an ASCII small letter is raised, so a summary that starts with a backtick stays as
        // written; "over four lines" becomes "Over four lines."
        if (text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
        // back() needs a non-empty string, which the test on the summary above ensures.
        if (text.back() != '.') text += '.';
        out += text;
        out += "\n\n";
    }
    if (c.args[0].name) {
        out += "| Field | Type | Required | Default | Values |\n|---|---|---|---|---|\n";
        for (const DebugArg& a : c.args) {
            // A null name ends a short list; when all twelve slots are used, the array's own end
            // stops the loop.
            if (!a.name) break;
            out += "| `";
            out += a.name;
            out += "` | ";
            out += type_name(a.type);
            out += a.required ? " | yes | " : " | no | ";
            // Fallback and range are dereferenced, so a row must give "" and not null for none;
            // they print as "-" and "any".
            out += *a.fallback ? cell(a.fallback) : std::string("-");
            out += " | ";
            out += *a.range ? cell(a.range) : std::string("any");
            out += " |\n";
        }
        out += "\n";
    } else {
        out += "No fields.\n\n";
    }
    out += "Reply keys: ";
    if (!*c.reply_keys) out += "none (no reply: the connection closes without an answer)";
    const char* k = c.reply_keys;
    bool first = true;
    while (*k) {
        const char* end = std::strchr(k, ' ');
        // The last key has no space after it, so its length runs to the end of the string: "id ok
        // count" gives three keys.
        const size_t n = end ? size_t(end - k) : std::strlen(k);
        if (!first) out += ", ";
        first = false;
        out += '`';
        out.append(k, n);
        out += '`';
        // Stops on the space, and the loop below skips a run of them so that a double space makes
        // no empty key.
        k += n;
        while (*k == ' ') ++k;
    }
    // Four leading spaces make the example a markdown code block, so its JSON needs no escaping.
    out += ".\n\n    > ";
    out += c.example;
    out += "\n";
    if (*c.example_reply) {
        const char* r = c.example_reply;
        while (*r) {
            // Each line of a reply gets its own "<" mark; the openxr_views example, which contains
            // a line break, prints as two.
            const char* nl = std::strchr(r, '\n');
            const size_t n = nl ? size_t(nl - r) : std::strlen(r);
            out += "    < ";
            out.append(r, n);
            out += "\n";
            r += n;
            // Steps over the break, so a reply that ends in one adds no empty line.
            if (*r == '\n') ++r;
        }
    }
    out += "\n";
}

}  // namespace

// A caller can walk the groups by counting up from 0 until it gets null.
const DebugCommandGroup* dbg_command_group(size_t index) {
    return index < kGroupCount ? kGroups[index] : nullptr;
}

const DebugCommand* dbg_command_find(const char* name) {
    // Scans the rows in order with an exact, case-sensitive compare; `name` must not be null.
    for (const DebugCommandGroup* g : kGroups)
        for (size_t i = 0; i < g->count; ++i)
            if (std::strcmp(g->rows[i].name, name) == 0) return &g->rows[i];
    return nullptr;
}

const DebugCommand* dbg_command_at(size_t index) {
    for (const DebugCommandGroup* g : kGroups) {
        // Index 7 with a first group of 5 rows becomes 2, the third row of the next group. The
        // subtraction cannot wrap, because it runs only when the index is at least the count.
        if (index < g->count) return &g->rows[index];
        index -= g->count;
    }
    return nullptr;
}

std::string dbg_command_doc_markdown() {
    std::string out =
        "<!-- Generated by `fennrel --print-debug-doc` from the debug server's command table\n"
        "     (debug/server/command_rows_*.cpp); edit the rows, then run\n"
        "     ./build/fennrel --print-debug-doc | python3 tools/splice_debug_doc.py docs/debug-server.md -->\n\n";
    out += "Each command below: its request fields (a field's type as the request line "
           "spells it: `integer` decimal or `0x` hex, quoted or not; `hex` hexadecimal text "
           "with or without `0x`; `text` in quotation marks), the keys of its reply object, "
           "and one request (`>`) with the reply it got in a headless run of a test program "
           "(a long reply is cut, ending in \"...\"). Commands that need a window, a renderer "
           "or a disc answer `\"ok\":false` with the reason in a headless run, as the example shows.\n\n";
    // Follows kGroups, then each group's rows, so reordering either one reorders the manual.
    for (const DebugCommandGroup* g : kGroups) {
        out += "### ";
        out += g->title;
        out += "\n\n";
        for (size_t i = 0; i < g->count; ++i) append_command(out, g->rows[i]);
    }
    out += "<!-- End of the generated command list. -->\n";
    return out;
}
