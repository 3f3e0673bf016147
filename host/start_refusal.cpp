/*
 * Carries what the player is told when a start fails. A notice goes to standard error, may open a
 * box and, when counted, is stored as the latest warning. A refusal compares the present count
 * with the one its caller read earlier, and so fills the record with either its own words or that
 * stored warning. The count, texts and flags are shared without a lock, so their users must stay
 * on one thread.
 */
#include "host/start_refusal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/exit_origin.h"
#include "debug/fatal_halt.h"
#include "platform/sdl/sdl_video.h"

namespace {

uint32_t s_warning_count = 0;
std::string& warning_title() {
    static std::string* s = new std::string();  // outlives exit handlers
    return *s;
}
std::string& warning_text() {
    static std::string* s = new std::string();
    return *s;
}
uint32_t s_boxes = 0;

// The box function does not ask this itself; callers that must stay silent in a headless or hidden
// run check it first.
bool boxes_allowed() {
    const HostStartFlags& f = host_start_flags();
    return !f.headless && !f.hidden_window;
}

}  // namespace

HostStartFlags& host_start_flags() {
    static HostStartFlags flags;
    return flags;
}

uint32_t host_start_warning_count() { return s_warning_count; }
const std::string& host_start_warning_title() { return warning_title(); }
const std::string& host_start_warning_text() { return warning_text(); }

void host_message_box(HostBoxKind kind, const std::string& title, const std::string& text) {
    // Counted before the tests below, so suppressed boxes and ones that fail to open are included.
    ++s_boxes;
    const char* script = std::getenv("KTL_SCRIPT");
    // The script variable needs a non-empty value, while the other one suppresses boxes by merely
    // being set, even to 0.
    if ((script && *script) || std::getenv("PSX_NO_MESSAGE_BOXES")) return;
    const int32_t k = kind == HostBoxKind::Error ? 2 : kind == HostBoxKind::Warning ? 1 : 0;
    if (psx_sdl_message_box(k, title.c_str(), text.c_str()) != 0)
        std::fprintf(stderr, "fennrel: no message box (%s)\n", psx_sdl_error());
}
uint32_t host_message_boxes_shown() { return s_boxes; }

namespace {
// A null reason gets a placeholder, because appending a null pointer to a string is undefined.
void fatal_box(const char* reason) {
    if (!boxes_allowed()) return;
    host_message_box(HostBoxKind::Error, "fennrel stopped",
                     std::string("The game stopped and cannot go on:\n\n") + (reason ? reason : "(no reason)") +
                         "\n\nThe last-run report beside the program has the details.");
}
}  // namespace

void host_install_fatal_box() { psx_fatal_halt_set_notice(fatal_box); }

void host_start_notice(const std::string& title, const std::string& text, bool box) {
    ++s_warning_count;
    // Each notice replaces the one before, so a refusal after two of them reports the second.
    warning_title() = title;
    warning_text() = text;
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    if (box) host_message_box(HostBoxKind::Warning, title, text);
}

void host_notice(const std::string& title, const std::string& text, HostBoxKind kind, bool counted) {
    if (counted) {
        // The box is turned off here because it is opened below with the caller's own kind;
        // otherwise two would appear.
        host_start_notice(title, text, false);
    } else {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    }
    if (boxes_allowed()) host_message_box(kind, title, text);
}

void host_print_missing_path_prompt(const std::string& what, const char* option) {
    const HostStartFlags& f = host_start_flags();
    if (f.headless || f.hidden_window)
        std::fprintf(stderr,
                     "fennrel: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or "
                     "set it in game.toml).\n",
                     what.c_str(), option);
    else
        std::fprintf(stderr,
                     "fennrel: no graphical file picker on this platform — '%s'\n  must be supplied on the command "
                     "line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN "
                     "--disc /path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building "
                     "From Source\".\n",
                     what.c_str(), option);
}

void launcher_warning(const char* title, const std::string& text) {
    host_notice(title ? title : "", text, HostBoxKind::Warning, true);
}

void refuse_start(const char* kind, const std::string& title, const std::string& message, uint32_t warnings_before) {
    // Example: the caller read 2 and the failing step showed a notice, making it 3, so the
    // notice's words go into the record and no box opens. Still 2 means nothing was said yet, and
    // this call's own title and message are used.
    if (s_warning_count == warnings_before) {
        psx_start_refusal_set(kind, title.c_str(), message.c_str());
        if (host_start_flags().launcher_wanted && !host_start_flags().headless)
            host_message_box(HostBoxKind::Warning, title, message);
    } else {
        psx_start_refusal_set(kind, warning_title().c_str(), warning_text().c_str());
    }
    std::fprintf(stderr, "fennrel: start refused (%s)\n", kind ? kind : "");
    psx_crash_trace_set_exit_origin("start_refused");
}

// The record receives the detail and the box the other text. No count is compared, so an earlier
// notice never replaces them.
void refuse_start_reported(const std::string& box_text, const std::string& detail) {
    static const char kTitle[] = "Match could not start";
    psx_start_refusal_set("netplay_start", kTitle, detail.c_str());
    if (host_start_flags().launcher_wanted && !host_start_flags().headless)
        host_message_box(HostBoxKind::Warning, kTitle, box_text);
    std::fprintf(stderr, "fennrel: start refused (%s)\n", "netplay_start");
    psx_crash_trace_set_exit_origin("start_refused");
}
