// Loading game.toml texts written after a standard [game] table into a
// temporary project, for the table tests.
#pragma once

#include <exception>
#include <string>

#include "config/game_config.h"
#include "temp_tree.h"

namespace fennrel_test {

inline const char* const kGameHeader = R"([game]
name = "Demo"
exe = "bin/game.exe"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
)";

struct LoadedGame {
    bool ok = false;
    std::string error;  // the message, with the file's path replaced by "{}"
    FennrelV4::GameConfig cfg;
    std::filesystem::path root;
};

// Loads `top` + kGameHeader + `body`, with a [recompiler] table added at
// the end unless the body has its own or `with_recompiler` is false. `top`
// holds top-level keys, which must come before the first table.
inline LoadedGame load_game(const std::string& body, bool with_recompiler = true, const std::string& top = "") {
    TempTree tree;
    tree.write("CMakeLists.txt", "");
    std::string text = top + kGameHeader + body;
    if (with_recompiler && body.find("recompiler") == std::string::npos)
        text += "\n[recompiler]\nseeds = \"seeds.toml\"\n";
    const std::filesystem::path path = tree.write("game.toml", text);
    LoadedGame r;
    r.root = tree.root();
    try {
        r.cfg = FennrelV4::load_game_config(path);
        r.ok = true;
    } catch (const std::exception& e) {
        r.error = e.what();
        const std::string p = path.string();
        for (size_t at = r.error.find(p); at != std::string::npos; at = r.error.find(p))
            r.error.replace(at, p.size(), "{}");
    }
    return r;
}

}  // namespace fennrel_test
