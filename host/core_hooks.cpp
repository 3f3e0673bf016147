// Registration of every layer's services in the machine core's hook table.
#include "core/hooks.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "host/host_services.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/run_teardown.h"
#include "menu/osd.h"
#include "menu/savestate_menu.h"
#include "menu/savestate_notices.h"
#include "mods/mod_runtime_services.h"
#include "native/native_services.h"
#include "platform/sdl/sdl_input.h"
#include "present/renderpass/render_pass.h"
#include "replace/text_xlate.h"
#include "state/route_observer.h"
#include "state/snapshot_polls.h"

extern "C" {

void host_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.netplay_active = psx_netplay_active;
    h.netplay_poll_snap = psx_netplay_poll_snap;
    h.netplay_recover_null_pc = psx_netplay_rb_recover_null_pc;
    // Not the core's, but entered with the rest: the window's input events
    // reach the local mouse (a captured mouse's click, Escape) first.
    psx_sdl_set_input_consumer(psx_local_mouse_event);
    // The in-game menu arms the input guard after a state load it asked for.
    psx_frontend_set_input_guard_arm(savestate_input_guard_arm);
    // An input route's observer ends the run through the frame exit.
    input_route_observer_set_exit(host_exit_from_frame_status);
}

void fennrel_register_core_hooks(void) {
    debug_register_core_hooks();
    native_register_core_hooks();
    mod_runtime_register_core_hooks();
    state_register_core_hooks();
    host_register_core_hooks();
    present_register_core_hooks();
    replace_register_core_hooks();
    debug_server_set_xlate_query(text_xlate_debug_json);
    debug_server_set_native_text_query(native_text_debug_json);
    debug_server_set_picture_sources(host_osd_image, psx_savestate_menu_overlay_image);
}

}  // extern "C"
