// The built-in plugins' registrations. Each runs from a static constructor
// before main; calling one again registers nothing new (the first
// registration of a kind stays), so tests that empty the registry can put
// the built-ins back.
#pragma once

extern "C" {
void psx_register_builtin_speed_plugins(void);
void psx_register_builtin_pgxp_plugin(void);
void psx_register_builtin_bezel_plugin(void);
void psx_register_builtin_ram_plugins(void);
void psx_register_builtin_hd_textures_plugin(void);
void psx_register_builtin_crt_filter_plugin(void);
void psx_register_builtin_image_filtering_plugin(void);
void psx_register_builtin_enhanced_audio_plugin(void);
void psx_register_builtin_rewind_plugin(void);
void psx_register_builtin_internal_resolution_plugin(void);
// The options a built-in plugin reads from the feature that names it (a
// null-ended list); null for a plugin that is not built in.
const char* const* psx_builtin_plugin_options(const char* id);
}

namespace fennrel::mods {
// All of them, in the program's order.
inline void register_builtin_plugins() {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
}
}  // namespace fennrel::mods
