// The mod runtime at the start of a run: committing the selected mods and
// the save-state scope that follows from them. No mod package is selected in
// a run of this build yet, so a commit always succeeds with an empty plan and
// the scope is empty (plain save slots).
#pragma once

#include <string>

namespace FennrelV4 {

// Commits the mod selection for a run on `disc_path`. False, with `error`
// set, when the selection cannot be applied.
bool mod_runtime_commit(const std::string& disc_path, bool for_launch, std::string* error);
// True once a plan was committed for this run.
bool mod_runtime_committed();
// The save-state scope of the committed plan: empty for a run without mods,
// else 64 lower-case hex digits. False, with `error` set, when none can be
// established.
bool mod_runtime_save_state_scope(std::string* scope, std::string* error);

}  // namespace FennrelV4
