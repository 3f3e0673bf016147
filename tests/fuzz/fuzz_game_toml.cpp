// game.toml: every table, beside an executable the header fall-backs read.
#include <exception>
#include <string>

#include "config/exe_writer.h"
#include "config/game_config.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

FENNREL_FUZZ_TARGET(game_toml) {
    // A function-local static runs this lambda once, on the first input, so the folders and the
    // executable are not rebuilt for each one. Code added here must not depend on data or size,
    // since later inputs would still see the first one's result.
    static const std::filesystem::path folder = [] {
        const std::filesystem::path f = fennrel_fuzz::scratch() / "game";
        std::filesystem::create_directories(f / "bin");
        // The seeds name this file as "bin/game.exe", relative to the folder of game.toml. Moving
        // or renaming it here means changing the path in each seed too, or they would no longer
        // point at an executable that exists.
        fennrel_fuzz::write_file(f / "bin" / "game.exe", fennrel_test::make_exe({}));
        return f;
    }();
    // This stays outside the try block, so an exception thrown while preparing the file is not
    // mistaken for a refused configuration.
    fennrel_fuzz::write_file(folder / "game.toml", data, size);
    try {
        // Binding the result to a named object keeps it alive to the end of the try block, so its
        // destructor runs on whatever was loaded.
        const FennrelV4::GameConfig cfg = FennrelV4::load_game_config(folder / "game.toml");
        (void)cfg;
    } catch (const std::exception&) {
    }
    return 0;
}

// Each seed is a whole game.toml, with no leading configuration byte, and is valid TOML, so
// mutations start beyond the syntax and reach the checks on single tables. The cue sheets and the
// seeds files they name are not created by the target.
FENNREL_FUZZ_SEEDS(game_toml) {
    using fennrel_fuzz::bytes_of;
    // Parentheses matter here: they give 64 times the letter a, the length of a SHA-256 in hex
    // digits, while braces would make a two-character string from the character codes 64 and 'a'.
    const std::string hash(64, 'a');
    // The first two seeds are a pair: layout.toml spells out load address, entry point, text size
    // and stack base, and header.toml leaves all four out. set.toml is the one without [game] and
    // [recompiler], naming its executable through rom. In the others, lists that belong together
    // have equal lengths, such as the three queue addresses, capacities and type masks; keep them
    // in step when editing.
    return {
        {"layout.toml", bytes_of("[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nregion = \"us\"\nplayers = 2\n"
                                 "exe = \"bin/game.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                 "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
                                 "[recompiler]\nseeds = \"seeds.toml\"\n")},
        {"header.toml", bytes_of("[game]\nname = \"From the header\"\nexe = \"bin/game.exe\"\n"
                                 "discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 2]\n"
                                 "disc_serials = [\"SLUS-00001\", \"SLUS-00002\"]\ndisc_crc = \"1234abcd\"\n"
                                 "disc_sha1 = \"ABCDEF\"\nrequired_disc_sha256 = [\"" + hash + "\"]\n"
                                 "required_disc_fps = [\"" + hash + "\"]\n[video]\noffer_vulkan = true\n"
                                 "[recompiler]\nseeds = \"seeds.toml\"\n")},
        {"set.toml", bytes_of("[set]\ntitle = \"T\"\n[program]\nrom = 'bin/game.exe'\ndisc = \"one.bin\"\n")},
        {"sites.toml", bytes_of("[game]\nname = \"Sites\"\nexe = \"bin/game.exe\"\n"
                                "[[draw_distance.clamp]]\naddress = \"0x80010100\"\nexpected = \"0x25280000\"\n"
                                "reg = 9\nmax = 4096\n"
                                "[[mod_immediate.sites]]\naddress = \"0x80010104\"\nexpected = \"0x25280000\"\n"
                                "group = 3\nvalues = [1, 2, 0xFFFF]\n[recompiler]\nseeds = \"s\"\n")},
        {"tables.toml",
         bytes_of("[game]\nname = \"Tables\"\nexe = \"bin/game.exe\"\n"
                  "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                  "local_viewport_width_sites = [\"0x80010000\"]\nlocal_viewport_state_addr = \"0x800F0000\"\n"
                  "local_viewport_state_values = [\"1\"]\n"
                  "[recompiler]\nseeds = \"s\"\nhot_funcs = [\"0x80010000\"]\nload_charge_batch = true\n"
                  "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010020\"\nexpected = \"1\"\nreplacement = \"0\"\n"
                  "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
                  "timer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\nevent_horizon_sites = [\"6\"]\n"
                  "[runtime]\ndebug_port = 4000\noverlay_capture_persist_dir = \"c\"\n"
                  "overlay_region_floor = \"0x80010000\"\n[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [17]\n"
                  "[timing]\nguest_cycle_scale = 2\nguest_cycle_scale_gate = {addr = 0x80010000, value = 1}\n"
                  "[video]\nrenderer = \"vulkan\"\ninternal_resolution = \"1080p\"\nsupersample = 1.5\n"
                  "aspect_ratio = \"16:9\"\n[audio]\nbuffer_ms = 100\n[controller]\np1_mode = \"digital\"\n"
                  "direct_shortcut = \"rewind\"\ndirect_shortcut_button = \"l3\"\n")},
        {"widescreen.toml",
         bytes_of("[game]\nname = \"Wide\"\nexe = \"bin/game.exe\"\n[recompiler]\nseeds = \"s\"\n"
                  "[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
                  "gameplay_state_addr = \"0x800F0010\"\ngameplay_state_values = [\"1\"]\n"
                  "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x24080140\"\n"
                  "[widescreen.cull]\nbias_sites = [\"0x80010010\"]\nclip_edge_width = 320\n"
                  "[[widescreen.cull.masked_reject]]\naddress = \"0x80010020\"\nexpected = \"0x14800003\"\n"
                  "reject_mask = \"1\"\n[[widescreen.cull.packed_x]]\naddress = \"0x80010024\"\n"
                  "expected = \"0x012A402B\"\n[[widescreen.cull.keep]]\naddress = \"0x80010028\"\n"
                  "expected = \"0x28420200\"\nresult = 1\n[[widescreen.cull.sxy]]\nkind = \"tri\"\n"
                  "vertex_regs = [2, 3, 4]\nfold_addresses = [\"0x80020000\", \"0x80020004\", \"0x80020008\"]\n"
                  "fold_expected = [\"0x00494024\", \"0x00684024\", \"0x00884024\"]\n"
                  "consumer_address = \"0x8002000C\"\nconsumer_expected = \"0x15000005\"\n"
                  "[[widescreen.cull.scale]]\naddress = \"0x8001002C\"\nexpected = \"0x012A402A\"\n"
                  "operand = \"rs\"\nhalf_extent = 160\n[[widescreen.cull.angle]]\naddress = \"0x80010030\"\n"
                  "expected = \"0x24080100\"\n[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0000\"\n"
                  "object_type_offset = 4\nobject_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
                  "queue_count_addrs = [\"0x800F1000\", \"0x800F1002\", \"0x800F1004\"]\n"
                  "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n"
                  "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80030000\"\nexpected = \"0x28420200\"\n"
                  "[widescreen.bg2d]\nring_cols = 64\n[widescreen.backdrop]\nx_sites = [\"0x80042000\"]\n"
                  "[widescreen.dome]\ncall_sites = [\"0x80043000\"]\n")},
    };
}
