// The launcher between start-up and the run set-up: whether it runs, what it
// is handed (the settings record and the game info) and what the entry does
// with the code it hands back.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/options/option_layers.h"
#include "config/settings/user_settings.h"
#include "launcher/launcher.h"

struct HostCommandLine;
struct HostRunSettings;
namespace FennrelV4 {
struct GameConfig;
}

// True when the launcher is to run: forced, or not turned off by
// PSX_NO_LAUNCHER, the no-launcher flag or the player's skip_launcher.
bool host_launcher_gate(const HostCommandLine& cl, const HostRunSettings& s);

// The settings record from the launcher settings and the run's values.
void host_fill_launcher_record(const FennrelV4::UserSettings& u, const HostRunSettings& s,
                               const FennrelV4::GameConfig* game, MarlLauncherCSettings& record);
// The record back into the launcher settings, each value as present.
void host_read_launcher_record(const MarlLauncherCSettings& record, const HostRunSettings& s,
                               const FennrelV4::GameConfig* game, const char* argv0, FennrelV4::UserSettings& u);

// The player-settings rows the launcher's own pages edit (the post-effect
// shader path): laid over `u` after settings.toml was merged into it, each
// only when the launcher changed it from what `filled` held, so a change the
// player made on a player-settings page in the same session stays.
void host_carry_launcher_registry(const MarlLauncherCSettings& record, const MarlLauncherCSettings& filled,
                                  FennrelV4::UserSettings& u);

// The launcher's own rows the player left as they were shown, whose value
// the command line or a switch gave the run (`resolved`): each takes back
// what settings.toml (`file`) held, its key left out where the file had
// none. `shown` is the record as filled read back, `u` the record as the
// launcher handed it back. The launcher shows the values the run holds; a
// flag or a switch wins for the run it is given to, and is not the
// player's choice for the next. So does a row whose settings.toml value
// the reader refused (`refused`, the file's problems: a chord written
// "L1+R1"): the row shows what the run uses instead, and the file keeps its
// line as it stands until the player changes the row. And so does a row
// whose value the file holds now differs from what it held when the
// launcher opened (`opened`): another launcher saved it meanwhile, and
// the row left alone here does not put the older value back.
void host_keep_untouched_launcher_rows(const FennrelV4::UserSettings& shown, const FennrelV4::UserSettings& opened,
                                       const FennrelV4::UserSettings& file,
                                       const std::vector<FennrelV4::SettingsProblem>& refused,
                                       const FennrelV4::ResolvedOptions& resolved, FennrelV4::UserSettings& u);

// Prepares and runs the launcher when the gate lets it, and acts on its
// code. Returns -1 to go on with the run set-up, else the exit status. What
// the player chose is kept in settings.toml only: the game's game.toml is
// the game's, read and never written.
int host_launcher_stage(HostCommandLine& cl, HostRunSettings& s, const FennrelV4::GameConfig* game,
                        const char* argv0);

// The disc-check probe (--launcher-disc-check): the verdict line on standard
// output; 0 when the disc is readable, verified and not handed on, else 1.
int host_launcher_disc_check(const HostCommandLine& cl, const HostRunSettings& s,
                             const std::filesystem::path& game_toml);

// Game mode (a gamescope or Steam gamepad session, PSX_GAME_MODE,
// --game-mode): decided by psx_game_mode_detect, skipped when headless or
// hidden. When on and a disc is known (--disc, or a configured disc that
// exists) without a forced launcher, or the launcher is already off: no
// launcher and borderless fullscreen; else the launcher first. Prints
// "fennrel: game mode (reason): fullscreen, ..." when on. Answers whether
// game mode is on.
bool host_apply_game_mode(HostCommandLine& cl, HostRunSettings& s);

// The run's language (`language`, the launcher's choice included) when the
// player's settings, a switch or the launcher gave a code the game's
// [localization] languages do not list: one line on `out` naming the code,
// where it came from, the game's codes and what the translation tables make
// of it. The run keeps the code (the launcher shows it as it stands).
void host_report_unlisted_language(const FennrelV4::GameConfig* game, const std::string& language, FILE* out);

// The record-from-boot flag the launcher may hand back.
bool& host_record_from_boot();
