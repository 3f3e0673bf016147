// The option table: every option a player chooses, once. A row names the
// option, its type, range and default, and each road that reaches it: the
// game.toml key that gives the game's value, the settings.toml key that holds
// the player's, the command-line flag, the environment switch, whether a
// change applies while the game runs or at the next start, and one line of
// help. The settings.toml reader's checks, the environment layer, `--help`,
// docs/configuration.md and the player-settings registry's rows are all read
// from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace FennrelV4 {

// The kind selects the check in option_text_valid, the wording in option_expected and the Type
// word in the Markdown page. A new kind needs a case in all three: without one the check refuses
// every text, and the wording and the Type cell come out empty.
enum class OptionKind : uint8_t {
    // option_text_valid compares with the lower-case words themselves, and option_default_on
    // expects the same two words in the row's fallback.
    boolean,     // true or false (a switch: empty or "0..." is off, anything else on)
    // Written as a number, not as digits only: "2.0" is accepted as 2 and "2.5" is refused. A few
    // rows narrow the range further by name in option_text_valid: video.frame_interpolation_fps
    // takes 0 or 90 and up, so 60 is refused although it lies within 0..1000.
    integer,     // whole number in [min, max]
    // Both ends are included, and infinities and NaN are refused. From a maximum of 1e11 upward
    // the wording names only the lower end, though the upper one is still checked.
    real,        // number in [min, max]
    // The empty string is valid; a zero byte inside the text is what gets refused.
    text,        // any text
    // Checked exactly as text is. Whether the file or folder exists is not part of the check, so
    // code that opens it has to deal with a missing one.
    path,        // a file or folder
    // The word has to match in exact case, except in controller.port_mode and zorvin_timing.mode,
    // whose text is lowered before the comparison.
    choice,      // one of `choices`
    // The verdict comes from ir_parse_text, and min and max play no part in it. The list of forms
    // in option_expected is a fixed string, so it has to be edited by hand when the parser learns
    // a new one.
    resolution,  // a resolution value: 1x..32x, native, 720p, ..., display, auto, or lines
    // parse_aspect_ratio decides; the width and height it reads are not kept by the check.
    aspect,      // "W:H" from 4:3 to 32:9
    // The check compares with five literal words, not with a number, so "2" passes while "2.0"
    // does not, and the 0..2 range in the video.fullscreen row is not consulted.
    fullscreen,  // true/false, or 0 windowed, 1 desktop, 2 exclusive
    // One or two words, each of one to four digits in either letter case. "ffbf" and "ffff,fffe"
    // pass; a third word, a fifth digit, a blank or a comma at the end makes the text invalid.
    pad_words,   // hexadecimal pad words, comma-separated
    // Shares its check and wording with boolean, so its value as text is "true" or "false". The
    // Markdown page leaves the Values cell empty for it.
    flag,        // a command-line flag that takes no value
};

// Printed as "live" or "restart" in the When column. The column tests for live and calls
// everything else restart, so a third value would need its own wording there.
enum class OptionApply : uint8_t { restart, live };

// Holds one option as plain constants, so the table can be read while compiling as well as at run
// time. A text field that does not apply is "", never null, because the lookups and the page
// builders read its first character without a null test. Rows are filled by position: a field
// added or moved in the middle shifts the later values in every row, which is why an optional
// field belongs at the end with a default.
struct OptionRow {
    // This is the key for option_named and the compile-time readers, and option_expected and
    // option_text_valid pick their special cases by it, so renaming a row means searching for the
    // old name in those places. option_for_settings_key does not use it: "controller.port_mode" is
    // found through its settings key "p%d_mode". Keep names unique, since the first match wins.
    const char* name;            // "video.renderer": the settings.toml table and key when it has one
    // Decides which of the fields below count: min and max for integer and real, choices for
    // choice. In rows of other kinds option_text_valid does not look at them.
    OptionKind kind;
    // Both limits are valid values, as 640 and 7680 are for video.window_width. A double holds the
    // whole-number limits of this table exactly. Boolean and flag rows carry 0 and 1 here, but
    // their check is made on words and does not read them.
    double min, max;             // integer and real kinds
    // Write the words without blanks round the commas, since a blank would become part of the word
    // and the plain spelling would no longer match. The order matters too: option_default_choice
    // returns a position, so a word inserted at the front moves the number of each word after it.
    const char* choices;         // choice kind: the words, comma-separated
    // The Markdown page prints this as it is, so some rows hold a description, such as "the
    // executable's folder" for memcard.dir. Such text suits option_default_text only as words. A
    // row read by option_default_on, option_default_number or option_default_choice needs a value
    // in that reader's form, or the build stops.
    const char* fallback;        // the built-in default, as text
    // Table and key stand together in one string, unlike the two settings fields. They can differ
    // from the player's key: video.fast_boot has "[runtime] fast_boot" here and fast_boot under
    // the table video in settings.toml.
    const char* game_key;        // game.toml: "[video] renderer", or ""
    // Written without brackets, as option_for_settings_key compares it with the bare table name.
    // An empty table takes the row out of that lookup, whatever settings_key holds, and leaves its
    // settings.toml cell blank.
    const char* settings_table;  // settings.toml table, or "" when the file has no key for it
    // Only the first %d is a placeholder, and it stands for a single digit. One row therefore
    // serves all five ports: "p1_deadzone" and "p5_deadzone" both lead to the row
    // controller.port_deadzone, and the caller has to take the port number from the key itself.
    const char* settings_key;    // settings.toml key ("p%d_mode" for one key per port 1..5)
    // option_for_flag matches up to the first space, so "--bios PATH" is found as "--bios"; the
    // rest is shown to the user in the usage text. Keep exactly this order, flag first, then a
    // space, then the value's name.
    const char* flag;            // command-line flag with its value's name: "--renderer NAME", or ""
    // Matched by option_for_env in full and in exact case. In the usage text it stands in brackets
    // behind the help of a row that has a flag, and gets a line of its own in a row that has none.
    const char* env;             // environment switch, or ""
    // Fills the When column. The value is a description for readers of the row; it does not by
    // itself make a running game take up a change.
    OptionApply apply;
    // When set, the Markdown page adds it to the help in the form (launcher: "Bloom strength
    // (0-2)"). Limits quoted in a label are plain text, so they have to be changed by hand
    // together with min and max.
    const char* label;           // launcher label, or "" when the launcher has no row for it
    // Can be empty although label is set, as in the row audio.spu_hq, so neither field can be used
    // to tell whether the other is filled.
    const char* page;            // launcher page: "General", "Display", "Advanced", or ""
    // Printed in the usage text and in the Markdown table. It has to stay free of line breaks,
    // which would cut the table row in two; a pipe is allowed, since the page escapes it.
    const char* help;            // one line
    // Comes last with a default so that rows without a wider switch can leave it out.
    // hotkeys.fast_forward_speed gives 16 here beside a max of 5: settings.toml stops at 5 and the
    // switch may go to 16. option_text_valid knows only max, so a reader of the switch has to
    // apply this bound itself.
    double switch_max = 0;       // real kind: the switch's own upper bound when it reaches past `max` (0: `max`)
};

// clang-format off
inline constexpr OptionRow kOptionRows[] = {
    // ---- Content ----
    {"bios.path", OptionKind::path, 0, 0, "", "built-in open boot ROM", "", "bios", "path", "--bios PATH", "", OptionApply::restart, "", "",
     "boot this 512 KiB BIOS image (also a lone PATH); else bios.cfg, else the built-in open boot ROM"},
    {"disc.path", OptionKind::path, 0, 0, "", "", "[game] discs", "disc", "path", "--disc IMAGE", "", OptionApply::restart, "", "",
     "put this disc image (cue sheet, raw, ISO or CHD) in the drive; else game.toml's, else disc.cfg"},
    {"disc.selected", OptionKind::integer, 1, 8, "", "1", "", "disc", "selected", "", "", OptionApply::restart, "", "",
     "which disc of the game's set starts (1-based)"},
    {"game", OptionKind::path, 0, 0, "", "<program>.game.toml or game.toml", "", "", "", "--game TOML", "", OptionApply::restart, "", "",
     "the game's game.toml"},
    {"memcard.dir", OptionKind::path, 0, 0, "", "the executable's folder", "[runtime] memcard_dir", "memcard", "dir", "--memcard-dir DIR", "", OptionApply::restart,
     "Default memory-card folder", "General", "the memory-card folder (created when missing; relative to the executable's folder)"},
    {"memcard.card1", OptionKind::path, 0, 0, "", "card1.mcd", "", "memcard", "card1", "", "", OptionApply::restart, "", "",
     "memory card in slot 1"},
    {"memcard.card2", OptionKind::path, 0, 0, "", "card2.mcd", "", "memcard", "card2", "", "", OptionApply::restart, "", "",
     "memory card in slot 2"},
    {"memcard.enable1", OptionKind::boolean, 0, 1, "", "true", "", "memcard", "enable1", "", "", OptionApply::restart, "", "",
     "slot 1 holds a card"},
    {"memcard.enable2", OptionKind::boolean, 0, 1, "", "true", "", "memcard", "enable2", "", "", OptionApply::restart, "", "",
     "slot 2 holds a card"},
    {"texture_pack", OptionKind::path, 0, 0, "", "", "", "", "", "--texture-pack DIR", "", OptionApply::restart, "", "",
     "replace textures from this DuckStation-layout pack folder"},
    {"texture_dump", OptionKind::flag, 0, 1, "", "false", "", "", "", "--texture-dump", "", OptionApply::restart, "", "",
     "dump drawn textures as PNG files into the pack's dumps folder (with --texture-pack)"},

    // ---- Window and picture ----
    {"headless", OptionKind::flag, 0, 1, "", "false", "", "", "", "--headless", "PSX_HEADLESS", OptionApply::restart, "", "",
     "run without a window or audio device"},
    {"headless_opengl", OptionKind::flag, 0, 1, "", "false", "", "", "", "--headless-opengl", "", OptionApply::restart, "", "",
     "headless, drawing with OpenGL on a hidden window"},
    {"hidden_window", OptionKind::flag, 0, 1, "", "false", "", "", "", "--hidden-window", "PSX_HIDDEN_WINDOW", OptionApply::restart, "", "",
     "run with the window hidden"},
    {"video.renderer", OptionKind::choice, 0, 0, "software,opengl,vulkan", "opengl", "[video] renderer", "video", "renderer", "--renderer NAME", "", OptionApply::restart,
     "", "", "the renderer; one that cannot start (this build lacks it, or its context does not come up on the window) gives way down the chain vulkan, opengl, software"},
    {"video.internal_resolution", OptionKind::resolution, 0, 0, "", "native", "[video] internal_resolution", "video", "internal_resolution", "", "PSX_INTERNAL_RESOLUTION", OptionApply::restart,
     "", "", "the scale the OpenGL and Vulkan renderers draw at; the launcher's Video card and the in-game menu's Internal resolution row set it (the menu at once on OpenGL and Vulkan)"},
    {"video.window_width", OptionKind::integer, 640, 7680, "", "1280", "[video] window_width", "video", "window_width", "", "", OptionApply::restart, "", "",
     "the window's first width in pixels (kept within the screen); the launcher's Window size row and the in-game menu's Window scale row set it"},
    {"video.fullscreen", OptionKind::fullscreen, 0, 2, "", "0", "", "video", "fullscreen", "", "PSX_FULLSCREEN", OptionApply::live, "", "",
     "start fullscreen: 0 or false windowed, 1 or true desktop, 2 exclusive (the switch: 0, 1 or 2)"},
    {"video.aspect_ratio", OptionKind::aspect, 0, 0, "", "4:3", "[video] aspect_ratio", "video", "aspect_ratio", "", "", OptionApply::restart, "", "",
     "the display's shape, 4:3 up to 32:9: the window and the area the picture is fitted in"},
    {"window_title", OptionKind::text, 0, 0, "", "fennrel", "[runtime] window_title", "", "", "--window-title TEXT", "", OptionApply::restart, "", "",
     "the window's title"},
    {"video.fov_scale", OptionKind::real, 0.000001, 8, "", "1", "[video] fov_scale", "video", "fov_scale", "", "PSX_GTE_FOV_SCALE", OptionApply::restart,
     "Projection scale (0-8)", "Display", "scale of the game's 3D projection (field of view)"},
    {"video.vsync", OptionKind::choice, 0, 0, "off,immediate,on,vsync,vrr,adaptive", "on", "[video] vsync", "video", "vsync", "", "PSX_VSYNC", OptionApply::restart, "", "",
     "wait for the display: on, off (immediate), vrr or adaptive (the switch: 1, 0, 2 or -1)"},
    {"video.low_latency_input", OptionKind::boolean, 0, 1, "", "true", "[video] low_latency_input", "video", "low_latency_input", "", "PSX_LOW_LATENCY_INPUT", OptionApply::restart,
     "Resample input before present", "General", "read the input again just before the picture is shown"},
    {"video.render_thread", OptionKind::boolean, 0, 1, "", "false", "[video] render_thread", "video", "render_thread", "", "PSX_RENDER_THREAD", OptionApply::restart, "", "",
     "draw with OpenGL on a thread of its own"},
    {"video.present_thread", OptionKind::boolean, 0, 1, "", "false", "[video] present_thread", "video", "present_thread", "", "PSX_PRESENT_THREAD", OptionApply::restart, "", "",
     "present the picture on a thread of its own"},
    {"video.frame_generation", OptionKind::boolean, 0, 1, "", "false", "[video] frame_generation", "video", "frame_generation", "", "PSX_FRAME_GEN", OptionApply::restart, "", "",
     "make in-between frames on a faster display (with the render thread; the in-game menu's Smooth motion row switches it live)"},
    {"video.frame_interpolation", OptionKind::boolean, 0, 1, "", "false", "[video] frame_interpolation", "video", "frame_interpolation", "", "PSX_FRAME_INTERPOLATION", OptionApply::restart, "", "",
     "interpolate frames up to frame_interpolation_fps"},
    {"video.frame_interpolation_fps", OptionKind::integer, 0, 1000, "", "0", "[video] frame_interpolation_fps", "video", "frame_interpolation_fps", "", "PSX_FRAME_INTERPOLATION_FPS", OptionApply::restart, "", "",
     "target frame rate of interpolation: 0 the display's, else 90..1000"},
    {"video.adaptive_view", OptionKind::boolean, 0, 1, "", "false", "", "video", "adaptive_view", "", "", OptionApply::restart, "", "",
     "fit the view to the window"},
    {"video.fast_boot", OptionKind::boolean, 0, 1, "", "false", "[runtime] fast_boot", "video", "fast_boot", "", "", OptionApply::restart,
     "Skip BIOS boot animation", "General", "skip the BIOS's boot animation (needs settings_format = 2)"},
    {"video.bios_hle", OptionKind::boolean, 0, 1, "", "true", "[runtime] bios_hle", "video", "bios_hle", "", "PSX_BIOS_HLE", OptionApply::restart,
     "Use BIOS kernel HLE", "General", "serve the kernel's event calls on the host (needs settings_format = 2)"},
    {"video.auto_skip_fmv", OptionKind::boolean, 0, 1, "", "false", "[video] auto_skip_fmv", "video", "auto_skip_fmv", "", "", OptionApply::restart, "", "",
     "no longer used: skipping movies belongs to mods"},
    {"video.turbo_loads", OptionKind::boolean, 0, 1, "", "false", "", "video", "turbo_loads", "", "", OptionApply::restart, "", "",
     "no longer used: load acceleration belongs to the \"Fast Loading\" mod"},
    {"video.antialiasing_mode", OptionKind::choice, 0, 0, "off,fxaa,fxaa_hq", "off", "[video] antialiasing_mode", "video", "antialiasing_mode", "", "PSX_AA_MODE", OptionApply::live,
     "Post-process antialiasing", "Display", "antialiasing of the finished picture (the OpenGL renderer; Vulkan and software draw none)"},
    {"video.bloom", OptionKind::real, 0, 2, "", "0", "[video] bloom", "video", "bloom", "", "PSX_BLOOM", OptionApply::live,
     "Bloom strength (0-2)", "Display", "bloom strength (marks the bloom sources)"},
    {"video.post_shader", OptionKind::text, 0, 0, "", "", "[video] post_shader", "video", "post_shader", "", "PSX_POST_SHADER", OptionApply::restart,
     "Post-effect chain (.pfx)", "Display", "post-effect chain file"},
    {"video.supersample", OptionKind::real, 1, 4, "", "1", "[video] supersample", "video", "supersample", "", "PSX_SUPERSAMPLE", OptionApply::restart,
     "Supersample multiplier (1-4)", "Display", "supersample the internal-resolution target"},
    {"video.pgxp_tolerance", OptionKind::real, -1, 1000000000000.0, "", "0.5", "[video] pgxp_tolerance", "video", "pgxp_tolerance", "", "", OptionApply::restart,
     "PGXP tolerance (-1 disables clamp)", "Display", "how far a precise position may lie outside the GTE's pixel (-1 any)"},
    {"video.pgxp_position_fallback", OptionKind::boolean, 0, 1, "", "true", "[video] pgxp_position_fallback", "video", "pgxp_position_fallback", "", "", OptionApply::restart,
     "PGXP position fallback", "Display", "fall back to the GTE's position when no precise one is known"},
    {"video.pgxp_preserve_projection", OptionKind::boolean, 0, 1, "", "false", "[video] pgxp_preserve_projection", "video", "pgxp_preserve_projection", "", "", OptionApply::restart,
     "Preserve PGXP projection", "Display", "keep the precise projection through the game's own copies"},
    {"video.pgxp_depth_buffer", OptionKind::boolean, 0, 1, "", "false", "[video] pgxp_depth_buffer", "video", "pgxp_depth_buffer", "", "PSX_PGXP_DEPTH", OptionApply::restart,
     "PGXP depth buffer", "Display", "depth-test opaque precise triangles against each other"},
    {"video.fmv_chroma_smoothing", OptionKind::boolean, 0, 1, "", "false", "[video] fmv_chroma_smoothing", "video", "fmv_chroma_smoothing", "", "PSX_FMV_CHROMA", OptionApply::restart,
     "FMV chroma smoothing", "Display", "smooth the colour of movies"},
    {"video.fmv_crop_to_picture", OptionKind::boolean, 0, 1, "", "false", "[video] fmv_crop_to_picture", "video", "fmv_crop_to_picture", "", "PSX_FMV_CROP", OptionApply::restart,
     "Crop movies to the picture", "Display", "crop 24-bit movie frames to their picture"},
    {"video.texture_lod", OptionKind::choice, 0, 0, "off,mipmap", "off", "[video] texture_lod", "video", "texture_lod", "", "PSX_TEXTURE_LOD", OptionApply::restart,
     "Texture mipmaps", "Display", "average minified textures of 3D geometry"},
    {"video.anisotropic_filtering", OptionKind::integer, 1, 16, "", "1", "[video] anisotropic_filtering", "video", "anisotropic_filtering", "", "PSX_ANISO", OptionApply::restart,
     "Anisotropic filtering (1-16)", "Display", "anisotropic filtering with texture_lod"},
    {"video.accurate_blending", OptionKind::boolean, 0, 1, "", "true", "[video] accurate_blending", "video", "accurate_blending", "", "PSX_ACCURATE_BLENDING", OptionApply::restart,
     "Accurate blending", "Display", "blend semi-transparent pixels as the console does"},
    {"video.dithering", OptionKind::choice, 0, 0, "off,on,fine", "on", "[video] dithering", "video", "dithering", "", "PSX_DITHERING", OptionApply::live,
     "Dithering", "Display", "the console's dither pattern in the OpenGL renderer: off, on, or fine (at the internal resolution); Vulkan draws without it, software as the console"},
    {"video.pgxp_color_correction", OptionKind::boolean, 0, 1, "", "false", "[video] pgxp_color_correction", "video", "pgxp_color_correction", "", "PSX_PGXP_COLOR", OptionApply::restart,
     "PGXP color correction", "Display", "interpolate the colours of precise triangles by depth"},
    {"video.pgxp_seam", OptionKind::choice, 0, 0, "off,fine,wide", "off", "[video] pgxp_seam", "video", "pgxp_seam", "", "PSX_PGXP_SEAM", OptionApply::restart,
     "PGXP seam correction", "Display", "widen depth-tested textured triangles against cracks"},
    {"video.pgxp_depth_threshold", OptionKind::real, 0, 1000000000000.0, "", "4096", "[video] pgxp_depth_threshold", "video", "pgxp_depth_threshold", "", "PSX_PGXP_DEPTH_THRESHOLD", OptionApply::restart,
     "PGXP depth threshold", "Display", "clear the depth again after a jump this large (0 never)"},
    {"video.texture_window_batching", OptionKind::boolean, 0, 1, "", "false", "[video] texture_window_batching", "video", "texture_window_batching", "", "PSX_GL_TEXWIN_BATCH", OptionApply::restart,
     "Texture-window batching", "Display", "batch draws across texture-window changes"},
    {"video.frame_generation_method", OptionKind::choice, 0, 0, "redraw,reprojection", "redraw", "[video] frame_generation_method", "video", "frame_generation_method", "", "PSX_FRAME_GEN_METHOD", OptionApply::restart,
     "Smooth-motion method", "Display", "how in-between frames are made"},
    {"video.dynamic_resolution_min", OptionKind::resolution, 0, 0, "", "", "[video] dynamic_resolution_min", "video", "dynamic_resolution_min", "", "PSX_DYNRES_MIN", OptionApply::restart,
     "Automatic-resolution floor", "Display", "the lowest resolution automatic resolution goes to"},
    {"video.match_display_max_lines", OptionKind::integer, 0, 8640, "", "0", "[video] match_display_max_lines", "video", "match_display_max_lines", "", "", OptionApply::restart,
     "Display-match ceiling (0=none)", "Display", "most lines the display-matched resolution uses (0 none, else 240 or more)"},
    {"video.supersample_disable_at_lines", OptionKind::integer, 0, 8640, "", "0", "[video] supersample_disable_at_lines", "video", "supersample_disable_at_lines", "", "", OptionApply::restart,
     "Disable supersampling at height (0=never)", "Display", "no supersampling on a display this tall (0 never, else 240 or more)"},
    {"video.geometry_correction", OptionKind::boolean, 0, 1, "", "false", "[video] geometry_correction", "video", "geometry_correction", "", "PSX_GEOMETRY_CORRECTION", OptionApply::restart,
     "PGXP vertex correction", "Display", "carry the GTE's sub-pixel positions to the rasteriser"},
    {"video.perspective_texturing", OptionKind::boolean, 0, 1, "", "false", "[video] perspective_texturing", "video", "perspective_texturing", "", "PSX_PERSPECTIVE_TEXTURING", OptionApply::restart,
     "Perspective-correct textures", "Display", "draw textures of precise triangles perspective-correctly"},
    {"video.texture_filtering", OptionKind::choice, 0, 0, "nearest,bilinear,xbr", "nearest", "[video] texture_filtering", "", "", "", "PSX_TEXTURE_FILTER", OptionApply::live, "", "",
     "texture filter of the OpenGL renderer (the switch: 0 nearest, 1 bilinear, 2 bilinear keeping cut-out edges, 3 xbr)"},
    {"video.scanlines", OptionKind::boolean, 0, 1, "", "false", "[video] scanlines", "", "", "", "PSX_SCANLINES", OptionApply::live, "", "",
     "dark gaps between display lines (F6)"},
    {"video.scanline_strength", OptionKind::real, 0, 1, "", "0.5", "[video] scanline_strength", "", "", "", "PSX_SCANLINE_STRENGTH", OptionApply::live, "", "",
     "how dark the scanlines are"},
    {"video.crt_filter", OptionKind::choice, 0, 0, "raw,crt,composite,trinitron", "raw", "[video] crt_filter", "", "", "", "PSX_SCREEN", OptionApply::restart, "", "",
     "the screen-colour model"},

    // ---- Launcher ----
    {"launcher", OptionKind::flag, 0, 1, "", "false", "", "", "", "--launcher", "", OptionApply::restart, "", "",
     "show the launcher first"},
    {"launcher.skip_launcher", OptionKind::boolean, 0, 1, "", "false", "", "launcher", "skip_launcher", "--no-launcher", "PSX_NO_LAUNCHER", OptionApply::restart, "", "",
     "start the game at once, without the launcher (the switch counts when set at all)"},
    {"game_mode", OptionKind::flag, 0, 1, "", "false", "", "", "", "--game-mode", "PSX_GAME_MODE", OptionApply::restart, "", "",
     "handheld game mode (--no-game-mode turns it off)"},

    // ---- Hotkeys and fast forward ----
    {"hotkeys.fast_forward_speed", OptionKind::real, 1, 5, "", "4", "", "hotkeys", "fast_forward_speed", "", "PSX_FAST_FORWARD_SPEED", OptionApply::restart, "", "",
     "fast-forward speed (one frame in N shown; the switch also takes up to 16, or max)", 16},
    {"hotkeys.fast_forward_mode", OptionKind::choice, 0, 0, "hold,toggle", "hold", "", "hotkeys", "fast_forward_mode", "", "", OptionApply::restart, "", "",
     "whether the fast-forward key is held or toggles"},
    {"hotkeys.rewind_pad", OptionKind::integer, 0, 2098151, "", "1272", "", "hotkeys", "rewind_pad", "", "", OptionApply::restart, "", "",
     "gamepad chord that opens rewind"},
    {"hotkeys.save_state_menu_pad", OptionKind::integer, 0, 2098151, "", "2040", "", "hotkeys", "save_state_menu_pad", "", "", OptionApply::restart, "", "",
     "gamepad chord that opens the save-state menu"},
    {"hotkeys.fast_forward_pad", OptionKind::integer, 0, 2098151, "", "1528", "", "hotkeys", "fast_forward_pad", "", "", OptionApply::restart, "", "",
     "gamepad chord held for fast forward"},
    {"hotkeys.fast_forward_toggle_pad", OptionKind::integer, 0, 2098151, "", "0", "", "hotkeys", "fast_forward_toggle_pad", "", "", OptionApply::restart, "", "",
     "gamepad chord that toggles fast forward"},

    // ---- Controllers ----
    {"controller.port_device", OptionKind::text, 0, 0, "", "keyboard (port 1), none", "[controller] p1_device", "controller", "p%d_device", "", "", OptionApply::restart, "", "",
     "what drives port 1 (keyboard, gamepad, none, ...); the console has a controller on port 1 only, so a device set for ports 2..5 is kept for the launcher and named at start as not used"},
    {"controller.port_mode", OptionKind::choice, 0, 0, "digital,analog,hybrid,negcon", "analog", "[controller] p1_mode", "controller", "p%d_mode", "", "", OptionApply::restart, "", "",
     "the pad of port 1 (hybrid reads as analog; any letter case); p2_mode..p5_mode are kept, not used"},
    {"controller.port_analog", OptionKind::boolean, 0, 1, "", "true", "", "controller", "p%d_analog", "", "", OptionApply::restart, "", "",
     "older form of p%d_mode: true analog, false digital"},
    {"controller.port_deadzone", OptionKind::integer, 0, 32767, "", "3277", "", "controller", "p%d_deadzone", "", "", OptionApply::restart, "", "",
     "stick dead zone of port 1; p2_deadzone..p5_deadzone are kept, not used"},
    {"controller.deadzone", OptionKind::integer, 0, 32767, "", "3277", "[controller] deadzone", "controller", "deadzone", "", "", OptionApply::restart, "", "",
     "stick dead zone of every port without its own"},
    {"controller.multitap", OptionKind::boolean, 0, 1, "", "true", "[controller] multitap", "controller", "multitap", "", "", OptionApply::restart, "", "",
     "the launcher's Multitap row; no multitap is emulated, so ports 3..5 stay empty"},
    {"controller.multitap_analog", OptionKind::boolean, 0, 1, "", "true", "[controller] multitap_analog", "controller", "multitap_analog", "", "", OptionApply::restart, "", "",
     "analog pads on the multitap"},
    {"controller.jogcon_force_feedback", OptionKind::boolean, 0, 1, "", "false", "[controller] experimental_jogcon_force_feedback", "controller", "jogcon_force_feedback", "", "", OptionApply::restart, "", "",
     "JogCon force feedback on a wheel (experimental)"},
    {"controller.mouse_sensitivity", OptionKind::real, 0.05, 10, "", "1", "", "controller", "mouse_sensitivity", "", "", OptionApply::restart,
     "PS1 Mouse sensitivity (0.05-10)", "General", "speed of the PlayStation mouse"},
    {"controller.mouse_capture", OptionKind::boolean, 0, 1, "", "true", "", "controller", "mouse_capture", "", "", OptionApply::restart,
     "Capture PS1 Mouse pointer", "General", "capture the host pointer for the PlayStation mouse"},
    {"controller.anti_deadzone", OptionKind::integer, 0, 32767, "", "0", "[controller] anti_deadzone", "controller", "anti_deadzone", "", "", OptionApply::restart,
     "Analog anti-deadzone (0-32767)", "General", "the stick's anti-deadzone"},
    {"controller.experimental_jogcon_force_feedback_invert", OptionKind::boolean, 0, 1, "", "false", "[controller] experimental_jogcon_force_feedback_invert", "controller", "experimental_jogcon_force_feedback_invert", "", "", OptionApply::restart,
     "Invert JogCon force feedback", "General", "turn the JogCon's force the other way"},
    {"controller.select_shortcuts", OptionKind::boolean, 0, 1, "", "true", "[controller] select_shortcuts", "controller", "select_shortcuts", "", "", OptionApply::restart,
     "Enable fallback Select shortcuts", "General", "the gamepad's Select (Back) shortcuts"},
    {"hold_pads", OptionKind::pad_words, 0, 0, "", "", "", "", "", "", "PSX_HOLD_PADS", OptionApply::restart, "", "",
     "hold pad words (active low) from the first poll: port 1's (ffbf), or port 1's and port 2's (ffff,fffe)"},

    // ---- Boot, timing and sound ----
    {"runtime.bios_hle_keep_intro", OptionKind::boolean, 0, 1, "", "false", "[runtime] bios_hle_keep_intro", "runtime", "bios_hle_keep_intro", "", "PSX_BIOS_HLE_KEEP_INTRO", OptionApply::restart,
     "Keep BIOS intro with kernel HLE", "General", "keep the BIOS intro while the kernel calls are served on the host"},
    {"runtime.gpu_draw_timing", OptionKind::boolean, 0, 1, "", "false", "", "runtime", "gpu_draw_timing", "", "PSX_GPU_DRAW_TIMING", OptionApply::restart,
     "GPU drawing time (some games need it to load)", "Advanced", "charge the GPU's drawing time"},
    {"runtime.guest_cycle_scale", OptionKind::integer, 0, 64, "", "1", "[timing] guest_cycle_scale", "", "", "", "PSX_GUEST_CYCLE_SCALE", OptionApply::restart, "", "",
     "run the CPU N times faster than the console (0 leaves the configured scale)"},
    {"runtime.idle_skip", OptionKind::boolean, 0, 1, "", "false", "[runtime] idle_skip", "", "", "", "PSX_IDLE_SKIP", OptionApply::restart, "", "",
     "jump waiting loops ahead to their next event"},
    {"runtime.hle_scheduler", OptionKind::boolean, 0, 1, "", "true", "[runtime] hle_scheduler", "", "", "", "PSX_HLE_SCHEDULER", OptionApply::restart, "", "",
     "run guest threads on the host scheduler (false: host fibers)"},
    {"audio.buffer_ms", OptionKind::integer, 30, 500, "", "180", "[audio] buffer_ms", "audio", "buffer_ms", "", "", OptionApply::restart,
     "Audio buffer (milliseconds)", "General", "the audio device's buffer"},
    {"audio.volume", OptionKind::integer, 0, 100, "", "100", "", "audio", "volume", "", "", OptionApply::live, "", "",
     "the output volume in percent; the launcher's Volume row and the in-game volume keys set it and keep it here"},
    {"audio.spu_hq", OptionKind::boolean, 0, 1, "", "false", "[audio] spu_hq", "audio", "spu_hq", "", "PSX_AUDIO_SHADOW", OptionApply::restart,
     "High-quality SPU", "", "enhance supported SPU voices after verification; CD/XA audio keeps the original mix at once, "
     "other unsupported mixes fall back after verification (the switch takes 1, on, true, yes or 0, off, false, no)"},
    {"localization.language", OptionKind::text, 0, 0, "", "en", "[localization] language", "localization", "language", "", "PSX_LANG", OptionApply::restart, "", "",
     "the game's language"},
    {"zorvin_timing.mode", OptionKind::choice, 0, 0, "off,easy,stock,medium,custom,permissive", "stock", "[zorvin_timing] mode", "zorvin_timing", "mode", "", "", OptionApply::restart, "", "",
     "the rhythm game's timing window (any letter case)"},
    {"zorvin_timing.extra_early", OptionKind::integer, 0, 60, "", "0", "[zorvin_timing] extra_early", "zorvin_timing", "extra_early", "", "", OptionApply::restart, "", "",
     "frames of extra early margin"},
    {"zorvin_timing.extra_late", OptionKind::integer, 0, 60, "", "0", "[zorvin_timing] extra_late", "zorvin_timing", "extra_late", "", "", OptionApply::restart, "", "",
     "frames of extra late margin"},

    // ---- Online play ----
    {"netplay.player_name", OptionKind::text, 0, 0, "", "", "", "netplay", "player_name", "", "", OptionApply::restart, "", "",
     "your name in online play"},
    {"netplay.lobby_url", OptionKind::text, 0, 0, "", "", "", "netplay", "lobby_url", "", "PSX_NET_LOBBY_URL", OptionApply::restart, "", "",
     "the online lobby"},

    // ---- Replays and the debug server ----
    {"replay", OptionKind::path, 0, 0, "", "", "", "", "", "--replay FILE", "PSX_REPLAY_FILE", OptionApply::restart, "", "",
     "play a replay back"},
    {"replay_verdict", OptionKind::path, 0, 0, "", "", "", "", "", "--replay-verdict FILE", "PSX_REPLAY_VERDICT", OptionApply::restart, "", "",
     "write the replay's verdict as JSON"},
    {"replay_fast", OptionKind::flag, 0, 1, "", "false", "", "", "", "--replay-fast", "PSX_REPLAY_FAST", OptionApply::restart, "", "",
     "play the replay back unpaced"},
    {"load_slot", OptionKind::integer, 0, 11, "", "", "", "", "", "", "PSX_LOAD_SLOT", OptionApply::restart, "", "",
     "load save-state slot N at start"},
    {"rewind", OptionKind::boolean, 0, 1, "", "false", "", "", "", "", "PSX_REWIND", OptionApply::restart, "", "",
     "keep rewind snapshots (F8 opens the browser); set, it overrides settings.toml's [rewind] enabled"},
    {"rewind.enabled", OptionKind::boolean, 0, 1, "", "false", "", "rewind", "enabled", "", "", OptionApply::restart, "", "",
     "keep rewind snapshots so F8 opens the browser (the launcher's Rewind row; PSX_REWIND overrides it)"},
    {"rewind.depth", OptionKind::integer, 1, 600, "", "50", "", "rewind", "depth", "", "PSX_REWIND_DEPTH", OptionApply::restart, "", "",
     "rewind snapshots kept, taken as the nearest of 50, 100, 150 and 200 (PSX_REWIND_DEPTH overrides it)"},
    {"rewind.interval", OptionKind::integer, 1, 60, "", "15", "", "rewind", "interval", "", "PSX_REWIND_INTERVAL", OptionApply::restart, "", "",
     "frames between rewind snapshots, taken as the nearest of 1, 4, 8, 12 and 15 (PSX_REWIND_INTERVAL overrides it)"},
    {"debug_port", OptionKind::integer, 0, 65535, "", "", "", "", "", "--debug-port N", "PSX_DEBUG_PORT", OptionApply::restart, "", "",
     "serve the debug protocol on 127.0.0.1:N (0: any free port); any local process can then drive the game"},
};
// clang-format on

inline constexpr size_t kOptionRowCount = sizeof kOptionRows / sizeof kOptionRows[0];

// Compares character by character in a form that can run during compilation, which the table's
// default readers need and strcmp does not offer portably. Both pointers have to be non-null and
// end in a zero byte; case counts.
constexpr bool option_text_equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a, so equality here means that both
    // strings ended together. For "on" and "one" it stops with a at its end and b at "e", which
    // gives false.
    return *a == *b;
}

// The row of this name, or null.
constexpr const OptionRow* option_named(const char* name) {
    // A linear search in table order that works at run time as well as during compilation, unlike
    // option_row_index below, so it suits a name that is known only when the program runs.
    for (const OptionRow& r : kOptionRows)
        if (option_text_equal(r.name, name)) return &r;
    // An unknown name is an ordinary result here, so test the pointer before using it. A pointer
    // that is not null refers to the constant table and needs no release.
    return nullptr;
}

// ---- Built-in defaults, read from the rows at compile time ----
// The records that hold an option's value for the run (the host's option
// values, the run settings, the game's RuntimeConfig) take their starting
// values from these, so a default is written once, in its row. A name that
// is no row, or a default of the wrong form, stops the build.

// The place of the row of this name in the table. (An index, not a
// pointer: a pointer compared with null is no constant expression in the
// sanitizer build.)
consteval size_t option_row_index(const char* name) {
    // The index is valid for kOptionRows as it stands in this build; rows may be inserted
    // anywhere, so refer to an option by name and do not write an index down as a number.
    for (size_t i = 0; i < kOptionRowCount; ++i)
        if (option_text_equal(kOptionRows[i].name, name)) return i;
    // Reaching a throw means the call is no constant expression, and a consteval function has to
    // be one, so the compiler rejects the call. Nothing is thrown at run time. The other default
    // readers report their errors in the same way.
    throw "no option of this name";
}

// The row's default text.
consteval const char* option_default_text(const char* name) {
    // For "video.renderer" this gives "opengl". The pointer refers to the literal in the row, so
    // it lives as long as the program, and it is "" for a row without a default. The three readers
    // below build on the same row lookup.
    return kOptionRows[option_row_index(name)].fallback;
}

// A boolean row's default: "true" or "false".
consteval bool option_default_on(const char* name) {
    // Goes by the text and not by the row's kind, so flag rows can be read too: "headless" has the
    // fallback "false" and gives false.
    const char* t = option_default_text(name);
    // The words have to match exactly. Spellings that a switch would take, such as "on" or "1",
    // are not accepted in a row's fallback.
    if (option_text_equal(t, "true")) return true;
    if (option_text_equal(t, "false")) return false;
    // An empty fallback ends here as well, so a boolean read through this function needs its
    // default spelled out.
    throw "the default is not true or false";
}

// A number row's default ("" is 0): an optional sign, digits, an optional
// fraction.
consteval double option_default_number(const char* name) {
    // The text is parsed by hand because the C library's number readers cannot run in this
    // constant evaluation. The kind is not checked, and the result is a double for integer rows
    // too, so the caller converts it: "3277" gives 3277.0.
    const char* t = option_default_text(name);
    bool negative = false;
    // Only a minus sign is skipped here; a plus sign reaches the loop and stops the build.
    if (*t == '-') negative = true, ++t;
    // whole collects the complete value, the fraction included, while scale is the place value of
    // the latest digit after the point.
    double whole = 0, scale = 1;
    bool fraction = false, digits = false;
    for (; *t; ++t) {
        // Only the first point is taken. A second one finds fraction already true, is no digit
        // either, and ends in the throw below.
        if (*t == '.' && !fraction) {
            fraction = true;
        } else if (*t >= '0' && *t <= '9') {
            // Remembers that at least one digit was seen, which is how the test after the loop
            // tells "-" and "." from real numbers.
            digits = true;
            // The place value shrinks before the digit is added: in "0.5" the 5 is multiplied by
            // 0.1 and whole becomes 0.5. Before the point the value grows by tens instead, so
            // "180" runs through 1, 18 and 180.
            if (fraction) scale /= 10, whole += (*t - '0') * scale;
            else whole = whole * 10 + (*t - '0');
        } else {
            // Exponents, blanks and words end here, so a default that option_text_valid would
            // accept as "1e3" has to be written as "1000" in the row.
            throw "the default is not a plain number";
        }
    }
    // A sign or a point without a digit is an error, but text with nothing in it passes and yields
    // 0, as for load_slot. "5." and ".5" are accepted, because each holds a digit.
    if (!digits && (fraction || negative)) throw "the default is not a plain number";
    // The sign is applied last because the digits of the fraction are added to whole; starting
    // from a negative value would make them count the wrong way.
    return negative ? -whole : whole;
}

// A choice row's default as the place of its word in `choices` (0 first).
consteval int option_default_choice(const char* name) {
    // Takes the address of the row through the index, so an unknown name has already stopped the
    // build before the kind is looked at.
    const OptionRow* r = &kOptionRows[option_row_index(name)];
    // Other kinds have an empty list in choices, so without this test they would fail further down
    // with a message about the words and not about the kind.
    if (r->kind != OptionKind::choice) throw "no choice option of this name";
    int index = 0;
    const char* w = r->choices;
    // Each pass handles one word, with w at its first letter. For video.dithering, "off,on,fine"
    // with the default "on": pass 0 compares "off" and stops at f against n, pass 1 compares "on"
    // and returns 1.
    while (*w) {
        const char* a = w;
        // Starts again at the front of the default for each word, since the previous pass may have
        // moved partway into it.
        const char* b = r->fallback;
        while (*a && *a != ',' && *a == *b) ++a, ++b;
        // Both sides have to be finished. With the default "fxaa" and the word "fxaa_hq" the
        // default would end while the word still has "_hq", so the longer word is not taken for
        // the shorter one.
        if ((*a == ',' || *a == '\0') && *b == '\0') return index;
        while (*w && *w != ',') ++w;
        // Steps over the comma to the next word. After the last word w stays on the closing zero,
        // and that ends the outer loop.
        if (*w == ',') ++w;
        // Counts each word that did not match, so the result is its position in the row's list:
        // for "off,easy,stock,medium,custom,permissive" the default "stock" gives 2. Code that
        // gives these numbers a meaning has to keep the same order as the row.
        ++index;
    }
    // Reached when the default is misspelled, differs in case or is empty, so a choice row read
    // through this function has to name one of its own words.
    throw "the default is not one of the choices";
}

// The row whose settings.toml table and key these are (a per-port key "p3_mode"
// finds "p%d_mode"), or null.
const OptionRow* option_for_settings_key(std::string_view table, std::string_view key);
// The row whose environment switch this is, or null.
const OptionRow* option_for_env(std::string_view name);
// The row whose command-line flag this is ("--renderer"), or null.
const OptionRow* option_for_flag(std::string_view flag);

// Whether `text` is a valid value of the row (booleans as "true"/"false").
// When it is not, `expected` says what is.
bool option_text_valid(const OptionRow& row, const std::string& text, std::string* expected = nullptr);
// The words every boolean switch takes, in any letter case: 1, on, true,
// yes are on (1), 0, off, false, no off (0); a switch set and empty is off.
// Anything else is none of them (-1), and its reader names it.
int option_switch_word(std::string_view text);
// Wording for messages about a refused switch. No code ties it to the comparisons in
// option_switch_word, so a word added there has to be added here by hand.
inline constexpr const char* kOptionSwitchWords = "1, on, true, yes or 0, off, false, no";
// What the row accepts, in words ("true or false", "640..7680", ...).
std::string option_expected(const OptionRow& row);

// One line on standard error naming where a value came from, its key, the
// value given and the value used instead:
//   fennrel: settings.toml [video] renderer = "directx" is not valid (expected software, opengl or vulkan); using opengl
// `source_key` is e.g. "settings.toml [video] renderer", "--renderer" or
// "PSX_HOLD_PADS". Also kept for tests (option_reports()).
void option_report(const std::string& source_key, const std::string& given, const std::string& expected,
                   const std::string& used);
// The same line written to `out` (a reader that writes its lines to a stream of its own).
void option_report_to(FILE* out, const std::string& source_key, const std::string& given, const std::string& expected,
                      const std::string& used);
// An unknown key: "fennrel: settings.toml [video] colour_depth is not a known key; ignored".
void option_report_unknown(const std::string& source_key);
// Every line reported so far in this process, and forgetting them (tests).
const std::vector<std::string>& option_reports();
// Empties the kept list and leaves lines already printed alone. A reference obtained from
// option_reports stays usable, as it names the same list, but references to single lines in it do
// not survive the call.
void option_reports_clear();

// The usage text of `--help`, from the table.
std::string option_usage_text(const char* program);
// docs/configuration.md, from the table.
std::string option_doc_markdown();

}  // namespace FennrelV4
