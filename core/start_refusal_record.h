// The start-refusal record: why the last start did not go ahead (kind,
// title, message) and the launcher's BIOS and disc notes, with folder names
// taken out of every path, and the JSON the last-run report embeds. The host
// fills it during start-up; the crash report and the set-up jobs read or add
// to it. The JSON readers may run from an exit or crash handler.
#pragma once

#include <cstddef>

extern "C" {
// Fills the record unless it is already filled; a missing or empty kind does nothing.
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
const char* psx_start_refusal_kind(void);  // null when empty
const char* psx_start_refusal_title(void);
const char* psx_start_refusal_message(void);
void psx_start_refusal_reset(void);  // also empties both launcher notes
// page "bios" or "disc"; any other page does nothing.
void psx_start_note_launcher(const char* page, const char* text);
size_t psx_start_refusal_json(char* buffer, size_t size);
size_t psx_start_launcher_status_json(char* buffer, size_t size);
// Copies `source` keeping only the last component of every path in it.
void psx_start_refusal_without_folders(char* destination, size_t size, const char* source);
}  // extern "C"

// The JSON appenders: 1 and the position advanced on success, 0 when the
// text does not fit (the position stays; bytes written stay in the buffer).
int put_text(char* buffer, size_t size, size_t* position, const char* text);
int put_json_string(char* buffer, size_t size, size_t* position, const char* text);
