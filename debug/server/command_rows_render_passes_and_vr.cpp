// The debug server's commands, from "Render passes and VR" on: each with its handler and what a
// tool needs to call it (its fields, its reply keys, one request and its reply).
#include "debug/server/command_table.h"

#include "debug/server/commands.h"
#include "debug/server/commands_guest.h"
#include "debug/server/guest_diag.h"
#include "debug/server/picture_commands.h"
#include "debug/server/phase_sampler.h"
#include "debug/server/trace_rings.h"
#include "debug/server/trace_watch.h"

namespace {
// Binds command names to their handlers and carries the text the manual prints for them, as
// constant rows with no logic of their own. A lookup by name returns a row, whose handler takes
// the request's id and its raw line; the manual printer walks the same rows for fields, reply keys
// and examples. Rows are filled by position, so the order of the members in DebugCommand must be
// kept. An empty `{}` for the fields leaves the first name null, which ends the list at once and
// prints as "No fields." The raw strings let JSON quotes stand unescaped.
const DebugCommand kRenderPassesAndVrCommands[] = {
    {"render_pass_stats", dbg_cmd_render_pass_stats,
     "",
     {},
     "id ok plans planned wanted refused passes aborted discarded watchdog vram_leaks nesting_repairs device_reads last_device_read last_device_read_width verify_checks verify_mismatch dropped last_pass_ms avg_pass_ms avg_begin_ms avg_guest_ms avg_end_ms avg_restore_ms guest_cycles_last disabled promotions pass_presents blended_presents expired late_presents unmatched_flips early_presents cost_us cost_rewarms frame_images journaled image_textures image_bytes status backups_reused pass_attempts argument_refused status_refused begin_refused checkpoint_refused spans span_failures local_views local_attempts local_status admission last_failure last_abort_detail span_fail",
     R"~({"cmd":"render_pass_stats"})~",
     R"~({"id":0,"ok":true,"plans":0,"planned":0,"wanted":0,"refused":0,"passes":0,"aborted":0,"discarded":0,"watchdog":0,"vram_leaks":0,"nesting_repairs":0,"device_reads":0,"last_device_read":"0x00000000","last_device_read_width":0,"verify_chec ...)~"},
    {"render_pass_dump", dbg_cmd_render_pass_dump,
     R"~(`"path"`: a folder inside `debug-out/` that gets the pictures of the next `"count"` promoted generations as PNGs; a count of 0 disarms)~",
     {{"path", kArgText, true, "", ""}, {"count", kArgInt, false, "1", ""}},
     "id ok count",
     R"~({"cmd":"render_pass_dump","path":"x"})~",
     R"~({"id":0,"ok":true,"count":1})~"},
    {"stereo_dump", dbg_cmd_stereo_dump,
     R"~(`"path"`: a folder inside `debug-out/` that gets the next `"count"` (1..100) published stereo pairs, one PNG per eye, `p<pair>_e<eye>.png`)~",
     {{"path", kArgText, true, "", ""}, {"count", kArgInt, false, "1", "1..100"}},
     "id ok count",
     R"~({"cmd":"stereo_dump","path":"x"})~",
     R"~({"id":0,"ok":true,"count":1})~"},
    {"render_pass_refuse", dbg_cmd_render_pass_refuse,
     R"~(`"on"`, 1 by default)~",
     {{"on", kArgInt, false, "1", ""}},
     "id ok on status",
     R"~({"cmd":"render_pass_refuse"})~",
     R"~({"id":0,"ok":true,"on":1,"status":1})~"},
    {"stereo_stats", dbg_cmd_stereo_stats,
     "",
     {},
     "id ok attempts pairs refused failed shed status last_pair_id last_guest_cycle eye_cycles eye_hashes eye_view last_eye last_failure last_failed_attempt last_failed_eye last_failed_reason retained_pair_id shedding shed_streak shed_streak_ms shed_streak_max stale_frames budget_resets budget_ms budget_source checkpoint_saves checkpoint_reuses checkpoint_ram_bytes last_pair_age_ms last_pair_ms avg_pair_ms published captures",
     R"~({"cmd":"stereo_stats"})~",
     R"~({"id":0,"ok":true,"attempts":0,"pairs":0,"refused":0,"failed":0,"shed":0,"status":1,"last_pair_id":0,"last_guest_cycle":0,"eye_cycles":[0,0],"eye_hashes":["0000000000000000","0000000000000000"],"eye_view":[[0,0,0],[0,0,0]],"last_eye":-1 ...)~"},
    {"openxr_stats", dbg_cmd_openxr_stats,
     "",
     {},
     "id ok compiled enabled initialized running state tracking frame_open result stage runtime last_failure last_failure_result view_flags waits submitted empty failures session_generation submitted_session_generation predicted_time ipd_m origin_up_dot origin_inversion_streak origin_ambiguous units_per_meter gl_version min_gl_version max_gl_version swapchain_format submitted_layer quad_submitted submitted_source native_submitted submitted_native_frame quad_distance_m quad_width_m quad_height_m losses submitted_surfaces surface_uploads surface_failures",
     R"~({"cmd":"openxr_stats"})~",
     R"~({"id":0,"ok":true,"compiled":0,"enabled":0,"initialized":0,"running":0,"state":0,"tracking":0,"frame_open":0,"result":0,"stage":"off","runtime":"","last_failure":"","last_failure_result":0,"view_flags":0,"waits":0,"submitted":0,"empty": ...)~"},
    {"openxr_control", dbg_cmd_openxr_control,
     R"~(`"enable":1` is refused: no VR runtime is built in; `"enable":0` resets the records, stage `not_compiled`; `"recenter":1`)~",
     {{"recenter", kArgInt, false, "0", "0 or not 0"}, {"enable", kArgInt, false, "-1", ""}},
     "id ok compiled enabled initialized running state tracking frame_open result stage runtime last_failure last_failure_result view_flags waits submitted empty failures session_generation submitted_session_generation predicted_time ipd_m origin_up_dot origin_inversion_streak origin_ambiguous units_per_meter gl_version min_gl_version max_gl_version swapchain_format submitted_layer quad_submitted submitted_source native_submitted submitted_native_frame quad_distance_m quad_width_m quad_height_m losses submitted_surfaces surface_uploads surface_failures",
     R"~({"cmd":"openxr_control","enable":0})~",
     R"~({"id":0,"ok":true,"compiled":0,"enabled":0,"initialized":0,"running":0,"state":0,"tracking":0,"frame_open":0,"result":0,"stage":"not_compiled","runtime":"","last_failure":"","last_failure_result":0,"view_flags":0,"waits":0,"submitted":0 ...)~"},
    {"openxr_views", dbg_cmd_openxr_views,
     "over four lines",
     {},
     "id ok predicted_time submitted_pair_id submitted_guest_cycle submitted_predicted_time eyes",
     R"~({"cmd":"openxr_views"})~",
     R"~({"id":0,"ok":true,"predicted_time":0,"submitted_pair_id":0,"submitted_guest_cycle":0,"submitted_predicted_time":0,"eyes":[
{"eye":0,"position_m":[0.000000,0.000000,0.000000],"orientation_xyzw":[0.000000,0.000000,0.000000,0.000000],"fov_ ...)~"},
    {"openxr_input", dbg_cmd_openxr_input,
     "",
     {},
     "id ok sequence synthetic focused active stick trigger squeeze trigger_active squeeze_active buttons buttons_active p1_source",
     R"~({"cmd":"openxr_input"})~",
     R"~({"id":0,"ok":true,"sequence":1,"synthetic":0,"focused":0,"active":[0,0],"stick":[[0.000000,0.000000],[0.000000,0.000000]],"trigger":[0.000000,0.000000],"squeeze":[0.000000,0.000000],"trigger_active":[0,0],"squeeze_active":[0,0],"buttons ...)~"},
    {"openxr_hands", dbg_cmd_openxr_hands,
     "",
     {},
     "id ok sequence synthetic focused origin_valid predicted_time age_ms origin_position_m origin_orientation_xyzw pose",
     R"~({"cmd":"openxr_hands"})~",
     R"~({"id":0,"ok":true,"sequence":1,"synthetic":0,"focused":0,"origin_valid":0,"predicted_time":0,"age_ms":4294967295,"origin_position_m":[0.000000000,0.000000000,0.000000000],"origin_orientation_xyzw":[0.000000000,0.000000000,0.000000000,0. ...)~"},
};
}  // namespace
// A const object at namespace scope has internal linkage in C++, so this extern declaration has to
// come before the definition to make the group visible to command_table.cpp; without it the
// reference there would not link. The row array needs no such declaration: it stays private to
// this file and is reached through the group's pointer. The name must match the declaration and
// the kGroups entry in command_table.cpp, and renaming it means changing all of these together.
extern const DebugCommandGroup kRenderPassesAndVrCommandsGroup;
// The count is taken from the array itself, so a row added above is picked up by the lookups and
// the manual without another edit. It has to be computed here, where the array type is still
// known: `rows` is a plain pointer and carries no length. The ten rows above give a count of 10,
// so the valid indexes are 0 to 9. The title becomes a "###" heading in the manual. The
// initialiser is all constants, so the group is ready before any start-up code runs.
const DebugCommandGroup kRenderPassesAndVrCommandsGroup = {"Render passes and VR", kRenderPassesAndVrCommands, sizeof kRenderPassesAndVrCommands / sizeof kRenderPassesAndVrCommands[0]};
