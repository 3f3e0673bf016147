/*
 * Fills the shared table of GL function pointers through a lookup the caller supplies. The table
 * is built in a local copy and assigned whole, so a failed load leaves the previous pointers
 * untouched, and clearing sets them all back to null.
 */
#include "render/gl/gl_api.h"

#include <string>

namespace glr {

Api gl;

bool api_load(void* (*lookup)(const char* name), const char** missing) {
    static std::string first_missing;
    Api api;
    bool ok = true;
#define GLR_RESOLVE_REQ(T, N)                                                \
    api.N = reinterpret_cast<PFNGL##T##PROC>(lookup("gl" #N));               \
    if (!api.N && ok) {                                                      \
        ok = false;                                                          \
        first_missing = "gl" #N;                                             \
    }
#define GLR_RESOLVE_OPT(T, N) api.N = reinterpret_cast<PFNGL##T##PROC>(lookup("gl" #N));
    GLR_REQUIRED(GLR_RESOLVE_REQ)
    GLR_OPTIONAL(GLR_RESOLVE_OPT)
#undef GLR_RESOLVE_REQ
#undef GLR_RESOLVE_OPT
    if (!ok) {
        // The string is static, so the pointer handed out stays valid after the return, until a
        // later failing load overwrites it.
        if (missing) *missing = first_missing.c_str();
        return false;
    }
    gl = api;
    return true;
}

void api_clear() { gl = Api{}; }

}  // namespace glr
