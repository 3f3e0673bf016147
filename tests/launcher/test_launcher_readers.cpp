// The launcher's readers of the files beside the program (input.ini,
// keybinds.ini for the PlayStation and the generic pad, launcher-window.ini)
// facing a folder, a FIFO, a device or a 2 GiB file in the file's place:
// each ends at once with one line naming the file and why, keeps its
// defaults, and leaves the entry as it was, even when a binding is changed.
#include <gtest/gtest.h>

#include <string>

#include "hostile_files.h"
#include "launcher/bindings/generic_keybinds.h"
#include "launcher/bindings/pad_binds.h"
#include "launcher/bindings/psx_keybinds.h"
#include "launcher/model/entry.h"
#include "platform/sdl/sdl_library.h"
#include "temp_folder.h"

namespace {

struct Reader {
    const char* file;
    // Reads the file (then changes a binding, so the writer runs too) and
    // tells whether the defaults serve.
    bool (*run)(const std::string& folder, const std::string& path);
};

bool pad_binds(const std::string&, const std::string& path) {
    vui_psx_pad_binds_init(path.c_str());
    char label[48];
    vui_psx_pad_binds_label(path.c_str(), nullptr, 6, label, sizeof label);
    vui_psx_pad_binds_set(path.c_str(), nullptr, 6, 1, 1, 0);
    return std::string(label) == "a";
}

bool psx_keybinds(const std::string&, const std::string& path) {
    const int read = vui_psx_binds_init(path.c_str());
    const int cross = vui_psx_binds_get(path.c_str(), 0, 6);
    vui_psx_binds_set(path.c_str(), 0, 6, 14);
    return read == 0 && cross == 27;  // X
}

bool generic_keybinds(const std::string& folder, const std::string&) {
    marlui_keybinds_init((folder + "/fennrel").c_str());
    const bool defaults = marlui_keybinds_get_button(0, 0) != 0;
    marlui_keybinds_set_button(0, 0, 14);
    marlui_keybinds_save();
    return defaults;
}

bool window_ini(const std::string& folder, const std::string&) {
    int32_t w = 0, h = 0;
    const bool got = launcher_window_ini_read((folder + "/").c_str(), &w, &h);
    launcher_window_ini_write((folder + "/").c_str(), 900, 700);
    return !got;
}

const Reader kReaders[] = {
    {"input.ini", pad_binds},
    {"keybinds.ini", psx_keybinds},
    {"keybinds.ini", generic_keybinds},
    {"launcher-window.ini", window_ini},
};

class LauncherReaders : public ::testing::Test {
protected:
    void SetUp() override {
        fennrel::platform::sdl();
        if (!fennrel::platform::sdl_loaded()) GTEST_SKIP() << "the SDL library is missing";
    }
    fennrel_test::TempFolder dir_{"fennrel_launcher_readers_"};
};

TEST_F(LauncherReaders, SpecialFilesAreNamedNeverWaitedOnAndLeftAlone) {
    int index = 0;
    for (const Reader& r : kReaders) {
        for (const auto& c : fennrel_test::kHostileCases) {
            SCOPED_TRACE(std::string(r.file) + " #" + std::to_string(index) + " as " + c.name);
            // A folder of its own per case, so no reader's store remembers
            // the path of an earlier one.
            const std::string folder = (dir_.path() / (std::to_string(index) + c.name)).string();
            ASSERT_TRUE(std::filesystem::create_directory(folder));
            const std::string path = folder + "/" + r.file;
            ASSERT_TRUE(fennrel_test::make_hostile(path, c.kind));
            ::testing::internal::CaptureStderr();
            const bool defaults = r.run(folder, path);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(defaults);
            EXPECT_TRUE(fennrel_test::hostile_unchanged(path, c.kind));
            EXPECT_NE(err.find(path), std::string::npos) << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        }
        ++index;
    }
}

}  // namespace
