// Codegen host state, project folder discovery and the build paths.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "native/codegen/codegen_host.h"
#include "platform/process.h"

namespace fennrel::codegen {

using platform::is_directory;
using platform::is_regular_file;

HostState& host_state() {
    static HostState s;
    return s;
}

void reset_host_state() {
    HostState& s = host_state();
    std::string remembered = std::move(s.remembered_toolchain_bin);
    std::string env = std::move(s.toolchain_dir_env);
    s = HostState{};
    s.remembered_toolchain_bin = std::move(remembered);
    s.toolchain_dir_env = std::move(env);
}

const char* config_text(const char* value, const char* fallback) { return value && *value ? value : fallback; }

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/' || a.back() == '\\') return a + b;
    return a + "/" + b;
}

std::string dir_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string first_line(const std::string& path, size_t limit) {
    std::string line;
    FILE* f = fennrel::platform::fopen_regular(path, "rb");
    if (!f) return line;
    int c;
    while (line.size() < limit && (c = std::fgetc(f)) != EOF && c != '\n') line.push_back(char(c));
    std::fclose(f);
    while (!line.empty() && std::strchr(" \t\r\n", line.back())) line.pop_back();
    return line;
}

bool env_on(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    return v && *v && std::strcmp(v, "0") != 0;
}

bool copy_out(const std::string& text, char* out, size_t size) {
    if (!out || size == 0) return false;
    if (text.size() >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace fennrel::codegen

namespace {

using namespace fennrel::codegen;
using fennrel::platform::is_directory;
using fennrel::platform::is_regular_file;

const char* cfg_cli_path() {
    const HostState& s = host_state();
    return config_text(s.config ? s.config->cli_path : nullptr, "fennrel/fennrel_cli.py");
}

std::string last_component(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parent_dir(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool take_root(const std::string& dir) {
    if (!looks_like_project_root(dir.c_str())) return false;
    host_state().project_root = dir;
    return true;
}

std::string current_dir() {
    char buf[1024];
    return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

extern "C" {

int join_path(char* buf, size_t size, const char* a, const char* b) {
    if (!buf || size == 0) return 0;
    const std::string j = join(a ? a : "", b ? b : "");
    if (j.size() >= size) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, j.c_str(), j.size() + 1);
    return 1;
}

int resolve_cli_path(const char* root, char* out, size_t out_size) {
    if (!root || !*root) return 0;
    for (const char* rel : {cfg_cli_path(), "fennrel/fennrel_cli.py"}) {
        const std::string p = join(root, rel);
        if (is_regular_file(p) && join_path(out, out_size, root, rel)) return 1;
    }
    return 0;
}

int looks_like_project_root(const char* dir) {
    if (!dir || !*dir) return 0;
    const HostState& s = host_state();
    const char* marker = config_text(s.config ? s.config->root_marker : nullptr, "game.toml");
    if (!is_regular_file(join(dir, marker))) return 0;
    char cli[1100];
    return resolve_cli_path(dir, cli, sizeof cli);
}

int walk_up_for_project_root(const char* start) {
    if (!start || !*start) return 0;
    std::string dir = start;
    for (int i = 0; i < 10; ++i) {
        if (take_root(dir)) return 1;
        const std::string up = parent_dir(dir);
        if (up == dir) break;
        dir = up;
    }
    return 0;
}

int try_dunvale_src_current(const char* start) {
    if (!start || !*start) return 0;
    std::string f = start;
    for (int i = 0; i < 8; ++i) {
        const std::string p = parent_dir(f);
        std::string candidate;
        if (last_component(f) == "releases")
            candidate = join(p, "src/current");
        else if (last_component(p) == "releases")
            candidate = join(parent_dir(p), "src/current");
        if (!candidate.empty() && take_root(candidate)) return 1;
        if (p == f) break;
        f = p;
    }
    return 0;
}

int resolve_host_exe_dir(char* out, size_t out_size) {
    std::string exe;
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && is_regular_file(appimage)) {
        exe = appimage;
    } else {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return 0;
        exe.assign(buf, size_t(n));
    }
    while (exe.size() > 1 && exe.back() == '/') exe.pop_back();
    const size_t slash = exe.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : exe.substr(0, slash);
    if (dir.size() > 1023) return 0;
    return join_path(out, out_size, dir.c_str(), "");
}

int discover_project_root(void) {
    HostState& s = host_state();
    s.project_root.clear();
    const char* var = config_text(s.config ? s.config->project_root_env : nullptr, "FENNREL_PROJECT_ROOT");
    const char* v = std::getenv(var);
    if (v && *v && take_root(v)) return 1;
    const std::string cwd = current_dir();
    if (!cwd.empty() && (walk_up_for_project_root(cwd.c_str()) || try_dunvale_src_current(cwd.c_str()))) return 1;
    char exe_dir[1024];
    if (resolve_host_exe_dir(exe_dir, sizeof exe_dir) &&
        (walk_up_for_project_root(exe_dir) || try_dunvale_src_current(exe_dir)))
        return 1;
    s.project_root.clear();
    return 0;
}

int resolve_build_paths(void) {
    HostState& s = host_state();
    const CodegenHostConfig* c = s.config;
    const char* var = config_text(c ? c->build_dir_env : nullptr, "FENNREL_BUILD_DIR");
    const char* v = std::getenv(var);
    std::string build;
    if (v && *v) {
        build = v;
    } else {
        if (s.project_root.empty()) return 0;
        const char* preferred = config_text(c ? c->build_dir_name : nullptr, "build");
        for (const char* name : {preferred, "build-release", "build", "build-ci"}) {
            if (is_directory(join(s.project_root, name))) {
                build = join(s.project_root, name);
                break;
            }
        }
        if (build.empty()) build = join(s.project_root, config_text(c ? c->build_dir_name : nullptr, "build-release"));
    }
    std::string name = s.product_name.empty() && c && c->product_name ? c->product_name : s.product_name;
    const std::string target = !s.target.empty() ? s.target : (c && c->build_target ? c->build_target : "");
    if (!target.empty()) {
        const std::string line = first_line(join(build, "fennrel_exe_name-" + target + ".txt"), 255);
        if (!line.empty()) name = line;
    }
    if (name.empty()) return 0;
    const std::string product = join(build, name);
    if (product.size() > 1099 || build.size() > 1099) return 0;
    s.build_dir = build;
    s.product_path = product;
    return 1;
}

}  // extern "C"
