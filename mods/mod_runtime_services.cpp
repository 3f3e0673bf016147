#include "mods/mod_runtime_services.h"

#include "mods/mod_runtime.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugin_api/resident_pack.h"
#include "mods/plugins/builtin_plugins.h"
#include "render/texture_banks.h"

// The hook context, the dispatchers and the override table live in
// mods/plugin_api/hook_dispatch.cpp; this file enters them into the
// machine core's hook table.


extern "C" void mod_runtime_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.mod_entry_context_save = mod_runtime_function_entry_context_save;
    h.mod_entry_context_restore = mod_runtime_function_entry_context_restore;
    h.mod_on_dispatch = mod_runtime_on_dispatch;
    h.mod_function_entry = psx_mod_function_entry;
    h.mod_host_output_scope = psx_mod_host_output_scope;
    h.mod_instruction = psx_mod_instruction;
    h.mod_memory_address = psx_mod_memory_address;
    h.mod_try_function_replacement = psx_mod_try_function_replacement;
    h.mod_function_listens = psx_mod_function_listens;
    h.mod_on_vblank = mod_runtime_on_vblank;
    mod_runtime_register_disc_hooks();
    mod_runtime_register_resident_hooks();
    mod_texture_banks_register_hooks();
    // Render passes wait while presentation runs in fast forward.
    static const RenderPassHostQueries queries = {psx_presentation_fast_forward, nullptr};
    render_pass_set_host_queries(&queries);
    // Motion tracking reads and writes guest memory as plugins do.
    static const PsxMotionGuestAccess guest = {psx_mod_read_word, psx_mod_read_half, psx_mod_write_word,
                                               psx_mod_write_half};
    psx_motion_set_guest_access(&guest);
}

// The built-in plugins register from a static constructor in their own
// unit; nothing else refers to that unit, so this reference keeps it in
// every program linked with the runtime library.
[[maybe_unused]] __attribute__((used)) static void (*const s_builtin_plugins_anchor)(void) =
    psx_register_builtin_speed_plugins;
