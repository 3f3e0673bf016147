// The launcher's mod provider table: the launcher commits the player's mod
// choice through it before a game starts (on its own thread when it runs
// the commit as a job). Slots this build does not fill stay empty.
#include <cstring>
#include <string>

#include "host/launch_timing.h"
#include "launcher/launcher_c_api.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

// The error slot hands out a pointer into this text: it stays valid until
// the next change or commit.
std::string& provider_last_error() { return runtime_mods().last_error; }

int provider_commit(void*, const char* disc_path) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_commit, "", "");
    std::string error;
    if (!mod_runtime_prepare_for_launcher(disc_path ? disc_path : "", &error, {})) {
        provider_last_error() = error;
        return 0;
    }
    provider_last_error().clear();
    scope.set_ok();
    return 1;
}

const char* provider_error(void*) { return provider_last_error().c_str(); }

MarlLauncherCModProvider make_table() {
    MarlLauncherCModProvider t;
    std::memset(&t, 0, sizeof t);
    t.slots_1_to_12[11] = reinterpret_cast<MarlLauncherCSlot>(&provider_commit);  // slot 12: commit
    t.error = provider_error;                                                     // slot 13
    return t;
}

}  // namespace

}  // namespace FennrelV4

// A game without a mods folder has no mod runtime, and the launcher shows no
// mods page for it.
extern "C" const MarlLauncherCModProvider* mod_runtime_launcher_provider(void) {
    static const MarlLauncherCModProvider table = FennrelV4::make_table();
    return FennrelV4::runtime_mods().initialized ? &table : nullptr;
}
