// The desktop's own file dialogs: zenity, started by argument vector (never
// a shell), with control characters stripped from every text it is given
// (mod manifests reach titles and descriptions). Without zenity no native
// dialog is offered and the launcher's built-in picker serves. Results:
// 1 chosen, 0 cancelled (or a refused file type), -1 no buffer, -2 the
// dialog could not run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

int32_t launcher_native_file_picker_available(void);
int32_t launcher_pick_rom(char* out, size_t size);
int32_t launcher_pick_folder(const char* title, char* out, size_t size);
int32_t launcher_try_pick_folder(const char* title, char* out, size_t size);
int32_t launcher_try_pick_folder_in(const char* title, const char* start, char* out, size_t size);
int32_t launcher_try_pick_file(const char* title, const char* const* patterns, int32_t count, const char* description,
                               char* out, size_t size);
int32_t launcher_pick_file(const char* title, const char* const* patterns, int32_t count, const char* description,
                           char* out, size_t size);
int32_t launcher_try_pick_save_file(const char* title, const char* const* patterns, int32_t count,
                                    const char* description, char* out, size_t size);
int32_t launcher_pick_save_file(const char* title, const char* const* patterns, int32_t count,
                                const char* description, char* out, size_t size);
// MARL_UI_PICKER_SELFTEST: 1 when the self-test ran.
int32_t launcher_file_picker_selftest(void);

}  // extern "C"

// The open-file filter: no patterns, "*" or "*.*" accept everything; "*.ext"
// accepts a file whose extension (from the last '.' of the file name) is
// ".ext", ignoring ASCII case.
bool launcher_pick_filter_accepts(const char* path, const char* const* patterns, int32_t count);
// A text with every control character (below 0x20, and 0x7F) removed.
std::string launcher_picker_clean_text(const char* text);
