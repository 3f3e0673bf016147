// Precise geometry at the start of a session. The settings layer as
// everywhere: the game's [video] table, then the player's settings (which
// count as "configured"), then the PSX_ switches that PGXP reads itself.
#include "host/pgxp_session.h"

#include <cstdio>
#include <cstdlib>

#include "config/game_record.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "host/host_services.h"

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
    PgxpArmInput in{};
    in.geometry_correction = h.pgxp_vertex_correction_player ? h.pgxp_vertex_correction
                                                              : (rc && rc->geometry_correction);
    in.geometry_correction_configured = h.pgxp_vertex_correction_player;
    in.perspective_texturing = h.perspective_correct_textures_player ? h.perspective_correct_textures
                                                                     : (rc && rc->perspective_texturing);
    in.perspective_texturing_configured = h.perspective_correct_textures_player;
    in.cpu_mode = rc && rc->pgxp_cpu_mode;
    if (h.pgxp_tolerance_player) {
        in.tolerance = h.pgxp_tolerance;
        in.tolerance_present = 1;
    } else if (rc && rc->has_pgxp_tolerance) {
        in.tolerance = static_cast<float>(rc->pgxp_tolerance);
        in.tolerance_present = 1;
    }
    if (h.pgxp_position_fallback_player) {
        in.position_fallback = h.pgxp_position_fallback;
        in.fallback_present = 1;
    } else if (rc && rc->has_pgxp_position_fallback) {
        in.position_fallback = rc->pgxp_position_fallback;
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
