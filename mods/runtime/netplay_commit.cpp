// An online match's mod state: a vanilla session keeps no committed plan,
// no hooks, no disc changes and no plugin session, while the player's own
// selections stay untouched for the next offline run.
#include <cstdio>
#include <string>

#include "mods/mod_session.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

bool g_content_negotiation = false;

}  // namespace

void mod_runtime_set_netplay_content_negotiation(bool negotiate) { g_content_negotiation = negotiate; }

bool mod_runtime_netplay_content_negotiation() { return g_content_negotiation; }

bool mod_runtime_clear_for_netplay(std::string* error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& r = runtime_mods();
    if (r.initialized) {
        // Hooks, armed overrides, function replacements and live options
        // point into the plan that goes now.
        mod_forget_plan_hooks();
        r.disc_extents.clear();
        r.layout_disc = 0;
        r.derived_disc_patches.clear();
        r.owned_sector_buffers.clear();
        r.audio_tracks.clear();
        r.extent_base = 0;
        r.committed_plan = ModResolution{};
        r.committed = true;
        r.attempted_plan = ModResolution{};
        r.raw_write_index.clear();
        r.user_write_index.clear();
        r.raw_overlay_index.clear();
        r.user_overlay_index.clear();
        r.effective_disc_path.clear();
        r.last_error.clear();
        r.exe_writes_applied = false;
        r.exe_left_out.clear();
        r.disc_switch = false;
        r.disc_overlay_disabled = false;
        r.disc_overlay_disabled_discs = 0;
        r.netplay_view = false;
    }
    if (error) error->clear();
    if (r.initialized) std::printf("fennrel: mods cleared for netplay (vanilla session)\n");
    return true;
}

}  // namespace FennrelV4
