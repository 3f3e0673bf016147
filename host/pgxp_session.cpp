// Precise geometry at the start of a session. The options' values are the
// resolved record's, as the layers up to settings.toml give them (the
// player's count as "configured"); the PSX_ switches are read by PGXP
// itself.
#include "host/pgxp_session.h"

#include <cstdio>
#include <cstdlib>

#include "config/game_record.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "host/host_services.h"
#include "host/option_resolution.h"

namespace {

// At exit, a run that corrected geometry tells how its triangles fared.
void report_precise_triangles() {
    PgxpStats st{};
    pgxp_get_stats(&st);
    const unsigned long long three = st.counter[PGXP_STAT_TRI_PRECISE3], some = st.counter[PGXP_STAT_TRI_PRECISE12],
                             none = st.counter[PGXP_STAT_TRI_PRECISE0];
    std::printf("fennrel: precise geometry: %llu triangles, %llu with three precise vertices, %llu with one or two, "
                "%llu with none\n",
                three + some + none, three, some, none);
    std::fflush(stdout);
}

}  // namespace

void host_pgxp_session_arm(const FennrelV4::GameConfig* game) {
    HostOptionValues& h = host_option_values;
    const FennrelV4::RuntimeConfig* rc = game ? &game->runtime : nullptr;
    // The game's window for its compiled code's ordering-table notes.
    psx_kv_set_ot_hint_window(rc ? rc->ot_hint_window : 0);
    using FennrelV4::OptionLayer;
    const FennrelV4::ResolvedOptions& resolved = host_resolved_options();
    auto option = [&](const char* name) -> const FennrelV4::ResolvedOption& { return *resolved.find(name); };
    auto given = [](const FennrelV4::ResolvedOption& o, OptionLayer l) { return o.given[size_t(l)]; };
    // Given by game.toml or by the player (a value of the built-in default
    // alone is left to PGXP's own).
    auto chosen = [&](const FennrelV4::ResolvedOption& o) {
        return given(o, OptionLayer::game_toml) || given(o, OptionLayer::settings_toml);
    };
    PgxpArmInput in{};
    const FennrelV4::ResolvedOption& correction = option("video.geometry_correction");
    in.geometry_correction = correction.text_up_to(OptionLayer::settings_toml) == "true";
    in.geometry_correction_configured = given(correction, OptionLayer::settings_toml);
    const FennrelV4::ResolvedOption& perspective = option("video.perspective_texturing");
    in.perspective_texturing = perspective.text_up_to(OptionLayer::settings_toml) == "true";
    in.perspective_texturing_configured = given(perspective, OptionLayer::settings_toml);
    in.cpu_mode = rc && rc->pgxp_cpu_mode;
    if (const FennrelV4::ResolvedOption& t = option("video.pgxp_tolerance"); chosen(t)) {
        in.tolerance = std::strtof(t.text_up_to(OptionLayer::settings_toml).c_str(), nullptr);
        in.tolerance_present = 1;
    }
    if (const FennrelV4::ResolvedOption& f = option("video.pgxp_position_fallback"); chosen(f)) {
        in.position_fallback = f.text_up_to(OptionLayer::settings_toml) == "true";
        in.fallback_present = 1;
    }
    in.preserve_projection = h.pgxp_preserve_projection || (rc && rc->pgxp_preserve_projection);
    in.mods_only = rc && rc->pgxp_mod_only;
    in.culling_veto = 0;  // no setting vetoes precise culling in this build
    PgxpArmReport report{};
    psx_pgxp_session_arm(&in, &report);
    // What the environment chose is what the player's settings now say.
    if (report.env_geometry_correction >= 0) h.pgxp_vertex_correction = report.env_geometry_correction;
    if (report.env_perspective_texturing >= 0) h.perspective_correct_textures = report.env_perspective_texturing;
    if (report.geometry_correction) {
        static bool s_registered = false;
        if (!s_registered) s_registered = std::atexit(report_precise_triangles) == 0;
    }
    if (report.geometry_correction || report.perspective_texturing)
        std::printf("fennrel: precise geometry: correction %s, perspective texturing %s, CPU mode %s, culling %s\n",
                    report.geometry_correction ? "on" : "off", report.perspective_texturing ? "on" : "off",
                    report.cpu_mode ? "on" : "off", pgxp_culling() ? "on" : "off");
}
