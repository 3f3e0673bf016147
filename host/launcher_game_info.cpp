#include "host/launcher_game_info.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "host/bios_resolution.h"
#include "media/disc_roster.h"
#include "host/launcher_callbacks.h"
#include "config/program_paths.h"
#include "host/launcher_game_fill.h"
#include "host/session_state.h"
#include "host/run_settings.h"
#include "launcher/launcher_setup.h"
#include "native/bios_module.h"
#include "native/codegen/codegen_host.h"

MarlLauncherCGameInfo* host_launcher_game_info(const HostRunSettings& s, const FennrelV4::GameConfig* game) {
    static MarlLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    // The fields the game owns: title, region, players, renderers, pad type
    // and languages. The texts live as long as the record.
    static std::string title, region;
    static std::vector<std::string> language_names;
    static std::vector<const char*> languages;
    title = s.game_title;
    region = region_label_from_serial(!s.game_serial.empty() ? s.game_serial : host_session().build_serial);
    language_names.clear();
    languages.clear();
    if (game)
        for (const FennrelV4::LanguageOption& l : game->runtime.languages)
            language_names.push_back(l.label.empty() ? l.code : l.label);
    for (const std::string& n : language_names) languages.push_back(n.c_str());
    zq_fill_psx_launcher_game_info(&info, title.empty() ? nullptr : title.c_str(),
                                   region.empty() ? nullptr : region.c_str(), game ? game->players : 1,
                                   game && game->offer_vulkan ? 1 : 0, s.pad_type_fixed ? 1 : 0, 0, s.p1_pad_type,
                                   languages.empty() ? nullptr : languages.data(), int(languages.size()));
    static MarlLauncherCDisc discs[MARL_LAUNCHER_MAX_DISCS];
    static std::string disc_paths[MARL_LAUNCHER_MAX_DISCS];
    if (game && game->discs.size() >= 2) {
        for (size_t i = 0; i < game->discs.size() && i < MARL_LAUNCHER_MAX_DISCS; ++i) {
            const std::string path = normalize_disc_path_for_launch(game->discs[i]).string();
            disc_paths[i] = path.empty() ? game->discs[i].string() : path;
            discs[i] = MarlLauncherCDisc{int32_t(i + 1), nullptr, disc_paths[i].c_str()};
        }
        const size_t most = size_t(MARL_LAUNCHER_MAX_DISCS);
        info.discs = discs;
        info.disc_count = int32_t(game->discs.size() < most ? game->discs.size() : most);
    }
    psx_game_codegen_setup_apply(&info);
    // This host's toolchain step checks the installed build tools only.
    info.toolchain_checks_only = info.toolchain_offered;
    return &info;
}

void host_launcher_game_offers(MarlLauncherCGameInfo* info, const std::filesystem::path& exe_dir,
                               const std::string& bios) {
    if (!info) return;
    if (!find_upward(exe_dir, "tools/prepare_disc.py").empty()) {
        info->prepare_disc = zq_prepare_disc;
        info->prepare_disc_label = "Convert 2448-byte dump\u2026";
        info->prepare_disc_hint =
            "For a disc dumped with subchannel data (2448-byte sectors, as some dumping tools write into a "
            "\"dumps\" folder): converts it to a 2352-byte image beside it and selects that.";
    }
    // The BIOS check: its verdict goes to the status line (start report).
    static MarlLauncherCBiosVerify verdict;
    std::memset(&verdict, 0, sizeof verdict);
    zq_bios_verify(bios.c_str(), &verdict);
    // A BIOS this build knows but has not compiled yet is prepared from the
    // player's image beside the executable: offered whenever a module can be
    // built there, for a BIOS chosen now or later in the launcher ("Switch
    // BIOS?" then prepares it), whether or not a project's toolchain folder
    // offers a generate or rebuild as well.
    const std::string folder = exe_dir.string();
    if (psx_bios_module_supported(folder.c_str())) {
        info->bios_prepare = zq_bios_prepare;
        const char** o = info->bios_prepare_texts;
        o[0] = "Prepare this BIOS";
        o[1] =
            "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
            "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
        o[2] = "Prepare BIOS";
        o[3] = "Compiling your BIOS for this build\u2026";
        o[4] = "BIOS ready \u2014 continue to the launcher.";
    }
}

void host_launcher_relaunch(const char* disc) { psx_game_codegen_relaunch_or_exit(disc ? disc : ""); }
