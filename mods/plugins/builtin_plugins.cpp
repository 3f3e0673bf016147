// The eleven plugins compiled into the runtime. They turn the options of
// the enhancement packages ("psx.enhancement.*", "psx.feature.*") into host
// setters and host enhancement requests when a committed plan names them.
// Registered from static constructors, before main.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/memory.h"
#include "geometry/pgxp.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"

namespace {

// An option into a buffer of N bytes; absent (or too long) reads as "".
template <size_t N>
struct Opt {
    char text[N];
    // The package that names the plugin sets it in its own feature (a
    // package of any author); the enhancement package's value serves when
    // that package has no such option.
    Opt(const char* package, const char* feature, const char* option) {
        if (psx_mod_current_option_value(option, text, N) != 0 && text[0]) return;
        psx_mod_option_value(package, feature, option, text, N);
    }
    bool is_true() const { return std::strcmp(text, "true") == 0; }
    // A whole number above 0, else `fallback`.
    uint32_t positive(uint32_t fallback) const {
        if (!*text) return fallback;
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text, &end, 10);
        if (errno || *end || v <= 0 || v > 0xFFFFFFFFll) return fallback;
        return static_cast<uint32_t>(v);
    }
};

// The current plugin's option (its own package and feature).
template <size_t N>
struct CurrentOpt {
    char text[N];
    bool present;
    explicit CurrentOpt(const char* option) { present = psx_mod_current_option_value(option, text, N) != 0; }
};

// ---- psx.fast-loading, psx.cd-speed ----

constexpr const char* kFastPkg = "psx.enhancement.fast-loading";
constexpr const char* kSpeedPkg = "psx.enhancement.cd-speed";

void fast_loading_activate() {
    if (Opt<16>(kFastPkg, "fast-loading", "uncapped").is_true()) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(Opt<32>(kFastPkg, "fast-loading", "multiplier").positive(4), 0);
}

void cd_speed_activate() {
    if (Opt<16>(kSpeedPkg, "cd-speed", "instant").is_true()) {
        psx_mod_set_disc_speed(0, Opt<32>(kSpeedPkg, "cd-speed", "instant_budget").positive(32));
        return;
    }
    psx_mod_set_disc_speed(Opt<32>(kSpeedPkg, "cd-speed", "multiplier").positive(4), 0);
}

// ---- psx.pgxp ----

void pgxp_activate() {
    constexpr const char* pkg = "psx.enhancement.pgxp";
    pgxp_mod_request(1, Opt<16>(pkg, "pgxp", "cpu_mode").is_true(), Opt<16>(pkg, "pgxp", "culling").is_true());
}

// ---- psx.bezel ----

void bezel_activate() {
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::printf("fennrel: bezel artwork enabled with no image selected\n");
        return;
    }
    psx_mod_set_bezel_artwork(path);
}

// ---- psx.8mb-ram, psx.enhanced-audio ----

void ram_8mb_activate() { psx_mod_set_main_ram_8mb(1); }
void enhanced_audio_activate() { psx_host_enh_request_audio(); }

// ---- psx.hd-textures ----

void hd_textures_activate() {
    const CurrentOpt<16> replacements("replacements");
    const CurrentOpt<16> dump("dump");
    const bool replace = !replacements.present || std::strcmp(replacements.text, "true") == 0;
    const bool dumping = dump.present && std::strcmp(dump.text, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dumping ? 1 : 0);
}

// ---- psx.crt-filter, psx.image-filtering, psx.internal-resolution ----

constexpr const char* kCrtPkg = "psx.enhancement.crt-filter";
constexpr const char* kImagePkg = "psx.enhancement.image-filtering";
constexpr const char* kResPkg = "psx.enhancement.internal-resolution";

// An option as text, or null when absent (the parsers' "unknown").
#define OPT_OR_NULL(o) ((o).text[0] ? (o).text : nullptr)

void crt_record() {
    const Opt<32> model(kCrtPkg, "crt-filter", "screen_model");
    const Opt<16> lines(kCrtPkg, "crt-filter", "scanlines");
    const Opt<16> strength(kCrtPkg, "crt-filter", "scanline_strength");
    psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(OPT_OR_NULL(model)),
                             psx_host_enh_parse_tristate(OPT_OR_NULL(lines)),
                             psx_host_enh_parse_strength(OPT_OR_NULL(strength)));
}

void image_record() {
    const Opt<16> smoothing(kImagePkg, "image-filtering", "smoothing");
    const Opt<16> texture(kImagePkg, "image-filtering", "texture_filtering");
    const Opt<16> fmv(kImagePkg, "image-filtering", "fmv_filtering");
    psx_host_enh_request_image(psx_host_enh_parse_smoothing(OPT_OR_NULL(smoothing)),
                               psx_host_enh_parse_texture_filter(OPT_OR_NULL(texture)),
                               psx_host_enh_parse_fmv_filter(OPT_OR_NULL(fmv)));
}

void resolution_record() {
    const Opt<16> res(kResPkg, "internal-resolution", "resolution");
    psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(OPT_OR_NULL(res)));
}

void rewind_activate() {
    constexpr const char* pkg = "psx.feature.rewind";
    const Opt<16> depth(pkg, "rewind", "buffer");
    const Opt<16> interval(pkg, "rewind", "interval");
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(OPT_OR_NULL(depth)),
                                psx_host_enh_parse_rewind_interval(OPT_OR_NULL(interval)));
}

#undef OPT_OR_NULL

// A live change re-reads every option (the live override now included) and
// answers whether the host applied it.
int crt_changed(const char*, const char*) {
    crt_record();
    return psx_host_enh_apply_live();
}
int image_changed(const char*, const char*) {
    image_record();
    return psx_host_enh_apply_live();
}
int resolution_changed(const char*, const char*) {
    resolution_record();
    return psx_host_enh_apply_resolution_live();
}

}  // namespace

extern "C" {

const char* const* psx_builtin_plugin_options(const char* id) {
    static const char* const fast[] = {"uncapped", "multiplier", nullptr};
    static const char* const speed[] = {"instant", "instant_budget", "multiplier", nullptr};
    static const char* const pgxp[] = {"cpu_mode", "culling", nullptr};
    static const char* const hd[] = {"replacements", "dump", nullptr};
    static const char* const crt[] = {"screen_model", "scanlines", "scanline_strength", nullptr};
    static const char* const image[] = {"smoothing", "texture_filtering", "fmv_filtering", nullptr};
    static const char* const res[] = {"resolution", nullptr};
    static const char* const rewind[] = {"buffer", "interval", nullptr};
    static const char* const none[] = {nullptr};
    static const struct {
        const char* id;
        const char* const* options;
    } table[] = {{"psx.fast-loading", fast},   {"psx.cd-speed", speed},       {"psx.pgxp", pgxp},
                 {"psx.hd-textures", hd},      {"psx.crt-filter", crt},       {"psx.image-filtering", image},
                 {"psx.internal-resolution", res}, {"psx.rewind", rewind},    {"psx.8mb-ram", none},
                 {"psx.bezel", none},          {"psx.enhanced-audio", none}};
    if (!id) return nullptr;
    for (const auto& e : table)
        if (std::strcmp(e.id, id) == 0) return e.options;
    return nullptr;
}

// One static constructor per built-in unit, in this order.
__attribute__((constructor(200))) void psx_register_builtin_speed_plugins(void) {
    psx_mod_register_activation_plugin("psx.fast-loading", fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", cd_speed_activate);
}
__attribute__((constructor(201))) void psx_register_builtin_pgxp_plugin(void) {
    psx_mod_register_activation_plugin("psx.pgxp", pgxp_activate);
}
__attribute__((constructor(202))) void psx_register_builtin_bezel_plugin(void) {
    psx_mod_register_activation_plugin("psx.bezel", bezel_activate);
    // Nothing draws artwork around the picture yet: a plan with the bezel
    // is refused rather than started without it.
    FennrelV4::mod_register_unavailable_plugin("psx.bezel", "this build does not draw bezel artwork");
}
__attribute__((constructor(203))) void psx_register_builtin_ram_plugins(void) {
    psx_mod_register_activation_plugin("psx.8mb-ram", ram_8mb_activate);
}
__attribute__((constructor(204))) void psx_register_builtin_hd_textures_plugin(void) {
    psx_mod_register_activation_plugin("psx.hd-textures", hd_textures_activate);
}
__attribute__((constructor(205))) void psx_register_builtin_crt_filter_plugin(void) {
    psx_mod_register_activation_plugin("psx.crt-filter", crt_record);
    psx_mod_register_option_changed_plugin("psx.crt-filter", crt_changed);
}
__attribute__((constructor(206))) void psx_register_builtin_image_filtering_plugin(void) {
    psx_mod_register_activation_plugin("psx.image-filtering", image_record);
    psx_mod_register_option_changed_plugin("psx.image-filtering", image_changed);
}
__attribute__((constructor(207))) void psx_register_builtin_enhanced_audio_plugin(void) {
    psx_mod_register_activation_plugin("psx.enhanced-audio", enhanced_audio_activate);
    FennrelV4::mod_register_unavailable_plugin("psx.enhanced-audio", "this build has no high-quality SPU processing");
}
__attribute__((constructor(208))) void psx_register_builtin_rewind_plugin(void) {
    psx_mod_register_activation_plugin("psx.rewind", rewind_activate);
}
__attribute__((constructor(209))) void psx_register_builtin_internal_resolution_plugin(void) {
    psx_mod_register_activation_plugin("psx.internal-resolution", resolution_record);
    psx_mod_register_option_changed_plugin("psx.internal-resolution", resolution_changed);
}

}  // extern "C"
