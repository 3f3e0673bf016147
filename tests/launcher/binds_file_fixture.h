// A family's binding file as the launcher keeps it: a model opened on one
// game's system with the file in a temporary folder, and the check that a
// write failing at either stage leaves the file as it was and names it once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/bindings.h"
#include "launcher/model/model.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace binds_file_test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BindsFileTest : public ::testing::Test {
protected:
    explicit BindsFileTest(const char* folder_prefix) : dir_(folder_prefix) {}
    void SetUp() override {
        fennrel::platform::sdl();
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
    }
    void TearDown() override {
        FennrelV4::set_atomic_write_fault(nullptr);
        launcher_binds_set_config_path(nullptr);
    }
    void open(const char* system, const char* file) {
        MarlLauncherCGameInfo g{};
        g.system_name = system;
        model_ = std::make_unique<LauncherModel>();
        launcher_model_init(model_.get(), nullptr, &g, nullptr);
        path_ = (dir_.path() / file).string();
        testing::internal::CaptureStdout();
        launcher_binds_load(model_.get(), (dir_.path() / "config.ini").string().c_str(), path_.c_str());
        testing::internal::GetCapturedStdout();
    }
    // Runs `act` with the atomic writer failing at each stage: the file stays
    // as it was and one line names it.
    void expect_whole_after_failures(void (*act)(LauncherModel*), const char* what) {
        const std::string before = read_file(path_);
        for (const auto stage : {FennrelV4::kAtomicStageWrite, FennrelV4::kAtomicStageRename}) {
            failing_stage() = stage;
            FennrelV4::set_atomic_write_fault(
                [](FennrelV4::AtomicWriteStage at, const char*) { return at == failing_stage() ? ENOSPC : 0; });
            testing::internal::CaptureStderr();
            act(model_.get());
            const std::string err = testing::internal::GetCapturedStderr();
            FennrelV4::set_atomic_write_fault(nullptr);
            EXPECT_EQ(read_file(path_), before) << what << " " << stage;
            EXPECT_EQ(err.rfind("[Bindings] could not write " + path_, 0), 0u) << what << " " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << " " << err;
        }
    }
    static FennrelV4::AtomicWriteStage& failing_stage() {
        static FennrelV4::AtomicWriteStage stage;
        return stage;
    }
    fennrel_test::TempFolder dir_;
    std::unique_ptr<LauncherModel> model_;
    std::string path_;
};

}  // namespace binds_file_test
