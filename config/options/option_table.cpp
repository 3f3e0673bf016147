/*
 * Finds, checks, words and documents options by walking the constant table kOptionRows. A reader
 * can look up a row by settings key, switch or flag, pass the text to option_text_valid and, when
 * it is refused, hand the wording it gets back to option_report. That wording comes from
 * option_expected, so the two functions have to describe the same rules. Lines sent through
 * opt_emit go to standard error and into one list shared by the process, which option_reports
 * reads and option_reports_clear empties. The usage text and the Markdown page are built from the
 * same rows, in table order.
 */
#include "config/options/option_table.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/ir_presets.h"
#include "config/options/option_switches.h"
#include "config/video_syntax.h"

namespace FennrelV4 {

namespace {

// "p%d_mode" matches "p1_mode".."p5_mode".
bool opt_key_matches(const char* pattern, std::string_view key) {
    // The first %d splits the pattern into a head and a tail with exactly one digit between them.
    // For "p%d_mode" head is 1 and tail is "_mode": "p3_mode" matches, "p6_mode" fails the digit
    // range and "p12_mode" fails the length.
    const char* at = std::strstr(pattern, "%d");
    if (!at) return key == pattern;
    const size_t head = size_t(at - pattern);
    const std::string_view tail(at + 2);
    // This test has to come before key[head] is read: a key that passes it has at least head + 1
    // characters, so the index is in range.
    if (key.size() != head + 1 + tail.size()) return false;
    if (key.substr(0, head) != std::string_view(pattern, head)) return false;
    const char port = key[head];
    return port >= '1' && port <= '5' && key.substr(head + 1) == tail;
}

// Ten significant digits keep the chord rows' limit 2098151 in full, where plain %g would print
// 2.09815e+06. Trailing zeros are dropped, and a very small limit such as 0.000001 comes out as
// "1e-06".
std::string opt_number_text(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Splits first and joins afterwards, because the last joint can be placed only once the number of
// words is known. "off,on,fine" with " or " gives "off, on or fine"; one word comes back alone,
// and an empty list gives an empty string.
std::string opt_words(const char* list, const char* last_joint) {
    std::vector<std::string> w;
    std::string cur;
    for (const char* p = list;; ++p) {
        // The closing zero is handled like a comma so that the last word is stored before the loop
        // ends.
        if (*p == ',' || *p == '\0') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        if (i) out += i + 1 == w.size() ? last_joint : ", ";
        out += w[i];
    }
    return out;
}

// Commas round both the list and the word stop a part of a word from matching: "fxaa" is found in
// "off,fxaa,fxaa_hq" as ",fxaa,", but "fx" is not found. Case counts here; option_text_valid
// lowers the text beforehand for the rows that allow it.
bool opt_in_choices(const char* list, const std::string& word) {
    if (word.empty()) return false;
    return ("," + std::string(list) + ",").find("," + word + ",") != std::string::npos;
}

// Takes what strtod takes, so "1e3" reads as 1000 and leading blanks pass, but the number has to
// reach the end of the text: "12px" fails at the p. Once strtod has run, out is overwritten even
// if the result is false, so use it only after true.
bool opt_read_number(const std::string& text, double& out) {
    // c_str() is read up to the first zero byte, so digits before an embedded one would otherwise
    // pass as the whole value.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so a value left by an earlier call
    // would make a good number fail.
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(out);
}

// Checks the form and converts nothing: one or two words of one to four hex digits. For
// "ffff,fffe" the digit count reaches 4, the comma sets it back to 0, and it reaches 4 again, so
// the result is true.
bool opt_hex_words(const std::string& text) {
    if (text.empty()) return false;
    size_t digits = 0, commas = 0;
    for (const char c : text) {
        if (c == ',') {
            // No digits before a comma means a leading or doubled comma; a second comma would
            // begin a third word.
            if (digits == 0 || ++commas > 1) return false;
            digits = 0;
        } else if (std::isxdigit(static_cast<unsigned char>(c)) && digits < 4) {
            ++digits;
        } else {
            return false;
        }
    }
    // The count is 0 here when the text ended in a comma, as in "ffbf,".
    return digits > 0;
}

std::vector<std::string>& opt_reports() {
    static std::vector<std::string> lines;
    return lines;
}

// Standard output is flushed first so that text already printed there appears before this line
// when both streams go to the same terminal. The kept copy has no line break at its end.
void opt_emit(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    opt_reports().push_back(line);
}

}  // namespace

// The first row that fits wins. Rows with an empty settings_table are passed over; without that
// test, an empty table and key would match such a row, "game" for instance. The pointer refers to
// the constant table and stays valid for the whole run.
const OptionRow* option_for_settings_key(std::string_view table, std::string_view key) {
    for (const OptionRow& r : kOptionRows)
        if (*r.settings_table && table == r.settings_table && opt_key_matches(r.settings_key, key)) return &r;
    return nullptr;
}

const OptionRow* option_for_env(std::string_view name) {
    for (const OptionRow& r : kOptionRows)
        if (*r.env && name == r.env) return &r;
    return nullptr;
}

const OptionRow* option_for_flag(std::string_view flag) {
    for (const OptionRow& r : kOptionRows) {
        if (!*r.flag) continue;
        const std::string_view f(r.flag);
        // Only the part before the first space is compared, so "--renderer NAME" answers to
        // "--renderer". Without a space, find returns npos and substr keeps the whole string, so
        // "--headless" is matched in full and not confused with "--headless-opengl".
        if (f.substr(0, f.find(' ')) == flag) return &r;
    }
    return nullptr;
}

int option_switch_word(std::string_view text) {
    if (text.empty()) return 0;
    // The longest accepted word, "false", has five letters. The limit also keeps the copy below
    // within the six places of low, so a longer word needs both raised together.
    if (text.size() > 5) return -1;
    char low[6] = {};
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        low[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    const std::string_view w(low, text.size());
    if (w == "1" || w == "on" || w == "true" || w == "yes") return 1;
    if (w == "0" || w == "off" || w == "false" || w == "no") return 0;
    return -1;
}

namespace {

// The gamepad chords of the host shortcuts: 0 none, 1..26 Back with button
// N-1, 100..111 Back with a stick's direction, or 1000 plus a mask of the
// buttons held together. The layer takes any number of the range; the run
// names one between those, which reads as no chord, as it sets it aside.
bool opt_is_chord_row(const OptionRow& r) {
    // Chord rows are told by name: "hotkeys.rewind_pad" passes, "hotkeys.fast_forward_speed" and
    // "hold_pads" do not. A new chord row needs both the prefix and the ending to get the chord
    // wording from option_expected.
    const std::string_view name = r.name;
    return name.substr(0, 8) == "hotkeys." && name.size() > 4 && name.substr(name.size() - 4) == "_pad";
}

}  // namespace

// Puts into words the rule that option_text_valid checks. Each function holds its own special
// cases, picked by row name, so a changed limit such as 90 or 240 has to be changed in both. The
// result also fills the Values column of the Markdown page and the brackets after choice flags in
// the usage text.
std::string option_expected(const OptionRow& r) {
    switch (r.kind) {
    case OptionKind::boolean:
    case OptionKind::flag:
        return "true or false";
    case OptionKind::integer:
        if (std::strcmp(r.name, "video.frame_interpolation_fps") == 0) return "0, or 90.." + opt_number_text(r.max);
        if (opt_is_chord_row(r))
            return "0 (none), 1..26 or 100..111 (Back with a button or a stick's direction), or 1000 plus a mask of "
                   "buttons (1001.." + opt_number_text(r.max) + ")";
        if (std::strcmp(r.name, "video.match_display_max_lines") == 0 ||
            std::strcmp(r.name, "video.supersample_disable_at_lines") == 0)
            return "0, or 240.." + opt_number_text(r.max);
        return "a whole number " + opt_number_text(r.min) + ".." + opt_number_text(r.max);
    case OptionKind::real:
        // A maximum this large is left out of the wording: video.pgxp_tolerance, from -1 to 1e12,
        // reads "a number from -1", while video.bloom reads "a number 0..2". The check in
        // option_text_valid still applies it.
        if (r.max >= 1e11) return "a number from " + opt_number_text(r.min);
        return "a number " + opt_number_text(r.min) + ".." + opt_number_text(r.max);
    case OptionKind::choice:
        return opt_words(r.choices, " or ");
    case OptionKind::resolution:
        return "1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines";
    case OptionKind::aspect:
        return "W:H from 4:3 to 32:9";
    case OptionKind::fullscreen:
        return "true, false, 0, 1 or 2";
    case OptionKind::pad_words:
        return "one or two hexadecimal pad words such as ffbf or ffff,fffe";
    case OptionKind::text:
        return "text";
    case OptionKind::path:
        return "a path";
    }
    return "";
}

bool option_text_valid(const OptionRow& r, const std::string& text, std::string* expected) {
    // Starts as false so that a kind without a case below refuses its text.
    bool ok = false;
    double n = 0;
    switch (r.kind) {
    case OptionKind::boolean:
    case OptionKind::flag:
        // Just these two lower-case words pass, so switch text such as "on" or "1" has to be
        // translated first, for which option_switch_word gives the value.
        ok = text == "true" || text == "false";
        break;
    case OptionKind::integer:
        // The floor test accepts a whole number in any spelling: "2.0" and "1e3" pass it, "2.5"
        // does not. Both ends of the range are included.
        ok = opt_read_number(text, n) && std::floor(n) == n && n >= r.min && n <= r.max;
        if (ok && std::strcmp(r.name, "video.frame_interpolation_fps") == 0) ok = n == 0 || n >= 90;
        if (ok && (std::strcmp(r.name, "video.match_display_max_lines") == 0 ||
                   std::strcmp(r.name, "video.supersample_disable_at_lines") == 0))
            ok = n == 0 || n >= 240;
        break;
    case OptionKind::real:
        // switch_max is not consulted, so 16 for hotkeys.fast_forward_speed, whose max is 5, gives
        // false here.
        ok = opt_read_number(text, n) && n >= r.min && n <= r.max;
        break;
    case OptionKind::choice: {
        // A copy, so that lowering the case leaves the caller's text as given: "Analog" passes for
        // controller.port_mode, while "OpenGL" fails for video.renderer.
        std::string word = text;
        // These two are read in any letter case.
        if (std::strcmp(r.name, "controller.port_mode") == 0 || std::strcmp(r.name, "zorvin_timing.mode") == 0)
            for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
        ok = opt_in_choices(r.choices, word);
        break;
    }
    case OptionKind::resolution: {
        int code = 0;
        ok = ir_parse_text(text, code);
        break;
    }
    case OptionKind::aspect: {
        int w = 0, h = 0;
        ok = parse_aspect_ratio(text, w, h);
        break;
    }
    case OptionKind::fullscreen:
        ok = text == "true" || text == "false" || text == "0" || text == "1" || text == "2";
        break;
    case OptionKind::pad_words:
        ok = opt_hex_words(text);
        break;
    case OptionKind::text:
    case OptionKind::path:
        // Empty text passes, and a path is not looked up on disk.
        ok = text.find('\0') == std::string::npos;
        break;
    }
    if (!ok && expected) *expected = option_expected(r);
    return ok;
}

void option_report(const std::string& source_key, const std::string& given, const std::string& expected,
                   const std::string& used) {
    opt_emit("fennrel: " + source_key + " = \"" + given + "\" is not valid (expected " + expected + "); using " + used);
}

void option_report_to(FILE* out, const std::string& source_key, const std::string& given, const std::string& expected,
                      const std::string& used) {
    // A null stream drops the line. Unlike option_report, this function adds nothing to the list
    // that option_reports returns.
    if (!out) return;
    std::fprintf(out, "fennrel: %s = \"%s\" is not valid (expected %s); using %s\n", source_key.c_str(), given.c_str(),
                 expected.c_str(), used.c_str());
}

void option_report_unknown(const std::string& source_key) {
    opt_emit("fennrel: " + source_key + " is not a known key; ignored");
}

const std::vector<std::string>& option_reports() { return opt_reports(); }
void option_reports_clear() { opt_reports().clear(); }

// ---- --help ----

std::string option_usage_text(const char* program) {
    std::string out = "usage: ";
    out += program && *program ? program : "fennrel";
    out += " [options] [BIOS]\n\nOptions (see docs/configuration.md for settings.toml and game.toml keys):\n";
    auto line = [&](const std::string& left, const std::string& help) {
        std::string l = "  " + left;
        // Help starts after 26 columns. "  PSX_INTERNAL_RESOLUTION" has 25 characters and gets one
        // blank; "  PSX_PGXP_DEPTH_THRESHOLD" has 26, which leaves no gap, so its help moves to
        // the next line at the same column.
        if (l.size() < 26) l.resize(26, ' ');
        else l += "\n" + std::string(26, ' ');
        out += l + help + "\n";
    };
    for (const OptionRow& r : kOptionRows) {
        // Rows with a flag are printed here with their switch in brackets, and the second loop
        // takes those with a switch but no flag, so no row appears twice. A row with neither, such
        // as disc.selected, is left out.
        if (!*r.flag) continue;
        std::string help = r.help;
        if (r.kind == OptionKind::choice) help += " (" + option_expected(r) + ")";
        if (*r.env) help += " [" + std::string(r.env) + "]";
        line(r.flag, help);
    }
    for (const OptionCommand& c : kOptionCommands) line(c.flag, c.help);
    out += "\nEnvironment switches of player options (they win over game.toml, settings.toml and the launcher's\n"
           "choices):\n";
    for (const OptionRow& r : kOptionRows) {
        if (!*r.env || *r.flag) continue;
        line(r.env, r.help);
    }
    out += "\nDeveloper switches: PSX_EXIT_AFTER_MS=N ends the run with status 0 after N ms, PSX_FRAME_REPORT_MS=N\n"
           "prints a frame-rate report every N ms, PSX_FPS_TELEMETRY=1 shows the frame rate.\n";
    out += "\nSDL_VIDEODRIVER and SDL_AUDIODRIVER choose SDL's drivers (without a display the run continues\n"
           "headless unless SDL_VIDEODRIVER chooses a driver). Developer and diagnostic switches are listed\n"
           "in docs/configuration.md.\n";
    return out;
}

// ---- docs/configuration.md ----

namespace {

std::string opt_cell(const char* text, bool code = true) {
    if (!*text) return "";
    return code ? "`" + std::string(text) + "`" : std::string(text);
}

std::string opt_settings_cell(const OptionRow& r) {
    if (!*r.settings_table) return "";
    std::string key = r.settings_key;
    // "p%d_mode" becomes "p1_mode`..`p5_mode": the inner backticks close the first code span and
    // open a second, and the return below adds the outer pair.
    if (const size_t at = key.find("%d"); at != std::string::npos)
        key = key.substr(0, at) + "1" + key.substr(at + 2) + "`..`" + key.substr(0, at) + "5" + key.substr(at + 2);
    return "`[" + std::string(r.settings_table) + "] " + key + "`";
}

const char* opt_kind_name(OptionKind k) {
    switch (k) {
    case OptionKind::boolean: return "boolean";
    case OptionKind::integer: return "integer";
    case OptionKind::real: return "number";
    case OptionKind::text: return "text";
    case OptionKind::path: return "path";
    case OptionKind::choice: return "choice";
    case OptionKind::resolution: return "resolution";
    case OptionKind::aspect: return "aspect ratio";
    case OptionKind::fullscreen: return "fullscreen mode";
    case OptionKind::pad_words: return "pad words";
    case OptionKind::flag: return "flag";
    }
    return "";
}

// A bare pipe would end the table cell and push the rest of the text into the next column.
std::string opt_escape_pipes(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '|') out += "\\|";
        else out += c;
    }
    return out;
}

// A raw string is printed as it stands, so quotes and line breaks need no escapes, but a closing
// parenthesis directly before a double quote would end it. Its final blank line parts the heading
// from the table that option_doc_markdown appends.
const char* const opt_kDocHead = R"(# Configuration

<!-- Generated by `fennrel --print-options-doc` from config/options/option_table.h;
     a test fails when this file and the table differ. Edit the table, then run
     ./build/fennrel --print-options-doc > docs/configuration.md -->

## Layers

Every run goes through one start-up road. Each option is layered in a fixed
order, each layer over the one before:

1. the built-in default;
2. the game's game.toml (given with `--game`, or `<program>.game.toml` /
   `game.toml` found from the executable's folder upward);
3. `settings.toml` beside the executable: the player's file, written by the
   launcher, the settings pages and the in-game menu (a save keeps every line
   it does not own, such as comments and keys or tables of other tools, where
   it stood). The launcher's choices
   are this layer too: when it hands back PLAY they are saved here and laid
   over the run as settings.toml is, so the command line and the switches
   still win over them (`--renderer software` over the launcher's OpenGL,
   `PSX_INTERNAL_RESOLUTION=2x` over its 4x). The launcher's rows show the
   values the run holds, but a value the command line or a switch gave the
   run is kept in settings.toml only when the player changes the row: left
   as shown, the row keeps what the file had. So does a value of the file's
   that the run refuses (a chord written `rewind_pad = "L1+R1"`): named at
   start, shown as the value the run uses instead, and kept in the file as
   written until the player changes the row (a save writes a line of its
   own for that key only when it has a value for it);
4. the command line;
5. the environment switch. An option that has both a flag and a switch takes
   the flag when it is given (`--debug-port`, `--replay`, `--replay-verdict`,
   `--game-mode`); an on/off option given both ways is on when either is;
6. the launcher's start choice: the BIOS and the disc picked in the launcher
   (over `--bios` and `--disc`) and its start-from choice, a save-state slot
   (over `PSX_LOAD_SLOT`) or a replay (over `PSX_REPLAY_FILE`; a `--replay`
   still wins).

The run names every option that the command line, a switch or the
launcher's start choice set, with the key that set it, in one start line:

    fennrel: options over settings.toml: video.renderer = software (--renderer), video.internal_resolution = 2x (PSX_INTERNAL_RESOLUTION)

and the debug server's `options` command answers, for every option, the
value the run holds (`run`), the layer it came from (`from`: `default`,
`game.toml`, `settings.toml`, `command line`, `environment` or `launcher`)
and the key that gave it (`key`).

A value that a layer cannot use (a word the option does not know, a number out
of range, a key settings.toml does not have) is named in one line on standard
error with the value used instead, e.g.

    fennrel: settings.toml [video] renderer = "directx" is not valid (expected software, opengl or vulkan); using opengl
    fennrel: settings.toml [video] colour_depth is not a known key; ignored

settings.toml's `[hotkeys] fast_forward_speed` is kept to the tenth; a speed
with more digits runs at the nearest tenth and is named the same way:

    fennrel: settings.toml [hotkeys] fast_forward_speed = "2.55" is not valid (expected a number 1..5 in tenths); using 2.6

Every environment switch of a true-or-false option takes the same words, in any
letter case: `1`, `on`, `true`, `yes` turn it on, `0`, `off`, `false`, `no` off,
and a switch set to nothing is off. Any other value is named the same way and
the run keeps the value it had (`PSX_RENDER_THREAD=banana` leaves the render
thread as settings.toml chose it); only `PSX_AUDIO_SHADOW` turns the
high-quality SPU off on a word it does not know.

A settings.toml that does not parse is moved to `settings.toml.bad` (or
`.bad.1`, `.bad.2`, ... when that exists: no earlier copy is replaced) with a
warning, and the run goes on with the game's values. One that cannot be read
(a folder, a FIFO or a device in its place, or a file larger than 4 MiB) is
named, left where it is and not used this run:

    fennrel: settings.toml could not be read (PATH: it is a FIFO); it is kept and not used this run

game.toml is the game's own description and is read strictly, as its
readers take it: a value of the wrong type (a number where a hexadecimal
string belongs, a string where a boolean does), a syntax error, or a file
that cannot be read (a folder, a FIFO, a device, larger than 4 MiB) ends the
start with status 1 and no value replaced, naming the file and the reason:

    fennrel: failed to load --game PATH: PATH: it is larger than 4 MiB

The renderer has one fallback rule, down the chain Vulkan, OpenGL, software: a
renderer that cannot start gives way to the next one (Vulkan needs a Vulkan 1.1
device that can present to the window, and gives way to OpenGL on a window made
again for it; OpenGL needs a 3.3 core context, and gives way to the software
renderer on the same window). A build made without the Vulkan renderer
(`-DFENNREL_VULKAN=OFF`) draws `vulkan` with OpenGL.

game.toml names a key that none of its readers takes in one line too, e.g.

    fennrel: game.toml [runtime] idle_skp is not a known key; ignored

and so does a command-line option the program does not know:

    fennrel: unknown option --headles ignored (--help lists the options)

"When" says whether a change applies while the game runs (live: the in-game
menu, a hotkey or the launcher's settings page change it at once) or at the
next start (restart).

## Options

)";

const char* const opt_kDocTail = R"(
## game.toml is trusted content

A game's game.toml describes the build and steers the host: besides paths it
names commands that are run while the game plays ([runtime]
`overlay_autocompile_cmd` and `overlay_autocompile_cmd_tcc`). Treat it like a
script: take it only from the game's own build, never from an unknown source.
Such a command (and one given in `PSX_OVERLAY_AUTOCOMPILE_CMD`) is the
user's own text and runs through `/bin/sh -c`; the default compile command
(our generator beside the executable) is an argument vector started without
a shell, so no path reaches a shell.
The reader refuses what would be unsafe in any case (a capture folder that
is absolute or climbs out of the project with "..", hostile nesting, integers
past 64 bits, bad UTF-8), and names hex values with stray text after their
digits ("0x8001O000" reads as 0x8001) in a warning.
)";

}  // namespace

std::string option_doc_markdown() {
    std::string out = opt_kDocHead;
    out += "| Option | Type | Values | Default | game.toml | settings.toml | Flag | Switch | When | Help |\n";
    out += "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const OptionRow& r : kOptionRows) {
        std::string values;
        if (r.kind != OptionKind::text && r.kind != OptionKind::path && r.kind != OptionKind::flag)
            values = option_expected(r);
        // The cells follow the order of the ten headings above, so a new column needs a change in
        // the heading line, the dash line and here. Free text goes through opt_escape_pipes, names
        // and keys through opt_cell.
        out += "| " + opt_cell(r.name) + " | " + opt_kind_name(r.kind) + " | " + opt_escape_pipes(values) + " | " +
               opt_escape_pipes(r.fallback) + " | " + opt_cell(r.game_key) + " | " + opt_settings_cell(r) + " | " +
               opt_cell(r.flag) + " | " + opt_cell(r.env) + " | " + (r.apply == OptionApply::live ? "live" : "restart") +
               " | " + opt_escape_pipes(r.help) + (*r.label ? " (launcher: \"" + std::string(r.label) + "\")" : "") +
               " |\n";
    }
    out += "\nOther command-line options:\n\n";
    for (const OptionCommand& c : kOptionCommands) out += "- `" + std::string(c.flag) + "`: " + c.help + "\n";
    out += "\n## Developer and diagnostic switches\n\n"
           "These steer diagnostics, tests and the developer's tools; none of them is a player's choice. "
           "A switch that is set counts; most take 1 or 0.\n\n";
    for (const DeveloperSwitchGroup& g : kDeveloperSwitchGroups) {
        out += "- **" + std::string(g.title) + "**: " + g.help + "\n\n  ";
        std::string names = g.names;
        size_t start = 0;
        bool first = true;
        while (start < names.size()) {
            size_t end = names.find(' ', start);
            if (end == std::string::npos) end = names.size();
            // Doubled or leading spaces give an empty piece, which is skipped. Because first
            // changes only when a name is written, "A  B" comes out as "`A`, `B`" with no stray
            // comma.
            if (end > start) {
                out += (first ? "`" : ", `") + names.substr(start, end - start) + "`";
                first = false;
            }
            start = end + 1;
        }
        out += "\n\n";
    }
    out += opt_kDocTail;
    return out;
}

}  // namespace FennrelV4
