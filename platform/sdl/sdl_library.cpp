#include "platform/sdl/sdl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/sdl/lsan_quiet.h"

namespace fennrel::platform {

namespace {

// What an entry answers when the library is missing: 0, false or null.
template <class F>
struct Missing;
template <class R, class... A>
struct Missing<R (*)(A...)> {
    static R SDLCALL call(A...) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

std::string& load_failure() {
    static std::string* text = new std::string();  // outlives exit handlers
    return *text;
}

int SDLCALL missing_init(Uint32) { return -1; }
const char* SDLCALL missing_error() { return load_failure().c_str(); }

bool g_loaded = false;

SdlApi load() {
    SdlApi api{};
    // The soname of SDL 2's runtime package; the development link name
    // covers a build against a library installed elsewhere.
    void* lib = nullptr;
    {
        LsanQuiet quiet;  // what the window-system libraries keep at load
        for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"}) {
            lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (lib) break;
        }
    }
    std::string missing;
    if (lib) {
#define FENNREL_SDL_RESOLVE(name)                                                          \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));                   \
    if (!api.name) missing += missing.empty() ? #name : ", " #name;
        FENNREL_SDL_FUNCTIONS(FENNREL_SDL_RESOLVE)
#undef FENNREL_SDL_RESOLVE
        if (missing.empty()) {
            g_loaded = true;
            return api;
        }
        load_failure() = "the SDL library lacks " + missing;
    } else {
        const char* why = ::dlerror();
        load_failure() = std::string("the SDL library could not be loaded: ") + (why ? why : "not found");
    }
    std::fprintf(stderr, "fennrel: %s\n", load_failure().c_str());
#define FENNREL_SDL_MISSING(name) api.name = &Missing<decltype(&::name)>::call;
    FENNREL_SDL_FUNCTIONS(FENNREL_SDL_MISSING)
#undef FENNREL_SDL_MISSING
    api.SDL_Init = missing_init;
    api.SDL_InitSubSystem = missing_init;
    api.SDL_GetError = missing_error;
    return api;
}

}  // namespace

const SdlApi& sdl() {
    static const SdlApi api = load();
    return api;
}

bool sdl_loaded() { return g_loaded; }

}  // namespace fennrel::platform
