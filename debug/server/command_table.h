// The debug server's command table: every command the server answers, with
// its handler and what a tool author needs to call it: its request fields,
// the keys of its reply and one request with the reply it got. The command
// section of docs/debug-server.md is printed from this table
// (`fennrel --print-debug-doc`), so the manual cannot drift from the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum DebugArgType : uint8_t {
    kArgInt,     // a decimal or 0x number (quoted or not)
    kArgHex,     // hexadecimal text, with or without 0x, 32 bits
    kArgText,    // quoted text
    kArgNumber,  // a decimal number, fractions allowed
};

struct DebugArg {
    const char* name;      // nullptr ends the list
    DebugArgType type;
    bool required;
    const char* fallback;  // the value taken when the field is absent ("" when none)
    const char* range;     // the values taken ("" when any of its type)
};

constexpr size_t kDebugArgsMax = 12;

struct DebugCommand {
    const char* name;
    void (*handler)(int32_t id, const char* line);
    const char* summary;        // markdown, "" when the name says it
    DebugArg args[kDebugArgsMax];
    const char* reply_keys;     // the reply object's own keys, space-separated
    const char* example;        // one request line
    const char* example_reply;  // its reply (a long one cut, ending in " ...")
};

struct DebugCommandGroup {
    const char* title;
    const DebugCommand* rows;
    size_t count;
};

// The group at `index`, in the manual's order (nullptr past the last).
const DebugCommandGroup* dbg_command_group(size_t index);
// The row of `name` (nullptr when the server does not answer it).
const DebugCommand* dbg_command_find(const char* name);
// The row at `index` over all groups in order (nullptr past the last).
const DebugCommand* dbg_command_at(size_t index);
// The command section of docs/debug-server.md, markers included.
std::string dbg_command_doc_markdown();
