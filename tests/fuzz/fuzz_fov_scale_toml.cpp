// The [video] fov_scale reader of the projection settings.
#include "config/projection_scale.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "geometry/gte.h"

// Writes the input out as a TOML file, loads the scale from it and aborts unless the result lies
// above 0 and at most 8.
FENNREL_FUZZ_TARGET(fov_scale_toml) {
    const std::filesystem::path path = fennrel_fuzz::scratch() / "fov.toml";
    fennrel_fuzz::write_file(path, data, size);
    const double scale = psx_projection_scale_load_config(path.c_str());
    // The negated form also catches NaN, which fails both comparisons; testing scale <= 0.0 ||
    // scale > 8.0 would let it through. Exactly 8.0, as in the dotted seed, passes.
    if (!(scale > 0.0 && scale <= 8.0)) std::abort();  // whatever the file, a usable scale
    return 0;
}

FENNREL_FUZZ_SEEDS(fov_scale_toml) {
    using fennrel_fuzz::bytes_of;
    return {
        {"float.toml", bytes_of("[game]\nname = \"x\"\n[video]\nfov_scale = 1.25\nwidth = 3\n")},
        {"integer.toml", bytes_of("[video]\nfov_scale = 2\n")},
        {"dotted.toml", bytes_of("video.fov_scale = 8.0\n")},
        {"inline.toml", bytes_of("video = { fov_scale = 0.5, aspect = \"16:9\" }\n")},
    };
}
