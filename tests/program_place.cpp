#include "program_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace fs = std::filesystem;

namespace fennrel_test {

namespace {

// What the program reads beside itself from the build folder.
constexpr const char* kBeside[] = {"assets", "overlay_toolchain"};
// Files up to this size are copied, larger ones linked.
constexpr std::uintmax_t kCopiedUpTo = 256 * 1024;

// `source`'s tree again at `target`: folders made, small files copied, large
// ones (fonts, the generator) linked. What a test writes there (a
// compiler.txt of its own for the toolchain, say) stays in its folder, where
// a link to the whole folder would have led it into the build's; a large
// file would be written through its link, and no test writes one. An entry
// already there is kept: another run in the folder placed it, or the test
// made its own.
void mirror(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        fs::create_directory(target, ec);
        for (const fs::directory_entry& e : fs::directory_iterator(source, ec))
            mirror(e.path(), target / e.path().filename());
        return;
    }
    if (fs::exists(fs::symlink_status(target, ec))) return;
    std::error_code made;
    if (fs::file_size(source, ec) <= kCopiedUpTo && !ec) fs::copy_file(source, target, made);
    else fs::create_symlink(source, target, made);
    if (made && !fs::exists(fs::symlink_status(target, ec)))
        ADD_FAILURE() << "cannot place " << source << " at " << target << ": " << made.message();
}

// True for an executable regular file right in the build folder, or a
// "fennrel..." one in the tests' build folder (the test builds of the
// program; the test executables themselves stay where they are).
bool build_program(const std::string& arg) {
    if (arg.empty() || arg[0] != '/') return false;
    const fs::path p = fs::path(arg).lexically_normal();
    const fs::path top = fs::path(FENNREL_BINARY_DIR).lexically_normal();
    const bool beside_tests = p.parent_path() == top / "tests" && p.filename().string().rfind("fennrel", 0) == 0;
    if (p.parent_path() != top && !beside_tests) return false;
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

const std::string& built_program() {
    static const std::string path = FENNREL_EXE;
    return path;
}

fs::path place_program(const fs::path& folder_in, const std::string& program, const PlaceHow& how) {
    std::error_code ec;
    const fs::path folder = fs::absolute(folder_in, ec);
    fs::create_directories(folder, ec);
    const fs::path from(program);
    const fs::path link = folder / how.name;
    if (!fs::exists(fs::symlink_status(link, ec))) {
        std::error_code made;
        if (!how.hard) {
            fs::create_symlink(from, link, made);
        } else {
            fs::create_hard_link(from, link, made);
            // Another file system: a copy, the one way its resolved path
            // lies in the folder.
            if (made == std::errc::cross_device_link) {
                made.clear();
                fs::copy_file(from, link, made);
            }
        }
        // A run beside this one may have placed it first.
        if (made && !same_file(link, from))
            ADD_FAILURE() << "cannot place " << program << " at " << link << ": " << made.message();
    } else if (!same_file(link, from)) {
        ADD_FAILURE() << link << " is there already and is not " << program;
        return link;
    }
    for (const char* name : kBeside) {
        const fs::path source = from.parent_path() / name;
        if (fs::exists(source, ec) && !fs::exists(fs::symlink_status(folder / name, ec))) mirror(source, folder / name);
    }
    return link;
}

void place_run(std::vector<std::string>& argv, fennrel::platform::SpawnOptions& options) {
    std::error_code ec;
    const fs::path folder = options.cwd.empty() ? fs::current_path(ec) : fs::absolute(options.cwd, ec);
    options.cwd = folder.string();
    for (std::string& arg : argv)
        if (build_program(arg)) {
            PlaceHow how;
            how.name = fs::path(arg).filename().string();
            arg = place_program(folder, arg, how).string();
        }
    for (const std::string& e : options.env)
        if (e.rfind("HOME=", 0) == 0) return;
    options.env.push_back("HOME=" + folder.string());
}

fennrel::platform::SpawnResult spawn_and_read(std::vector<std::string> argv, fennrel::platform::SpawnOptions options,
                                              const std::function<void(std::string_view line)>& on_line) {
    place_run(argv, options);
    return fennrel::platform::spawn_and_read(argv, options, on_line);
}

int spawn_to_file(std::vector<std::string> argv, fennrel::platform::SpawnOptions options, const std::string& log,
                  int* error) {
    place_run(argv, options);
    return fennrel::platform::spawn_to_file(argv, options, log, error);
}

const char* in_process_argv0() {
    static std::string path;
    std::error_code ec;
    path = (fs::current_path(ec) / "fennrel").string();
    return path.c_str();
}

}  // namespace fennrel_test
