// What a debug-server command handler writes its reply with and reads its
// request's fields with (debug/server/debug_server.h runs the handlers).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- The reply, written by a handler (dropped outside one) ----
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_line(const char* text);
void send_ok(int32_t id);
void send_error(int32_t id, const char* text);  // {"id":..,"ok":false,"error":"<escaped text>"}
void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* words, size_t count);

// ---- Request field readers ----

// The value of "key" in the request line (found by searching the raw text,
// not by parsing JSON) into `out`, or null when the key is absent. A bare
// value made of decimal digits is handed back as "0x" hexadecimal text.
char* json_get_str(const char* line, const char* key, char* out, size_t size);
// The same for a field that is only ever text (a path, a name, an
// operation): a value outside quotation marks (a number, true, false) is
// refused, the request marked bad naming the field, and null handed back;
// null itself reads as absent.
char* json_get_text(const char* line, const char* key, char* out, size_t size);
// The integer value of "key" (quoted or not: decimal, or 0x and hex
// digits, read whole; true and false are 1 and 0), or `fallback` when it is
// absent or null. A value that is not a whole integer gives `fallback` too
// and marks the request bad: it is answered ok:false naming the field.
long long json_get_int(const char* line, const char* key, long long fallback);
// A 32-bit field ("addr", "val"): quoted text is hexadecimal (0x optional),
// a bare number decimal. 0 when the key is absent; 0 too, with the request
// marked bad, when the value is not a whole 32-bit number.
int json_get_hex(const char* line, const char* key, uint32_t* out);
// A number in a field the command reads as text: json_get_str's value (at
// most `size` - 1 bytes; a bare decimal comes as 0x hexadecimal), read whole
// in `base` (0: C syntax, 0x hexadecimal and a leading 0 octal; 16:
// hexadecimal, 0x optional), with no sign or blank, at most `most`. 1 when
// read into `out`, 0 when the key is absent (`out` untouched), -1 when the
// value is not such a number: the request is then marked bad and answered
// ok:false naming the field, whatever the command writes.
int json_get_uint(const char* line, const char* key, size_t size, int base, uint64_t most, uint64_t* out);
// A yes/no field: true or false, or a number as json_get_uint reads it in
// base 0 (not 0 is yes), into `out` as 1 or 0. The same 1, 0 and -1.
int json_get_flag(const char* line, const char* key, int* out);
// Marks the running request bad: "bad value for <key>: "<value>" is not <want>".
void dbg_request_note_bad(const char* key, const char* value, const char* want);
// The running request's bad field ("bad value for addr: ..."), or "".
const char* dbg_request_bad_field(void);
void dbg_request_bad_field_clear(void);
// JSON-escapes `text` into `out` (quotation mark, backslash, control
// characters), cut at `size` - 1 bytes, never inside an escape.
void json_escape(const char* text, char* out, size_t size);

}  // extern "C"
