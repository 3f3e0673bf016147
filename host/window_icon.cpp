/*
 * Looks for the icon in three places around the AppImage or the executable and keeps the answer,
 * even an empty one, for later calls.
 */
#include "host/window_icon.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::string* cached = nullptr;  // kept until exit
}

void psx_window_icon_forget(void) {
    // References handed out earlier die here, so no caller may hold one across this call.
    delete cached;
    cached = nullptr;
}

const std::string& psx_window_icon_path(const char* argv0) {
    if (cached) return *cached;
    cached = new std::string();
    fs::path base;
    std::error_code ec;
    // AppImage sets this to the image file's own path, while the running executable sits inside a
    // mount, so its folder is preferred over argv0.
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) {
        const fs::path a = fs::absolute(appimage, ec);
        if (!ec) base = a.parent_path();
    } else if (argv0 && *argv0) {
        const fs::path a = fs::absolute(argv0, ec);
        if (!ec) base = a.parent_path();
    }
    // No window system reports a base path in this build.
    if (base.empty()) base = ".";
    for (const fs::path& c : {base / "assets" / "fennrel.png", base / "fennrel.png",
                              base / ".." / "assets" / "fennrel.png"}) {
        if (fs::is_regular_file(c, ec)) {
            *cached = c.string();
            break;
        }
    }
    return *cached;
}
