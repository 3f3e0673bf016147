#include "host/startup_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/replay_identity.h"
#include "state/source_stateio.h"
#include "state/tas_relocation.h"

#include "config/game_config.h"
#include "media/disc_requirements.h"
#include "config/program_paths.h"
#include "host/run_settings.h"
#include "host/session_state.h"
#include "mods/mod_session.h"
#include "platform/input/gamepad_names.h"

namespace fs = std::filesystem;

fs::path host_locate_game_toml(const std::string& game_arg, const char* argv0) {
    if (!game_arg.empty()) {
        const fs::path p(game_arg);
        if (p.is_absolute()) return p;
        const fs::path found = resolve_existing_runtime_path(game_arg, argv0);
        return found.empty() ? p : found;
    }
    if (argv0 && *argv0) {
        const fs::path prog(argv0);
        const std::string name = prog.extension() == ".exe" ? prog.stem().string() : prog.filename().string();
        const fs::path beside = exe_dir_from_argv(argv0) / (name + ".game.toml");
        // Anything of that name counts, not only a regular file: a FIFO or
        // a folder there is named and refused by the reader as a game.toml
        // would be, never passed over for another game's game.toml above.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(beside, ec))) return beside;
    }
    return resolve_existing_runtime_path("game.toml", argv0);
}

void host_take_game_config(const FennrelV4::GameConfig& cfg) {
    HostSessionState& s = host_session();
    if (!cfg.name.empty()) s.game_title = cfg.name;
    s.roster.clear();
    for (const fs::path& d : cfg.discs) s.roster.push_back(d.string());
    s.disc_serials = cfg.disc_serials;
    s.program_discs = cfg.program_discs;
    s.build_serial = cfg.id;
    s.openbios = cfg.runtime.openbios;
    s.check_disc_crc = cfg.has_disc_crc;
    s.disc_crc = cfg.disc_crc;
    if (!s.roster.empty()) {
        const fs::path first(s.roster.front());
        s.disc_cue_name = first.stem().string() + ".cue";
        s.disc_bin_name = first.stem().string() + ".bin";
    }
    // The launcher's game info and the session's hotkeys: the [controller]
    // direct shortcut (an unrecognised one counts as none), the select
    // chords, the render-pipeline offer and the runtime table's switch.
    const FennrelV4::RuntimeConfig& r = cfg.runtime;
    s.direct_shortcut = host_direct_shortcut_action(r.direct_shortcut);
    s.direct_shortcut_button = fennrel::platform::gamepad_button_from_name(r.direct_shortcut_button.c_str());
    if (s.direct_shortcut < 0 || s.direct_shortcut_button < 0 || s.direct_shortcut_button > 25)
        s.direct_shortcut = s.direct_shortcut_button = -1;
    s.select_shortcuts = r.select_shortcuts;
    s.offer_render_pipeline = r.offer_render_pipeline;
    s.launcher_runtime_switch = r.hide_hidden_mod_features;
    FennrelV4::mod_runtime_set_hide_hidden_features(r.hide_hidden_mod_features);
    FennrelV4::mod_runtime_set_netplay_content_negotiation(cfg.content_negotiation);
    FennrelV4::required_disc_sha256() = cfg.required_disc_sha256;
    FennrelV4::required_disc_fps() = cfg.required_disc_fps;
}

bool host_tas_disc_relocation(const fs::path& game_toml, const std::string& disc) {
    const char* file = std::getenv("PSX_TAS_RESUME_DISC_RELOCATION");
    if (!file) return true;
    const char* state = std::getenv("PSX_TAS_RESUME_STATE");
    const char* compatible = std::getenv("PSX_TAS_RESUME_COMPATIBLE_BUILD");
    char game_digest[65] = {}, route_digest[65] = {};
    HostSessionState& s = host_session();
    std::vector<std::string> local;
    // The discs are compared by a cue sheet's identity: its track data, or
    // the older form (the sheet's own digest and every track's) that files
    // written before carry; an image of any other kind has none here.
    const auto digest_in = [](bool legacy) {
        return [legacy](const std::string& path) -> std::string {
            uint32_t kind = 0;
            uint8_t d[32];
            const char* failed = legacy ? disc_digest_path_legacy(path.c_str(), &kind, d, 0)
                                        : disc_digest_path(path.c_str(), &kind, d, 0);
            if (failed || kind != 1) return {};
            static const char hex[] = "0123456789abcdef";
            std::string out;
            for (uint8_t b : d) {
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            return out;
        };
    };
    const bool ok = state && *state && compatible && std::strcmp(compatible, "1") == 0 && !disc.empty() &&
                    !game_toml.empty() && source_stateio_file_sha256(game_toml.c_str(), game_digest) &&
                    source_stateio_route_sha256(route_digest) &&
                    (psx_tas_disc_relocation::load(file, game_digest, route_digest, s.roster, disc, digest_in(false),
                                                   &local) ||
                     psx_tas_disc_relocation::load(file, game_digest, route_digest, s.roster, disc, digest_in(true),
                                                   &local));
    if (!ok) return false;
    s.roster = local;
    std::printf("fennrel: disc roster relocated (%zu discs)\n", local.size());
    return true;
}
