// Why a start did not go ahead: the start flags, the start notices and
// message boxes, and the refusal that fills the start-refusal record
// (core/start_refusal_record.h, with the launcher's BIOS and disc notes and
// the JSON the last-run report embeds). Everything runs on the main thread during
// start-up; the JSON readers may run from an exit or crash handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/start_refusal_record.h"

// Process-wide start-up flags.
struct HostStartFlags {
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    bool launcher_wanted = false;  // a launcher would be shown to the player
};
HostStartFlags& host_start_flags();

// Counted notices shown before a start (the count only grows).
uint32_t host_start_warning_count();
const std::string& host_start_warning_title();
const std::string& host_start_warning_text();

enum class HostBoxKind { Warning, Information, Error };

// A notice: "%s: %s\n" on standard error and a message box unless the run is
// headless or its window hidden. A counted notice is a start notice: the
// count grows and it becomes the last warning a refusal may report.
void host_notice(const std::string& title, const std::string& text, HostBoxKind kind, bool counted);

// A counted warning notice.
void launcher_warning(const char* title, const std::string& text);
// A counted warning notice whose box the caller decides.
void host_start_notice(const std::string& title, const std::string& text, bool box);

// This build has no file picker: tells on standard error how to give
// `what` (a prompt title) with `option` on the command line.
void host_print_missing_path_prompt(const std::string& what, const char* option);

// Message boxes: SDL's modal box, no parent window. Every box asked for is
// counted (for the run report and the tests); an automated run (a launcher
// script in KTL_SCRIPT, or PSX_NO_MESSAGE_BOXES set) shows none, since
// nobody would close it. The text has gone to standard error already.
void host_message_box(HostBoxKind kind, const std::string& title, const std::string& text);
uint32_t host_message_boxes_shown();

// A fatal halt of a windowed run (neither headless nor hidden) is shown in
// an error box before the process ends; installed at run set-up.
void host_install_fatal_box();

// Records and reports a start refusal. `warnings_before` is the warning
// count read before the step that failed: when that step showed its own
// notice, the record takes the notice's title and text and no second box is
// shown. Prints "fennrel: start refused (<kind>)" and marks the exit origin.
void refuse_start(const char* kind, const std::string& title, const std::string& message, uint32_t warnings_before);
// The online-play form (kind "netplay_start").
void refuse_start_reported(const std::string& box_text, const std::string& detail);
