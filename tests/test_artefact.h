// Where a test puts the pictures it makes for a person to look at (screen
// shots, the actual picture of a failed golden comparison): the folder
// FENNREL_TEST_ARTEFACTS names, when set, keeps them; else they go to the
// folder "artefacts" in the test's own working folder, which is removed after
// the test (a folder of pictures only, beside what the runtime writes into
// the working folder). Never the build tree or the source tree.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fennrel_test {

inline std::string artefact_path(const std::string& name) {
    std::error_code ec;
    const char* kept = std::getenv("FENNREL_TEST_ARTEFACTS");
    const std::filesystem::path dir =
        kept && *kept ? std::filesystem::path(kept) : std::filesystem::current_path(ec) / "artefacts";
    std::filesystem::create_directories(dir, ec);
    return (std::filesystem::absolute(dir, ec) / name).string();
}

}  // namespace fennrel_test
