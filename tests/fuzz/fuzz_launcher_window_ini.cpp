// launcher-window.ini: whatever the file holds, a size is taken only with
// both keys in 200..16384, and otherwise the defaults stay.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/model/entry.h"

FENNREL_FUZZ_TARGET(launcher_window_ini) {
    static const std::string folder = (fennrel_fuzz::scratch() / "ini").string() + "/";
    // create_directories returns false for a folder that already exists, so || true drops that
    // result; being static, the call runs once per process.
    static const bool made = std::filesystem::create_directories(folder) || true;
    (void)made;
    fennrel_fuzz::write_file(folder + "launcher-window.ini", data, size);
    // Both start values lie inside 200..16384 and differ from the sizes in the seeds, so a false
    // return that still changed either one is caught below.
    int32_t w = 1100, h = 880;
    if (launcher_window_ini_read(folder.c_str(), &w, &h)) {
        if (w < 200 || w > 16384 || h < 200 || h > 16384) std::abort();
    } else if (w != 1100 || h != 880) {
        std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_window_ini) {
    using fennrel_fuzz::bytes_of;
    return {{"good.ini", bytes_of("# Launcher dimensions in logical UI units.\nlogical_width=1300 \r\nlogical_height=900\n")},
            {"letter.ini", bytes_of("logical_width=1500x\nlogical_height=900\n")},
            {"long.ini", bytes_of(std::string(300, 'a') + "logical_width=900\nlogical_height=900\n")}};
}
