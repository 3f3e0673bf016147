// The test plugin of the mod disc program check, linked into a test build
// of fennrel beside the built-in plugins: at activation it replaces
// DATA/HELLO.TXT with new text and prepares a resident pack of it, printing
// the pack's status line. Once a CD-ROM read was served from the pack, it
// says so at the next vertical blank.
#include <cstdio>
#include <cstring>

#include "mods/plugin_api/plugin_api.h"
#include "mods/plugin_api/resident_pack.h"
#include "mods/runtime/mod_disc_files.h"

namespace {

const char kText[] = "REPLACED BY A MOD PLUGIN";

void disc_files_activate() {
    uint32_t lba = 0;
    const int replaced = psx_mod_replace_disc_file("DATA/HELLO.TXT", kText, uint32_t(std::strlen(kText)), &lba);
    std::printf("test plugin: replaced=%d lba=%u\n", replaced, lba);
    static const PSXResidentFileRequest files[] = {{"DATA/HELLO.TXT", 0, nullptr}};
    PSXResidentRequest request{};
    request.struct_size = sizeof request;
    request.title = "MODFILE";
    request.format = "check";
    request.files = files;
    request.file_count = 1;
    PSXResidentPack* pack = psx_resident_prepare(&request);
    uint32_t size = 0;
    const uint8_t* bytes = pack ? psx_resident_file(pack, 0, &size, nullptr) : nullptr;
    char status[4096];
    if (!psx_resident_status_json(status, sizeof status)) status[0] = '\0';
    std::printf("test plugin: resident %s\n", status);
    std::printf("test plugin: pack bytes %.*s\n", int(size), bytes ? reinterpret_cast<const char*>(bytes) : "");
    std::fflush(stdout);
}

void disc_files_vblank() {
    static bool told = false;
    if (told) return;
    static char events[65536];
    if (!psx_resident_events_json(events, sizeof events, 0, ~0ull, 64)) return;
    const char* hit = std::strstr(events, "\"op\":\"cd_sector\"");
    if (!hit) return;
    told = true;
    std::printf("test plugin: read served from the pack (%.*s)\n", 40, hit);
    std::fflush(stdout);
}

}  // namespace

__attribute__((constructor(300))) static void register_disc_files_test_plugin() {
    psx_mod_register_activation_plugin("test.disc-files", disc_files_activate);
    psx_mod_register_vblank_plugin("test.disc-files", disc_files_vblank);
}
