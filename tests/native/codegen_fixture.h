// A scratch folder for codegen host tests: files, fake programs and
// environment changes made through it are undone when it goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "native/codegen/codegen_host.h"
#include "temp_folder.h"

namespace fennrel_test {

// Gives a test a temporary folder and puts the process back as it was when the object is
// destroyed. Paths passed to its methods are relative to that folder, and the writers return the
// full path for use in settings or commands. Environment changes go through it so that their first
// values can be restored. Copying is disabled, since two owners would each delete the folder and
// restore the variables.
class ScratchDir {
public:
    ScratchDir() {
        root_ = make_temp_folder("fennrel-codegen-test-").string();
    }
    ~ScratchDir() {
        // An empty optional means the variable was not set before, so it is removed rather than
        // set to an empty string.
        for (auto& [name, value] : saved_env_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // With an error code the removal does not throw on a filesystem error, which would end the
        // program from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        // Host state outlives this object, so paths into the deleted folder must not stay in it
        // for the next test.
        fennrel::codegen::reset_host_state();
        fennrel::codegen::host_state().remembered_toolchain_bin.clear();
        fennrel::codegen::host_state().toolchain_dir_env.clear();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // Writes `text` to root/rel, creating its folders.
    std::string file(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
        const std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        // Applied after writing because fopen's creation mode is cut by the umask and has no
        // execute bit, which program() needs.
        chmod(p.c_str(), mode);
        return p;
    }
    std::string dir(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
        return path(rel);
    }
    // An executable shell script at root/rel that exits with `status`.
    std::string program(const std::string& rel, int status = 0, const std::string& body = "") const {
        return file(rel, "#!/bin/sh\n" + body + "exit " + std::to_string(status) + "\n", 0755);
    }

    // Sets (or with nullptr unsets) a variable until the folder goes.
    void env(const std::string& name, const char* value) {
        // Only the first change saves the old value. Setting a variable to "a" and then "b" must
        // restore what stood before "a".
        if (!saved_env_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_env_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

}  // namespace fennrel_test
