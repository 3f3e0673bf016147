// What the option table's readers list beside the player options: the
// command-line options that are commands rather than choices, and the
// developer and diagnostic environment switches (none of them a player's
// choice), grouped for docs/configuration.md.
#pragma once

namespace FennrelV4 {

// One line of the command list: the option as it is shown and its explanation. Both are pointers
// to string literals that live as long as the program, so an entry can be copied freely and
// nothing is released. Entries are filled by position and the two members have the same type, so a
// swapped pair still compiles. A lost comma between the two literals compiles as well: they join
// into one flag text, and help, left without an initialiser, becomes null. The entry holds only
// text, with no handler or value to act on.
struct OptionCommand {
    // The text as it is shown, not a key to compare an argument with. It may hold several
    // spellings divided by a comma and a space, and placeholders for arguments: "--help, -h" is
    // one entry for two spellings, and the online play entry covers eight options. Comparing an
    // argument with the whole string would match "--version" but neither "--help" nor "--netplay".
    // A look-up would have to split at the commas and then cut each piece at its first space, so
    // that "--net-slot N" gives "--net-slot".
    const char* flag;
    // A short phrase without a closing full stop, with the exit status in brackets where the text
    // states one, as in 0 for PASS and 1 for FAIL of the mod audit. The status is only words here,
    // so a change to what a command returns has to be repeated by hand. Long texts are written as
    // several literals, which the language joins with nothing between them; a piece that stops
    // inside a sentence therefore keeps its own trailing space. The 63-byte address limit is
    // stated here and again in the Online play group, so the two texts change together.
    const char* help;
};

// clang-format off
inline constexpr OptionCommand kOptionCommands[] = {
    {"--help, -h", "this text (exit 0)"},
    {"--version", "the build identity (exit 0)"},
    {"--print-options-doc", "print docs/configuration.md from the option table (exit 0)"},
    {"--print-debug-doc", "print the command list of docs/debug-server.md from the debug server's command table (exit 0)"},
    {"--no-game-mode", "handheld game mode off"},
    {"--launcher-disc-check", "check the configured disc, print the verdict and exit"},
    {"--audit-mod-plugins PATH...",
     "audit the mod manifests under the folders and in the package archives (.zip, .psxmod) (exit 0 PASS, 1 FAIL)"},
    {"--regional-probe, --regional-select-only, --regional-exec-probe, --regional-ui-route-probe", "regional package probes"},
    {"--netplay, --netplay-query ID, --net-slot N, --net-input-player N, --net-bind ADDR, --net-peer ADDR, --net-delay N, --net-session-id N",
     "online play: the match configuration over its PSX_NET* switches (ADDR is host:port of at most 63 bytes, "
     "a longer one named and ignored; this build has no netplay library: a configured match is checked, then refused at its start)"},
};

// A heading, its explanation and the environment switches filed under it. All three members have
// one type and are filled by position, so the compiler does not notice a wrong order. The comma
// between help and names matters most, as both often span several literals: without it they all
// join into help, and names is left null for whoever splits the list. Being in a group does not
// change how a switch is read: option_environment_values walks kOptionRows and not this table, so
// a name added here is neither checked nor refused there unless a row carries it too.
struct DeveloperSwitchGroup {
    // The group's heading, in plain words without the backticks that help uses. Entries have no
    // number or other identifier, and nothing checks that two titles differ. A search for a group
    // needs the full title: three of them begin with "Debug-server", so a search by that prefix
    // would stop at the traces group and miss the profile and picture groups behind it.
    const char* title;
    // Prose with code spans in backticks. It explains some of the group's switches and may cover
    // the rest with words such as "the others", and it may also mention switches filed elsewhere:
    // PSX_PARITY_TRACE is explained with the debug server's profile but listed under "Runs and
    // reports", and PSX_NETPLAY_TIMING is described as used with PSX_FPS_TELEMETRY=1 from that
    // same group. The set of switches therefore cannot be gathered by scanning this text. It must
    // be printed as data and not as a printf format, because the "Launcher tests" text holds a
    // literal %s.
    const char* help;
    // The group's full list, including the switches that help passes over. A name consists of
    // capitals, digits and underscores, and the list has no space at either end, so splitting at
    // single spaces is enough: the "Frame generation" list has three spaces and gives four names.
    // Adjacent literals join without a gap, so each piece but the last ends in a space; without it
    // PSX_FRAME_REPORT_MS and PSX_GAME_FILTER_OFFLINE_PROBE would fuse into one unknown name.
    // Prefixes vary (PSX_, FENNREL_, KTL_, MARL_), so a filter on PSX_ alone would lose entries,
    // and the names are not sorted in every group.
    const char* names;  // separated by spaces
};

// The order of the groups carries meaning: the retiming text calls PSX_INPUT_UPDATE_CLOCK listed
// above, which holds because "Debug route and held start", with that name in its list, comes
// earlier. A switch that several texts mention, such as PSX_PARITY_TRACE, stands in one group's
// list, so a printed list shows it once. There is no end marker; the length comes from the
// initialisers. Limits and defaults are words to keep in step by hand: PSX_RENDER_PASS_WATCHDOG
// only lowers its limit, so its range ends at 7999999, one below the stated default of 8000000,
// and a new default changes both numbers.
inline constexpr DeveloperSwitchGroup kDeveloperSwitchGroups[] = {
    {"Runs and reports",
     "`PSX_EXIT_AFTER_MS=N` ends any run with status 0 after N ms; `PSX_FRAME_REPORT_MS=N` prints a `fennrel: frames=...` "
     "line every N ms (with Smooth motion on, also a `fennrel: frame_gen {...}` line of frame generation's counters) (`emu_busy`: the emulation thread's share of the interval less its pacer waits and its waits "
     "for the render thread; `render_busy`: the render thread's busy share while it runs, else 0); `PSX_FPS_TELEMETRY=1` shows the frame rate in the window title and as \"[FPS]\" lines; "
     "`PSX_RUNTIME_PERF_DIAG=1` counts the OpenGL renderer's uploads; `PSX_PRESENT_TIMING=1` keeps a histogram of the "
     "milliseconds between swaps; `PSX_GL_INTERP_DIAG=1` prints the capture and present rates of frame blending every "
     "5 seconds; `PSX_OSD_TRACE=1` repeats on-screen messages on standard output; "
     "`PSX_SCREENSHOT_DIR` moves screenshots; the others are probes and traces of start-up and devices",
     "FENNREL_DIAGNOSTIC PSX_DEVTRACE PSX_EXIT_AFTER_MS PSX_EXIT_HALT PSX_FPS_TELEMETRY PSX_FRAME_REPORT_MS "
     "PSX_GAME_FILTER_OFFLINE_PROBE PSX_GL_INTERP_DIAG PSX_KV_INTRO_PROBE PSX_LAUNCHER_BOOT_TIMING PSX_OSD_TRACE PSX_PARITY_TRACE "
     "PSX_POST_LOAD_PROBE PSX_PRESENT_TIMING PSX_RUMBLE_TRACE PSX_RUNTIME_PERF_DIAG PSX_SCREENSHOT_DIR PSX_SHARD_RESULT "
     "PSX_START_BISECT PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT PSX_START_CONSUMER PSX_TIER_WITNESS_ID"},
    {"Frame generation",
     "`PSX_FRAME_GEN_FORCE=1` (any value whose first character is 1) makes \"Smooth motion\" generate in-between "
     "frames whenever the display has room for them: without the back-off after late or backed-up frames, the cost "
     "estimate and the per-frame ceiling, and also when the camera fit failed; `PSX_FG_MAX_UNPLACED=F` is the share of "
     "the picture (default 0.02) that large unplaced 2D triangles may cover before the reprojection method skips a frame; "
     "`PSX_RP_DEBUG=1` paints the reprojection method's warped pixels with their source positions and "
     "`PSX_RP_DEBUG=2` its class map (black: moved with the camera, red: taken as far away, yellow: cannot "
     "be warped, magenta: moving HUD, pink: screen-fixed); `PSX_RP_NOPREV=1` keeps the frame's own pixels under moving HUD elements instead of "
     "the older frame's (both read when its programs are built)",
     "PSX_FG_MAX_UNPLACED PSX_FRAME_GEN_FORCE PSX_RP_DEBUG PSX_RP_NOPREV"},
    {"Debug-server traces",
     "armed from the first instruction when the debug server starts (see docs/debug-server.md)",
     "PSX_CYC_WATCH PSX_CYC_WATCH_N PSX_DEBUG_INITIAL_PAD_TYPE PSX_FNTRACE_ALL PSX_FNTRACE_ARM PSX_FN_FILTER PSX_PC_PROBE "
     "PSX_READ_WATCH PSX_RECORD_FRAME PSX_WTRACE_ALL PSX_WTRACE_BOOT_RANGES"},
    {"Debug-server profile and parity trace",
     "`PSX_GCP_PERIOD=N` samples the guest cycle profile every N guest cycles from the debug server's first "
     "`gcp_ring` request on (C number syntax, 0x for hexadecimal; default 4096, 0 off); `PSX_PARITY_TRACE=1` arms the parity trace at "
     "start (`parity_dump`) with the thread filter `PSX_PARITY_TCB`, the trigger target `PSX_PARITY_TRIGGER` and up "
     "to six watched words `PSX_PARITY_WATCH` (comma-separated addresses)",
     "PSX_GCP_PERIOD PSX_PARITY_TCB PSX_PARITY_TRIGGER PSX_PARITY_WATCH"},
    {"Debug-server pictures and frame trace",
     "while the debug server runs it keeps the VRAM of the last 64 frames (`PSX_DISPLAY_RING=0` keeps none) and "
     "thumbnails of the last 600 presented pictures (`PSX_PRESENT_IMAGE_RING=0` keeps none); `PSX_FRAME_TRACE=1` "
     "keeps one timing record per presented frame, `PSX_FRAME_TRACE_CAP=N` of them (64 to 4096, a power of two; "
     "default 2048) (docs/debug-server.md)",
     "PSX_DISPLAY_RING PSX_FRAME_TRACE PSX_FRAME_TRACE_CAP PSX_PRESENT_IMAGE_RING"},
    {"Online play",
     "the match configuration a launcher or script hands over: `PSX_NETPLAY=1` configures a match (the `--net-*` "
     "options win over these); `PSX_NET_BIND` and `PSX_NET_PEER` are host:port of at most 63 bytes, a longer one "
     "named and ignored; `PSX_NET_ADMIT_STALL_MS=N` (2000 to 600000, default 20000) ends a match whose "
     "frames stop being admitted; `PSX_NET_TEST_INPUT_SEED=N` (with `PSX_NET_TEST_INPUT_FROM` and "
     "`PSX_NET_TEST_INPUT_HOLD`) scripts this player's pad for tests; `PSX_NETPLAY_NO_OVERLAY_PIN=1` leaves "
     "native overlays unpinned during a match; `PSX_NETPLAY_TIMING=1` (with `PSX_FPS_TELEMETRY=1`) adds the "
     "match's timing to the \"[FPS]\" line: the milliseconds per online frame of work between admissions "
     "(`guest`) and of waiting for them (`admit`), the replayed share, the 95th percentile and the largest gap "
     "between presents, and the online frames counted (`n`)",
     "PSX_NETPLAY PSX_NETPLAY_NO_OVERLAY_PIN PSX_NETPLAY_TIMING PSX_NET_ADMIT_STALL_MS PSX_NET_BIND PSX_NET_DELAY PSX_NET_FORCE_TURN "
     "PSX_NET_GUEST_MEMCARD PSX_NET_HOST_SPECTATES PSX_NET_INPUT_PLAYER PSX_NET_MODE PSX_NET_PEER PSX_NET_PREDICTION "
     "PSX_NET_SESSION_ID PSX_NET_SLOT PSX_NET_SLOTS PSX_NET_TEST_INPUT_FROM PSX_NET_TEST_INPUT_HOLD "
     "PSX_NET_TEST_INPUT_SEED PSX_NET_TRANSPORT"},
    {"Debug route and held start",
     "`PSX_DEBUG_INPUT_ROUTE_FILE` preloads an input route file (PSXRTI1, PSXRTI2 or PSXRTI3, one pad or two) that "
     "drives the pads through the debug path, where the debug server can reposition it (`input_route_seek`); "
     "`PSX_DEBUG_HOLD_START=1` with `--debug-port` holds the guest before its first frame until the debug server's "
     "\"start\" request, so that requests such as `input_route_preload` come first (docs/debug-server.md); "
     "`PSX_INPUT_UPDATE_CLOCK` (input retiming by accepted updates) refuses a debug route",
     "PSX_DEBUG_HOLD_START PSX_DEBUG_INPUT_ROUTE_FILE PSX_INPUT_UPDATE_CLOCK"},
    {"Host input",
     "`PSX_DEV_INPUT=1` takes input from any gamepad; the input-route switches record and replay routed input and "
     "choose its device models",
     "PSX_DEV_INPUT PSX_INPUT_ROUTE_AXIS_MODEL PSX_INPUT_ROUTE_CAPTURE_DIR PSX_INPUT_ROUTE_CAPTURE_EVERY "
     "PSX_INPUT_ROUTE_CARD1_SHA256 PSX_INPUT_ROUTE_CARD_MODEL PSX_INPUT_ROUTE_CPU_STATE "
     "PSX_INPUT_ROUTE_DMA_MODEL PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS PSX_INPUT_ROUTE_FIELD_MODEL PSX_INPUT_ROUTE_FILE "
     "PSX_INPUT_ROUTE_FULL_AUDIT "
     "PSX_INPUT_ROUTE_MODE_MODEL PSX_INPUT_ROUTE_NEUTRAL_TAIL PSX_INPUT_ROUTE_PAD_ACK_MODEL "
     "PSX_INPUT_ROUTE_PAD_COMMAND_MODEL PSX_INPUT_ROUTE_PORT2 PSX_INPUT_ROUTE_RECORD PSX_INPUT_ROUTE_TRACE PSX_INPUT_ROUTE_VIDEO_STATE "
     "PSX_INPUT_ROUTE_WATCH_U16 PSX_SIO_PAD_SYNC_RX PSX_SOURCE_TERMINAL_RETURN"},
    {"Input-route retiming and instruction tables",
     "on a route admitted with `PSX_INPUT_ROUTE_FILE` and `PSX_INPUT_ROUTE_CAPTURE_DIR` (docs/running.md): "
     "`PSX_INPUT_UPDATE_CLOCK` (twelve numbers, listed above) hands a digital route's words to the game as it accepts input updates, with the contexts, mask, "
     "predictor, refresh-guard and decisions switches beside it; a refused setting ends the run with status 2, a "
     "failed clock with status 4; `PSX_INPUT_HISTOGRAM_RANGE=first,last` (at most 8 frames) and "
     "`PSX_INPUT_HISTOGRAM_SITES` leave per-frame tables of the instructions fetched",
     "PSX_INPUT_HISTOGRAM_RANGE PSX_INPUT_HISTOGRAM_SITES PSX_INPUT_UPDATE_CONTEXTS "
     "PSX_INPUT_UPDATE_DECISIONS PSX_INPUT_UPDATE_PREDICTOR PSX_INPUT_UPDATE_PROTECTED_RAW_MASK "
     "PSX_INPUT_UPDATE_REFRESH_GUARD"},
    {"Reference-timing probes and TAS saves",
     "at each frame return of the reference GPU timing, with `PSX_INPUT_ROUTE_CAPTURE_DIR`: "
     "`PSX_SOURCE_CPU_RETURN_PROBE=1` writes the CPU, DMA and raster tables of returns 1 to "
     "`PSX_SOURCE_CPU_MAX_FRAMES` (default 20000, at most 1000000, 4000000 with "
     "`PSX_SOURCE_OBSERVER_CAPACITY_V1=1`); `PSX_SOURCE_RAM_PAGE_PROBE=1` hashes the RAM pages up to "
     "`PSX_SOURCE_RAM_MAX_FRAMES` and dumps the returns listed in `PSX_SOURCE_RAM_SNAPSHOT_FRAMES`; "
     "`PSX_SOURCE_CPU_BOUNDARY_WINDOW=first,last` (at most 1000000 cycles) writes a row per CPU boundary; "
     "`PSX_SOURCE_DEVICE_HISTORY_PROBE=1` writes the DMA and CD-ROM traces and the SPU's state (dma-history.tsv, "
     "cd-history.tsv, spu-boundary.tsv) at each return and every 4096 cycles; `PSX_E_SURVEY=1` prints what the "
     "GPU FIFO, the DMA model, the interrupt slot and the serial port held at the returns when the run ends; "
     "`PSX_TAS_SAVE_STATE_AT` (returns, comma-separated) saves the machine with its cards and a manifest to "
     "`PSX_TAS_SAVE_STATE_PATH` or tas-state-NNNNNN.pst in the capture folder; `PSX_TAS_PERTURB_RESTORE=name` "
     "changes one field of the reference models by one unit after every state load (a negative control: "
     "raster_cycle, raster_fraction, raster_rises, timer2_counter, service_cycle, service_frame_returns, "
     "service_budget, service_budget_debt, irq_cooldown or a DMA row.field such as otc.credit). A bad setting or a "
     "file that cannot be made new ends the run with one line and status 2 (docs/running.md)",
     "PSX_E_SURVEY PSX_SOURCE_CPU_BOUNDARY_WINDOW PSX_SOURCE_CPU_MAX_FRAMES PSX_SOURCE_CPU_RETURN_PROBE "
     "PSX_SOURCE_DEVICE_HISTORY_PROBE "
     "PSX_SOURCE_OBSERVER_CAPACITY_V1 PSX_SOURCE_RAM_MAX_FRAMES PSX_SOURCE_RAM_PAGE_PROBE "
     "PSX_SOURCE_RAM_SNAPSHOT_FRAMES PSX_TAS_PERTURB_RESTORE PSX_TAS_SAVE_STATE_AT PSX_TAS_SAVE_STATE_PATH"},
    {"Tool-assisted runs",
     "`PSX_TAS_RESUME_DISC_RELOCATION` names the disc relocation file of a resumed run made on another computer "
     "(docs/file-formats.md); it is taken only with `PSX_TAS_RESUME_STATE` set and "
     "`PSX_TAS_RESUME_COMPATIBLE_BUILD=1`, and a refused file ends the run with status 2. The debug request "
     "`tas_identity` answers the configuration digest a state records (docs/debug-server.md) and whether a recorded "
     "one is accepted: besides the current form, the older one (files by path; the clock tape by "
     "`PSX_TAS_RESUME_LEGACY_CLOCK_PATH` when `PSX_TAS_RESUME_LEGACY_CLOCK_SHA256` is the tape's digest) and, with "
     "`PSX_TAS_RESUME_SPU_KEYOFF_FROM=unversioned` and `PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9`, both without the "
     "key-off model (the digest is the only reader of these four)",
     "PSX_SPU_KEYOFF_MODEL PSX_TAS_RESUME_COMPATIBLE_BUILD PSX_TAS_RESUME_DISC_RELOCATION PSX_TAS_RESUME_LEGACY_CLOCK_PATH "
     "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256 PSX_TAS_RESUME_SPU_KEYOFF_FROM PSX_TAS_RESUME_STATE"},
    {"Save states, rewind and replays",
     "headless recording and playback of replays (docs/file-formats.md), rewind's ring, and the rollback self-check "
     "(`PSX_RB_SELFCHECK=1`)",
     "PSX_RB_CD_BISECT PSX_RB_SELFCHECK PSX_RB_SELFCHECK_FAULT PSX_RB_SELFCHECK_INTERVAL PSX_RB_SELFCHECK_MASH "
     "PSX_RB_SELFCHECK_MASH_RATE PSX_RB_SELFCHECK_MASH_SEED PSX_RB_SELFCHECK_PRIME PSX_RB_SELFCHECK_SPAN "
     "PSX_RB_SPU_DIG_REGS_ONLY PSX_REPLAY_DIGEST_PARTS PSX_REPLAY_EXIT_AT_END PSX_REPLAY_FRAME_TIMES "
     "PSX_REPLAY_NO_DIGESTS PSX_REPLAY_NO_OVERLAY_PIN PSX_REPLAY_RECORD_AT PSX_REPLAY_RECORD_BOOT PSX_REPLAY_RECORD_FILE "
     "PSX_REPLAY_RECORD_FRAMES PSX_REPLAY_TEST_INPUT_SEED PSX_REWIND_FMV_INTERVAL"},
    {"Picture and presentation internals",
     "`PSX_GL_MAX_DIM`, `PSX_GL_VRAM_BUDGET_MB` and `PSX_GL_HIRES_WINDOW` bound the OpenGL renderer's textures; "
     "`FENNREL_AUDIO_LEGACY=1` queues sound into the device; `PSX_DYNRES=1` turns automatic resolution on, "
     "`PSX_DYNRES_FORCE=N` holds it at scale N, `PSX_DYNRES_TRACE=FILE` writes its decisions to a CSV file and "
     "`PSX_DYNRES_TIMING=1` times each scale step (waiting for the GPU); the others tune presentation, precise "
     "geometry and automatic resolution",
     "FENNREL_AUDIO_LEGACY PSX_DYNRES PSX_DYNRES_FORCE PSX_DYNRES_TIMING PSX_DYNRES_TRACE PSX_EXCLUSIVE_REFRESH_HZ PSX_GL_FORCE_CPU_PRESENT PSX_GL_HIRES_WINDOW PSX_GL_MAX_DIM "
     "PSX_GL_VRAM_BUDGET_MB PSX_HD_GL_CACHE_MIB PSX_HOST_REFRESH_HZ PSX_HOST_REFRESH_MAX_HZ PSX_NET_VRAM_DIRTY_VERIFY "
     "PSX_PGXP_CPU_MODE PSX_PGXP_CULLING PSX_PGXP_DEPTH_NEAR PSX_PGXP_DEPTH_TOL PSX_PGXP_SEAM_PX PSX_PGXP_TRI_LOG "
     "PSX_PRESENT_THREAD_SLOTS PSX_RENDER_THREAD_FRAMES PSX_SMOOTH_60FPS PSX_TRUST_DRIVER_VSYNC PSX_WS_FORCE_2D"},
    {"Render passes",
     "passes that mod plugins run (docs/limitations.md names what they cover): `PSX_RENDER_PASS_VERIFY=1` hashes the "
     "machine and the pass rectangle before and after every pass and reports a mismatch; `PSX_RENDER_PASS_WATCHDOG=N` "
     "lowers the guest-cycle limit of a pass (1000 to 7999999, default 8000000); `PSX_RENDER_PASS_REFUSE=1` has the "
     "renderer refuse every pass; `PSX_RENDER_PASS_BUDGET=N` is the percentage (5 to 100, default 80) of the time "
     "the emulator would wait that plain passes may use; `PSX_STEREO_BASELINE=0` takes a fresh checkpoint for each "
     "eye; the `PSX_STEREO_SHED` switches tune the skipping of stereo pairs that cost more than the frame allows",
     "PSX_RENDER_PASS_BUDGET PSX_RENDER_PASS_REFUSE PSX_RENDER_PASS_VERIFY PSX_RENDER_PASS_WATCHDOG PSX_STEREO_BASELINE PSX_STEREO_SHED "
     "PSX_STEREO_SHED_BUDGET_MS PSX_STEREO_SHED_HYSTERESIS PSX_STEREO_SHED_MAX_STREAK PSX_STEREO_SHED_PROBE_MS"},
    {"BIOS and kernel",
     "`PSX_BIOS_MODULE_AFTER=N` sets after how many kernel entries a product loads its boot ROM module (0 at once; by default after 1000, or at the first entry after 5,000,000 interpreted instructions)",
     "PSX_BIOS_MODULE_AFTER PSX_BIOS_MODULE_PUBLISHED PSX_KERNEL_BLESS PSX_KERNEL_BLESS_PARANOID "
     "PSX_KERNEL_BLESS_SOURCE_DIAG PSX_KERNEL_PATCH_RANGES"},
    {"Native code, overlays and the setup host",
     "`PSX_OVERLAY_DIFF=1` checks native overlay code against the interpreter; `FENNREL_XDELTA3` names the xdelta3 "
     "program; `FENNREL_PROJECT_ROOT` the project folder of the setup host; the others steer the overlay cache, "
     "capture and background compile",
     "FENNREL_BUILD_DIR FENNREL_FORCE_SETUP FENNREL_NO_FORWARD FENNREL_PROJECT_ROOT FENNREL_TOOLCHAIN_DIR FENNREL_XDELTA3 "
     "PSX_OVERLAY PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN PSX_OVERLAY_ARCH_ABI PSX_OVERLAY_AUTOCOMPILE_CMD "
     "PSX_OVERLAY_AUTOCOMPILE_CWD PSX_OVERLAY_AUTOCOMPILE_OFF PSX_OVERLAY_BACKEND PSX_OVERLAY_CACHE_DIR "
     "PSX_OVERLAY_CACHE_INVENTORY PSX_OVERLAY_CAPTURES PSX_OVERLAY_CAPTURE_ROOT PSX_OVERLAY_CODEGEN_HASH "
     "PSX_OVERLAY_DIFF PSX_OVERLAY_DIFF_ADDR PSX_OVERLAY_FLAVOR PSX_OVERLAY_FP_LOG PSX_OVERLAY_IRQ_BUDGET "
     "PSX_OVERLAY_IRQ_DEFER_CDROM PSX_OVERLAY_IRQ_NO_CDROM PSX_OVERLAY_IRQ_POST_PUMP PSX_OVERLAY_IRQ_RATELIMIT "
     "PSX_OVERLAY_IRQ_SUPPRESS PSX_OVERLAY_LIVE_AUTOCOMPILE PSX_OVERLAY_MODTEXT_LOAD_LIMIT PSX_OVERLAY_NATIVE_OFF "
     "PSX_OVERLAY_REGION_FLOOR PSX_OVERLAY_UNIT_DEFER PSX_OVERLAY_UNIT_IRQ_DEFER"},
    {"Launcher tests",
     "drive and measure the launcher without a person (docs/launcher.md); `PSX_NO_MESSAGE_BOXES` keeps fatal messages on standard error only; "
     "`KTL_COVER_URL` replaces the build's cover-art address template (an https address with one %s for the serial, ending .jpg)",
     "KTL_BOOT_TIMING KTL_COVER_URL KTL_FORCE_SCALE KTL_FORCE_USABLE_BOUNDS KTL_NAV_ALWAYS KTL_SCRIPT KTL_SCRIPT_TRACE KTL_SMOKE_FRAMES "
     "KTL_TEST_HIDDEN MARL_APPIMAGE_PATH MARL_DISC_HINT MARL_LAUNCHER_PREGAME MARL_LAUNCHER_SCRIPT MARL_NETPLAY_LAUNCH "
     "PSX_NO_MESSAGE_BOXES "
     "MARL_UI_PICKER_SELFTEST"},
    {"Content replacement",
     "`FENNREL_HD_TEXTURE_ROOT` names the Hashes.ini-layout texture pack that a caller of the pack library opens "
     "without naming one (the program's own road is `--texture-pack`); `PSX_XLATE_LE=1` writes translated argument "
     "strings low byte first, `PSX_XLATE_ALLOW_NUL=1` translates strings holding control bytes, `PSX_XLATE_CAPTURE=1` "
     "records Japanese-looking strings for the debug command \"xlate\" (`0` stops it); `PSX_FMV_HD_DIR` names the HD "
     "movie folder in place of `fmv_hd` beside the program (`0` turns HD movie frames off), `PSX_FMV_HD_LEGACY=1` "
     "also loads movie indexes of the older version without sector stamps",
     "FENNREL_HD_TEXTURE_ROOT PSX_XLATE_LE PSX_XLATE_ALLOW_NUL PSX_XLATE_CAPTURE PSX_FMV_HD_DIR PSX_FMV_HD_LEGACY"},
    {"Mod runtime",
     "`PSX_RESIDENT_CACHE` moves the cache of resident disc packs (\"PSXRES01\" files, docs/file-formats.md) to that "
     "folder; without it they go under `$XDG_CACHE_HOME/<title>/seamless`, else `~/.cache/<title>/seamless`",
     "PSX_RESIDENT_CACHE"},
    {"CD-ROM behaviour models",
     "for comparing runs with a recorded drive; read once when the drive starts, a value the drive does not know "
     "ends the run with status 2 (docs/running.md): `PSX_CD_FIRMWARE_MODEL`, `PSX_CD_XA_EOF_MODEL`, "
     "`PSX_CD_COLD_STATUS_MODEL`, `PSX_CD_TOC_SEEK_MODEL`, `PSX_CD_EXPLICIT_SEEK_MODEL` (`default` or "
     "`octoshock-2.2.2`), `PSX_CD_READ_START_MODEL=octoshock-2.2.2-pipeline`, `PSX_CD_SOURCE_CLOCK_TAPE` (a "
     "\"PSX-CD-RNG1\" tape, docs/file-formats.md; needs both seek models and the pipeline) and "
     "`PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION` (a longer tape continuing it), `PSX_CD_DRIVE_MODEL`, "
     "`PSX_CD_INIT_DRAW_ORDER` (`jitter-first` or `floor-first`), `PSX_CD_CDDA_MODEL=octoshock-2.3`, "
     "`PSX_CD_DMA_MODEL=octoshock-2.2.2`, `PSX_CD_TRAY_MODEL`",
     "PSX_CD_CDDA_MODEL PSX_CD_COLD_STATUS_MODEL PSX_CD_DMA_MODEL PSX_CD_DRIVE_MODEL PSX_CD_EXPLICIT_SEEK_MODEL "
     "PSX_CD_FIRMWARE_MODEL PSX_CD_INIT_DRAW_ORDER PSX_CD_READ_START_MODEL PSX_CD_SOURCE_CLOCK_TAPE "
     "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION PSX_CD_TOC_SEEK_MODEL PSX_CD_TRAY_MODEL PSX_CD_XA_EOF_MODEL"},
    {"Interpreter, timing and device models",
     "`PSX_POLL_SKIP=0` and `PSX_STORE_SKIP=0` turn off the poll skips (the interpreter's and native code's) and "
     "the store skip; the others choose "
     "device timing models, slices and probes for comparing the system with itself",
     "PSX_CD_DMA_TRACE PSX_CRITICAL_SECTION_MODEL PSX_DEFER_SWITCH "
     "PSX_DIRTY_ENTRY_POLL PSX_EVENT_STEP_CONSERVATIVE PSX_EXC_CLEAR_RESUME_LATCH PSX_FAIL_FAST_UNKNOWN_DISPATCH "
     "PSX_FIBER_STACK_KB PSX_FORCE_INTERP PSX_GCS_BATCH PSX_GPU_DMA_MODEL PSX_GPU_STATUS_MODEL PSX_ICACHE "
     "PSX_IDLE_SKIP_EXT PSX_LOAD_DELAY PSX_MDEC_SOURCE_MODEL PSX_MMIO_WAIT PSX_NATIVE_BLOCK PSX_POLLHACK_VBLANK PSX_POLL_PROOF PSX_POLL_SKIP "
     "PSX_PRECISE_ALWAYS PSX_PRECISE_MARGIN PSX_PRECISE_SLICE PSX_RECURSION_LIMIT PSX_SAME_THREAD_RESTORE "
     "PSX_SHELLWIN_INTERP PSX_SLICE_BOUND PSX_SLICE_GPU_DEADLINE PSX_SLICE_IRQ_HANDOFF PSX_SLICE_SLOT_TAKE "
     "PSX_SPU_SAMPLE_EVENTS PSX_STORE_SKIP PSX_SYSCALL_MODEL PSX_TIMER1_MODEL PSX_TIMER2_MODEL "
     "PSX_VARN_CARD_EVCB_PROTECT PSX_XPROBE_FRAME_TRIP PSX_XPROBE_STK_KB PSX_XPROBE_WARMUP PSX_XPROBE_WATCH"},
};
// clang-format on

}  // namespace FennrelV4
