// The game configuration's projection scale ([video] fov_scale).
#include "config/projection_scale.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include <toml.hpp>

#include "config/toml_guard.h"

extern "C" {

// Each problem, whether an exception from the parser, a wrong type or a number out of range, ends
// as text in `failure`, which gives one message and 1.0. An absent table or key leaves `failure`
// empty, so the default is returned silently. Standard exceptions are caught here because callers
// come in through a C interface.
double psx_projection_scale_load_config(const char* path) {
    std::string failure;
    double result = 1.0;
    try {
        const toml::value root = FennrelV4::parse_toml_file(path ? path : "");
        if (root.is_table() && root.contains("video")) {
            const toml::value& video = root.at("video");
            (void)video.as_table();  // a "video" that is not a table fails here
            if (video.contains("fov_scale")) {
                const toml::value& v = video.at("fov_scale");
                double d = 0.0;
                // Whole numbers are accepted too, so `fov_scale = 2` works like 2.0.
                if (v.is_integer()) d = static_cast<double>(v.as_integer());
                else if (v.is_floating()) d = v.as_floating();
                else failure = "must be a number";
                if (failure.empty()) {
                    // 8.0 is still accepted, while 0, 8.5 and TOML's inf and nan are refused.
                    if (std::isfinite(d) && d > 0.0 && d <= 8.0) result = d;
                    else failure = "must be > 0 and <= 8";
                }
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "fennrel: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", failure.c_str());
        return 1.0;
    }
    return result;
}

}  // extern "C"
