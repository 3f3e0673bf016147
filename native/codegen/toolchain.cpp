#include "native/codegen/toolchain.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

using fennrel::codegen::host_state;
using fennrel::codegen::copy_out;
using fennrel::codegen::join;
using fennrel::platform::find_in_path;
using fennrel::platform::is_directory;
using fennrel::platform::is_regular_file;

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "X --version" answers with status 0; its output is discarded.
bool runs(const std::string& program, const std::vector<std::string>& env = {}) {
    fennrel::platform::SpawnOptions o;
    o.quiet = true;
    o.env = env;
    const auto r = fennrel::platform::spawn_and_read({program, "--version"}, o, {});
    return r.spawn_error == 0 && r.exit_code == 0;
}

bool present_and_runs(const char* name) { return !find_in_path(name).empty() && runs(name); }

bool bin_has_cmake(const std::string& bin) { return is_directory(bin) && is_regular_file(join(bin, "cmake")); }

// A private folder for probe files, removed with its contents afterwards.
struct ProbeDir {
    std::string path;
    ProbeDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = join(t && *t ? t : "/tmp", "fennrel-probe-XXXXXX");
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~ProbeDir() {
        if (path.empty()) return;
        for (const char* n : {"probe.c", "probe"}) unlink(join(path, n).c_str());
        rmdir(path.c_str());
    }
    bool write_source() const {
        if (path.empty()) return false;
        const std::string src = join(path, "probe.c");
        const int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const char kProgram[] = "int main(void){return 0;}\n";
        const bool ok = write(fd, kProgram, sizeof kProgram - 1) == ssize_t(sizeof kProgram - 1);
        return close(fd) == 0 && ok;
    }
};

// Step 4's candidate roots, in order, repeats removed.
std::vector<std::string> candidate_roots() {
    std::vector<std::string> c;
    auto add = [&](const std::string& s) {
        if (s.empty() || s.size() > 1399) return;
        for (const std::string& x : c)
            if (x == s) return;
        c.push_back(s);
    };
    add(env_text("DUNVALE_TOOLCHAIN_CACHE"));
    const std::string data_home = env_text("DUNVALE_DATA_HOME");
    if (!data_home.empty()) add(join(data_home, "toolchains/cmake-clang-v1"));
    const std::string xdg = env_text("XDG_DATA_HOME");
    if (!xdg.empty()) {
        add(join(xdg, "dunvale/toolchains/cmake-clang-v1"));
        add(join(xdg, "fennrel/toolchains/cmake-clang-v1"));
    }
    const std::string home = env_text("HOME");
    if (!home.empty()) {
        add(join(home, ".local/share/dunvale/toolchains/cmake-clang-v1"));
        add(join(home, ".local/share/fennrel/toolchains/cmake-clang-v1"));
    }
    return c;
}

// One dotted component: its number and where the next starts; a component
// ends at the first non-digit.
const char* skip_v(const char* s) {
    if ((s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1]))) return s + 1;
    return s;
}

}  // namespace


extern "C" {

int find_python(char* out, size_t size) {
    for (const char* var : {"DUNVALE_PYTHON", "PYTHON"}) {
        const std::string v = env_text(var);
        if (is_regular_file(v)) return copy_out(v, out, size) ? 1 : 0;
    }
    for (const char* name : {"python3", "python"})
        if (find_on_path(name, out, size)) return 1;
    return 0;
}

int find_on_path(const char* name, char* out, size_t size) {
    if (!name || !*name || find_in_path(name).empty()) return 0;
    return copy_out(name, out, size) ? 1 : 0;
}

int resolve_toolchain_bin_under(const char* root) {
    if (!root || !is_directory(root)) return 0;
    const std::string r = root;
    if (bin_has_cmake(join(r, "bin"))) {
        host_state().toolchain_bin = join(r, "bin");
        return 1;
    }
    DIR* d = opendir(root);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string sub = join(r, e->d_name);
        if (!is_directory(sub)) continue;
        if (bin_has_cmake(join(sub, "bin"))) {
            host_state().toolchain_bin = join(sub, "bin");
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

int resolve_toolchain_bin(void) {
    auto& st = host_state();
    if (bin_has_cmake(st.remembered_toolchain_bin)) {
        st.toolchain_bin = st.remembered_toolchain_bin;
        return 1;
    }
    for (const char* var : {"DUNVALE_TOOLCHAIN_DIR", "FENNREL_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "TLQ_TOOLCHAIN_DIR"}) {
        const std::string v = env_text(var);
        if (!v.empty() && resolve_toolchain_bin_under(v.c_str())) return 1;
    }
    if (!st.project_root.empty()) {
        const std::string pointer = join(st.project_root, "toolchain/.fennrel-bin");
        if (is_regular_file(pointer)) {
            std::string line;
            if (FILE* f = fennrel::platform::fopen_regular(pointer, "rb")) {
                char buf[1400];
                if (std::fgets(buf, sizeof buf, f)) line = buf;
                std::fclose(f);
            }
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (bin_has_cmake(line)) {
                st.toolchain_bin = line;
                return 1;
            }
        } else if (resolve_toolchain_bin_under(join(st.project_root, "toolchain").c_str())) {
            return 1;
        }
    }
    for (const std::string& c : candidate_roots())
        for (const std::string& root : {join(c, "latest"), join(c, "offline"), c})
            if (resolve_toolchain_bin_under(root.c_str())) return 1;
    return 0;
}

// This system's form of the native build tools check: the tools a Linux
// player installs with the package manager (no Apple command line tools).
int host_system_toolchain_ready(void) {
    if (!present_and_runs("cmake")) return 0;
    const char* python = !find_in_path("python3").empty() ? "python3" : !find_in_path("python").empty() ? "python" : nullptr;
    if (!python || !runs(python)) return 0;
    if (!present_and_runs("ninja")) return 0;
    bool ok = false;
    for (const char* cc : {"cc", "gcc", "clang"})
        if (!find_in_path(cc).empty()) {
            ok = runs(cc);
            break;
        }
    if (!ok) return 0;
    ok = false;
    for (const char* cxx : {"c++", "g++", "clang++"})
        if (!find_in_path(cxx).empty()) {
            ok = runs(cxx);
            break;
        }
    return ok ? 1 : 0;
}

int host_system_compiler_ready(void) {
    std::string cc;
    for (const char* name : {"cc", "gcc", "clang"})
        if (!(cc = find_in_path(name)).empty()) break;
    bool ok = false;
    if (!cc.empty()) {
        ProbeDir dir;
        if (dir.write_source()) {
            fennrel::platform::SpawnOptions o;
            o.quiet = true;
            const auto r = fennrel::platform::spawn_and_read(
                {cc, join(dir.path, "probe.c"), "-o", join(dir.path, "probe")}, o, {});
            ok = r.spawn_error == 0 && r.exit_code == 0;
        }
    }
    if (ok) return 1;
    host_state().repair_note =
        "A C compiler is required to build the game. Install one with your package manager "
        "(for example: apt install build-essential), then reopen this app.";
    return 0;
}

int toolchain_version_at_least(const char* installed, const char* minimum) {
    if (!installed || !minimum) return 0;
    const char* a = skip_v(installed);
    const char* b = skip_v(minimum);
    for (;;) {
        const bool a_end = *a == '\0';
        const bool b_end = *b == '\0';
        if (b_end) return 1;      // both ran out, or only the minimum did
        if (a_end) return 0;      // the minimum still has a component
        unsigned long long x = 0, y = 0;
        while (std::isdigit(static_cast<unsigned char>(*a))) x = x * 10 + unsigned(*a++ - '0');
        while (std::isdigit(static_cast<unsigned char>(*b))) y = y * 10 + unsigned(*b++ - '0');
        if (x < y) return 0;
        if (x > y) return 1;
        // Skip the rest of the component and its dot.
        while (*a && *a != '.') ++a;
        while (*b && *b != '.') ++b;
        if (*a == '.') ++a;
        if (*b == '.') ++b;
    }
}

int host_portable_cmake_ready(void) {
    auto& st = host_state();
    const std::string cmake_env = env_text("CMAKE");
    std::string cmake = is_regular_file(cmake_env) ? cmake_env : find_in_path("cmake");
    if (cmake.empty() || !runs(cmake)) return 0;
    st.cmake_command = cmake;
    if (st.toolchain_bin.empty() && !resolve_toolchain_bin()) return 0;
    const std::string bin = st.toolchain_bin;
    const std::string root = parent_of(bin);
    std::string minimum = env_text("DUNVALE_TOOLCHAIN_MIN_VERSION");
    if (minimum.empty()) minimum = "1.0.14";
    std::string lower = minimum;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool check_version = !(lower == "0" || lower == "off" || lower == "none");
    if (check_version) {
        std::string text;
        if (FILE* f = fennrel::platform::fopen_regular(join(root, "dunvale-toolchain.json"), "rb")) {
            char buf[4096];
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            text.assign(buf, n);
        }
        const size_t key = text.find("\"version\"");
        if (key == std::string::npos) return 0;
        const size_t open = text.find('"', key + 9);
        if (open == std::string::npos) return 0;
        const size_t close = text.find('"', open + 1);
        if (close == std::string::npos) return 0;
        const std::string version = text.substr(open + 1, close - open - 1);
        if (version.empty() || version.size() > 63) return 0;
        if (!toolchain_version_at_least(version.c_str(), minimum.c_str())) return 0;
    }
    const std::string tc_cmake = join(bin, "cmake");
    if (!is_regular_file(tc_cmake) || !runs(tc_cmake)) return 0;
    const std::string clang = join(bin, "clang");
    if (!is_regular_file(clang)) return 1;
    // With the version check switched off the link probe still runs: a
    // toolchain that carries clang must be able to link.
    if (!is_regular_file(join(bin, "ld.lld")) || !runs(clang)) return 0;
    ProbeDir dir;
    if (!dir.write_source()) return 0;
    fennrel::platform::SpawnOptions o;
    o.quiet = true;
    o.env = {"PATH=" + bin + ":" + env_text("PATH")};
    const auto r = fennrel::platform::spawn_and_read(
        {clang, "-fuse-ld=lld", join(dir.path, "probe.c"), "-o", join(dir.path, "probe")}, o, {});
    return r.spawn_error == 0 && r.exit_code == 0 ? 1 : 0;
}

int host_toolchain_is_ready(void) {
    auto& st = host_state();
    if (st.project_root.empty()) return 0;
    st.repair_note.clear();
    return host_system_toolchain_ready();
}

int host_ensure_toolchain_with_progress(void*, int, char* err, size_t err_size, CodegenProgressFn progress,
                                        void* user) {
    auto fail = [&](const char* text) {
        if (err && err_size) std::snprintf(err, err_size, "%s", text);
        return 0;
    };
    if (host_state().project_root.empty()) return fail("Project root is not available.");
    if (progress) progress(user, "Checking native build tools\xE2\x80\xA6", 0.02f);
    if (host_system_toolchain_ready()) return 1;
    return fail(
        "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package "
        "manager, then check tools again.");
}

int host_toolchain_update_available(char* current, size_t current_size, char* latest, size_t latest_size) {
    if (current && current_size) current[0] = '\0';
    if (latest && latest_size) latest[0] = '\0';
    return 0;
}

const char* host_toolchain_repair_note(void) {
    const std::string& n = host_state().repair_note;
    return n.empty() ? nullptr : n.c_str();
}

}  // extern "C"
