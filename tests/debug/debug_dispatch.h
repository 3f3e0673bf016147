// One request line through the debug server's dispatcher, as a connection
// would send it, and the reply it gets.
#pragma once

#include <cstddef>
#include <string>

#include "debug/server/debug_server.h"

namespace fennrel_test {

inline std::string dispatch(const std::string& line) {
    size_t n = 0;
    const char* r = debug_server_dispatch_for_tests(line.c_str(), &n);
    return std::string(r, n);
}

}  // namespace fennrel_test
