// Writing settings.toml: hand-formatted TOML a person may edit, holding only
// the settings the record has set, with paths stored relative to the
// settings folder where that is possible.
#pragma once

#include <filesystem>
#include <string>

#include "config/settings/user_settings.h"

namespace FennrelV4 {

// The text save_user_settings writes for `record` beside `settings_path`.
std::string format_user_settings(const std::filesystem::path& settings_path, const UserSettings& record);

// Replaces settings.toml with the record's text (temporary file and rename,
// so a failed save leaves the old file whole). True when the new file is in
// place; `error` says why not.
bool save_user_settings(const std::filesystem::path& settings_path, const UserSettings& record,
                        std::string* error = nullptr);

// The folder that memory-card paths may climb into ("../saves/...").
void set_user_settings_install_root(const std::filesystem::path& root);

// `p` relative to `folder` when it lies inside it, or inside `root` when
// `root` is the folder's parent; otherwise `p` unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& p, const std::filesystem::path& folder,
                                         const std::filesystem::path& root);

}  // namespace FennrelV4
