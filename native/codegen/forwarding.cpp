// Forwarding and relaunch: a setup host whose product exists becomes the
// product (execv with an argument vector), the relaunch after the launcher's
// generate and rebuild, the JSON self-check and the diagnostics collection.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checked_file.h"
#include "launcher/launcher_setup.h"
#include "native/codegen/codegen_host.h"
#include "native/codegen/toolchain.h"
#include "platform/process.h"

// This build's product record: the setup host of a project folder whose
// tool builds "fennrel-game" (target "psx-runtime") into build-release/.
extern "C" const CodegenHostConfig kCodegenConfig = {
    "fennrel",
    "FENNREL_PROJECT_ROOT",
    "FENNREL_BUILD_DIR",
    "FENNREL_FORCE_SETUP",
    "fennrel/fennrel_cli.py",
    "game.toml",
    "game.toml",
    "generated/game_dispatch.c",
    "build-release",
    "psx-runtime",
    "fennrel-game",
    "Uses your legal disc with the local fennrel SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local fennrel SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local fennrel SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

namespace {

using namespace fennrel::codegen;
using fennrel::platform::is_regular_file;

bool record_usable(const CodegenHostConfig* c) {
    return c && c->build_target && *c->build_target && c->product_name && *c->product_name;
}

void json_str(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    std::fputs((out + "\"").c_str(), stdout);
}

std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string self_exe_path() {
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && is_regular_file(appimage)) return appimage;
    return real("/proc/self/exe");
}

bool same_file(const std::string& a, const std::string& b) {
    const std::string ra = real(a), rb = real(b);
    return !ra.empty() && ra == rb;
}

std::string product_file_name(const std::string& dir) {
    const HostState& s = host_state();
    const std::string line = first_line(join(dir, "fennrel_exe_name-" + s.target + ".txt"), 255);
    return line.empty() ? s.product_name : line;
}

std::string diagnostic_exe_path() {
    const HostState& s = host_state();
    const std::string dir = join(s.project_root, "build-diagnostic");
    const std::string p = join(dir, product_file_name(dir));
    return p.size() < 1300 ? p : std::string();
}

bool diagnostic_requested(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; ++i)
        if (std::strcmp(argv[i], "--diagnostic") == 0) return true;
    if (env_on("FENNREL_DIAGNOSTIC")) return true;
    const HostState& s = host_state();
    return !s.project_root.empty() && is_regular_file(join(s.project_root, "diagnostic-mode.txt"));
}

bool s_launcher_switched_off = false;  // the host's start switches

bool handover_adds_launcher(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string a = argv[i];
        if (a == "--launcher" || a == "--no-launcher" || a == "--headless") return false;
        if (a == "--replay" && i + 1 < argc && argv[i + 1]) return false;
    }
    return !s_launcher_switched_off;
}

void change_to_project() {
    const HostState& s = host_state();
    if (s.project_root.empty()) return;
    if (chdir(s.project_root.c_str()) != 0)
        std::fprintf(stderr, "fennrel-codegen: chdir(%s) failed: %s\n", s.project_root.c_str(), std::strerror(errno));
}

void take_record(const CodegenHostConfig* c) {
    HostState& s = host_state();
    s.config = c;
    s.title = config_text(c->display_name, "Game");
    s.target = c->build_target;
    s.product_name = c->product_name;
}

[[noreturn]] void self_check(const CodegenHostConfig* c) {
    if (!record_usable(c)) {
        std::puts("{\"error\": \"no codegen host config linked\"}");
        std::exit(1);
    }
    take_record(c);
    HostState& s = host_state();
    if (!discover_project_root()) {
        std::puts("{\"error\": \"project root not found\"}");
        std::exit(1);
    }
    s.toolchain_bin.clear();
    s.repair_note.clear();
    const bool missing = fennrel_codegen_host_sources_missing(c) != 0;
    const std::string dispatch = game_dispatch_rel();
    bool overlay_cache = false;
    const std::string game_toml = join(s.project_root, "game.toml");
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(game_toml.c_str(), psx_file::kTomlCap, got);
    if (!f && got.refusal != psx_file::Refusal::missing)
        std::fprintf(stderr, "fennrel-codegen: %s is not read (%s)\n", game_toml.c_str(), got.reason().c_str());
    if (f) {
        char buf[1600];
        while (std::fgets(buf, sizeof buf, f)) {
            const char* p = buf;
            while (*p == ' ' || *p == '\t') ++p;
            if (std::strncmp(p, "overlay_cache", 13) != 0) continue;
            p += 13;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p != '=') continue;
            ++p;
            while (*p == ' ' || *p == '\t') ++p;
            overlay_cache = std::strncmp(p, "true", 4) == 0;
        }
        std::fclose(f);
    }
    const bool portable = host_portable_cmake_ready() != 0;
    const bool compiler = host_system_compiler_ready() != 0;
    auto key = [](const char* k, bool comma = true) {
        std::printf("%s  \"%s\": ", comma ? ",\n" : "", k);
    };
    auto boolean = [](bool v) { std::fputs(v ? "true" : "false", stdout); };
    std::fputs("{\n", stdout);
    key("display_name", false);
    json_str(s.title);
    key("project_root");
    json_str(s.project_root);
    key("expected_bios_stem");
    json_str("SCPH1001");
    key("expected_bios_id");
    json_str("SCPH-1001");
    key("expected_bios_crc32");
    json_str("0x37157331");
    key("game_dispatch");
    json_str(dispatch);
    key("game_dispatch_present");
    boolean(is_regular_file(join(s.project_root, dispatch)));
    key("bios_backends_present");
    boolean(bios_backends_missing() == 0);
    key("sources_missing");
    boolean(missing);
    key("diagnostic_dir");
    json_str("build-diagnostic");
    key("diagnostic_build_present");
    boolean(is_regular_file(diagnostic_exe_path()));
    key("diagnostic_marker");
    json_str("diagnostic-mode.txt");
    key("diagnostic_mode_requested");
    boolean(diagnostic_requested(0, nullptr));
    key("overlay_cache_configured");
    boolean(overlay_cache);
    key("toolchain_ready");
    boolean(portable && compiler);
    key("toolchain_note");
    json_str(s.repair_note);
    std::fputs("\n}\n", stdout);
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

[[noreturn]] void collect_diagnostics(const CodegenHostConfig* c) {
    if (!record_usable(c)) {
        std::fputs("fennrel-codegen: no codegen host config linked\n", stderr);
        std::exit(1);
    }
    take_record(c);
    HostState& s = host_state();
    if (!discover_project_root()) {
        std::fputs("fennrel-codegen: project root not found\n", stderr);
        std::exit(1);
    }
    char python[512];
    if (!find_python(python, sizeof python)) {
        std::fputs("fennrel-codegen: no usable Python; install Python 3 or the portable toolchain, then rerun "
                   "--collect-diagnostics\n",
                   stderr);
        std::exit(1);
    }
    const std::string cli = join(s.project_root, config_text(c->cli_path, "fennrel/fennrel_cli.py"));
    if (cli.size() > 1199) {
        std::fputs("fennrel-codegen: CLI path too long\n", stderr);
        std::exit(1);
    }
    // The tool's output goes to ours as it comes; no shell is involved.
    const auto r = fennrel::platform::spawn_and_read({python, cli, "diagnostics", "--project-root", s.project_root},
                                                     {}, [](std::string_view line) {
                                                         std::printf("%.*s\n", int(line.size()), line.data());
                                                     });
    std::fflush(stdout);
    std::exit(r.spawn_error == 0 && r.exit_code == 0 ? 0 : 1);
}

bool build_diagnostic_on_demand(std::string* out, std::string* err) {
    HostState& s = host_state();
    char cli[1100];
    if (!resolve_cli_path(s.project_root.c_str(), cli, sizeof cli)) {
        *err = "fennrel_cli.py not found under " + s.project_root;
        return false;
    }
    s.cli_path = cli;
    s.config_path = join(s.project_root, config_text(s.config->game_config, "game.toml"));
    if (!is_regular_file(s.config_path)) {
        *err = "game.toml not found under " + s.project_root;
        return false;
    }
    s.enabled = true;
    char buf[512] = "";
    if (!host_rebuild_game_ex(nullptr, 0, 1, nullptr, 0, buf, sizeof buf, nullptr, nullptr)) {
        *err = buf;
        return false;
    }
    *out = diagnostic_exe_path();
    if (!is_regular_file(*out)) {
        *err = "build finished but build-diagnostic/ has no product";
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int fennrel_codegen_host_forward_if_built(const CodegenHostConfig* c, int argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; ++i)
        if (std::strcmp(argv[i], "--setup-selfcheck") == 0) self_check(c);
    for (int i = 1; i < argc && argv[i]; ++i)
        if (std::strcmp(argv[i], "--collect-diagnostics") == 0) collect_diagnostics(c);
    if (!record_usable(c)) return 0;
    if (env_on("FENNREL_NO_FORWARD")) return 0;
    take_record(c);
    if (env_on(config_text(c->force_setup_env, "FENNREL_FORCE_SETUP"))) return 0;
    HostState& s = host_state();
    if (fennrel_codegen_host_sources_missing(c) || s.project_root.empty() || !resolve_build_paths()) return 0;
    std::string target = s.product_path;
    if (diagnostic_requested(argc, argv)) {
        const std::string diag = diagnostic_exe_path();
        if (is_regular_file(diag)) {
            target = diag;
            std::fprintf(stderr,
                         "fennrel-codegen: diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under "
                         "%s\n",
                         "diagnostic-mode.txt", "FENNREL_DIAGNOSTIC", "build-diagnostic");
        } else {
            std::fprintf(stderr,
                         "fennrel-codegen: diagnostic mode requested but %s/ has no product yet; building it now (the "
                         "diagnostic product is built on first request, not at setup).\n",
                         "build-diagnostic");
            std::string built, err;
            if (build_diagnostic_on_demand(&built, &err)) {
                target = built;
            } else {
                std::fprintf(stderr,
                             "fennrel-codegen: diagnostic build failed (%s); starting the normal build. Run the CLI "
                             "rebuild with --diagnostic-only --diagnostic-dir to create it by hand.\n",
                             err.empty() ? "unknown error" : err.c_str());
            }
        }
    }
    const std::string self = self_exe_path();
    if (!is_regular_file(target) || self.empty() || same_file(target, self)) return 0;
    std::fprintf(stderr, "fennrel-codegen: setup host forwarding to product build:\n  %s\n", target.c_str());
    sync_project_disc_cfg_to_product(target.c_str());
    sync_project_settings_to_product(target.c_str());
    std::vector<std::string> args{target};
    for (int i = 1; i < argc && argv[i]; ++i)
        if (std::strcmp(argv[i], "--diagnostic") != 0) args.emplace_back(argv[i]);
    if (handover_adds_launcher(argc, argv)) args.emplace_back("--launcher");
    change_to_project();
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execv(target.c_str(), cargs.data());
    std::fprintf(stderr, "fennrel-codegen: execv product exe failed: %s\n", std::strerror(errno));
    return 0;
}

void fennrel_codegen_host_set_launcher_switched_off(int off) { s_launcher_switched_off = off != 0; }

int psx_game_codegen_forward_if_built(int argc, char** argv) {
    return fennrel_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void fennrel_codegen_host_relaunch_or_exit(const char* disc) {
    char exe[512];
    if (!marl_launcher_relaunch_exe(exe, sizeof exe) || !is_regular_file(exe)) {
        std::fputs("fennrel-codegen: relaunch requested but no path\n", stderr);
        std::exit(1);
    }
    HostState& s = host_state();
    const std::string target = !s.product_path.empty() ? s.product_path : std::string(exe);
    if (disc && *disc) {
        write_sidecar_near_exe(target.c_str(), "disc.cfg", disc);
        write_line_file("disc.cfg", disc);
        if (!s.project_root.empty()) write_line_file(join(s.project_root, "disc.cfg").c_str(), disc);
    } else {
        sync_project_disc_cfg_to_product(target.c_str());
    }
    sync_project_settings_to_product(target.c_str());
    char bios[1100] = "";
    bool have = !s.staged_bios.empty() && absolutize_existing_file(bios, sizeof bios, s.staged_bios.c_str());
    if (!have && s.bios_chosen) {
        write_sidecar_near_exe(target.c_str(), "bios.cfg", "");
        write_line_file("bios.cfg", "");
        if (!s.project_root.empty()) write_line_file(join(s.project_root, "bios.cfg").c_str(), "");
        if (!s.build_dir.empty() && !s.product_name.empty())
            write_sidecar_near_exe(join(s.build_dir, s.product_name).c_str(), "bios.cfg", "");
    } else if (!have) {
        std::string line = first_line("bios.cfg");
        if (line.empty() && !s.project_root.empty()) line = first_line(join(s.project_root, "bios.cfg"));
        have = !line.empty() && absolutize_existing_file(bios, sizeof bios, line.c_str());
    }
    if (have) {
        s.staged_bios = bios;
        write_sidecar_near_exe(target.c_str(), "bios.cfg", bios);
        write_line_file("bios.cfg", bios);
        if (!s.project_root.empty()) write_line_file(join(s.project_root, "bios.cfg").c_str(), bios);
    }
    change_to_project();
    std::fprintf(stderr, "fennrel-codegen: relaunching %s\n", exe);
    std::fflush(stdout);
    std::fflush(stderr);
    char launcher[] = "--launcher";
    char* args[] = {exe, launcher, nullptr};
    execv(exe, args);
    std::fprintf(stderr, "fennrel-codegen: execv failed: %s\n", std::strerror(errno));
    std::exit(1);
}

void psx_game_codegen_relaunch_or_exit(const char* disc) { fennrel_codegen_host_relaunch_or_exit(disc); }

}  // extern "C"
