#include "host/launcher_game_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/game_config.h"
#include "host/host_paths.h"
#include "host/run_settings.h"
#include "launcher/launcher_setup.h"
#include "native/codegen/codegen_host.h"

MarlLauncherCGameInfo* host_launcher_game_info(const HostRunSettings& /*s*/, const FennrelV4::GameConfig* game) {
    static MarlLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    if (game && game->discs.size() >= 2) {
        for (size_t i = 0; i < game->discs.size() && i < MARL_LAUNCHER_MAX_DISCS; ++i) {
            MarlLauncherCDisc& d = info.discs[i];
            d.number = int32_t(i + 1);
            const std::string path = normalize_disc_path_for_launch(game->discs[i]).string();
            std::snprintf(d.path, sizeof d.path, "%s", path.empty() ? game->discs[i].c_str() : path.c_str());
        }
        const size_t most = size_t(MARL_LAUNCHER_MAX_DISCS);
        info.disc_count = int32_t(game->discs.size() < most ? game->discs.size() : most);
    }
    psx_game_codegen_setup_apply(&info);
    return &info;
}

void host_launcher_relaunch(const char* disc) { psx_game_codegen_relaunch_or_exit(disc ? disc : ""); }
