/*
 * Keeps one process-wide flag that a commit sets without reading its arguments; the save-state
 * scope is given as empty, and both calls return true.
 */
#include "mods/mod_session.h"

namespace FennrelV4 {

namespace {
bool g_committed = false;
}

bool mod_runtime_commit(const std::string& /*disc_path*/, bool /*for_launch*/, std::string* error) {
    if (error) error->clear();
    g_committed = true;
    return true;
}

bool mod_runtime_committed() { return g_committed; }

bool mod_runtime_save_state_scope(std::string* scope, std::string* error) {
    if (scope) scope->clear();
    if (error) error->clear();
    return true;
}

}  // namespace FennrelV4
