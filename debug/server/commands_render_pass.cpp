// Render passes, stereo pairs and the VR records over the debug protocol:
// the pass engine's counters with the renderer's pass diagnostics and plan
// admission, the stereo pair statistics, the switch that has the renderer
// refuse passes, and the VR records with their enable and recenter
// controls. This program has no VR runtime: enabling is refused and the
// records stay in their reset state, in the shapes a runtime would fill.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dispatch/dirty_dispatch.h"
#include "debug/server/commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/reply.h"
#include "mods/plugin_api/plugin_api.h"
#include "present/renderpass/pass_plan.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/vr_records.h"
#include "render/gl_renderer.h"

// Each handler copies the state it reports into a zeroed structure, escapes the texts in it and
// formats the result as JSON, so a field that the source leaves untouched prints as zero. The two
// dump commands first turn the requested name into a confined folder and then arm the renderer.
// The control commands apply their change before they read the state back, so the reply shows its
// effect. The nested objects for the last failure and the plan admission are built as finished
// JSON and spliced unquoted into the larger reply.
extern "C" int mod_controller_source_present(int player) __attribute__((weak));

namespace {

using ull = unsigned long long;

// Escaped for JSON and cut before an escape or character that would pass
// `max` bytes.
std::string render_pass_escape(const char* text, size_t max) {
    // `max` limits the escaped length, not the source length. With a limit of 4, the text ab"c
    // becomes ab\", because c would be the fifth byte. A null text gives an empty string, so
    // callers need no test of their own.
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char piece[8];
        if (*p == '"' || *p == '\\') std::snprintf(piece, sizeof piece, "\\%c", *p);
        else if (*p < 0x20) std::snprintf(piece, sizeof piece, "\\u%04X", *p);
        else piece[0] = char(*p), piece[1] = '\0';
        // The test comes before the append and covers the whole piece, so the result cannot end in
        // half an escape, which would swallow the closing quote of the JSON string around it.
        if (out.size() + std::strlen(piece) > max) break;
        out += piece;
    }
    return out;
}

// Returns a complete JSON value: an object, or the bare word null when no reason is recorded. The
// caller must therefore insert it without quotes around it.
std::string render_pass_last_failure(const RenderPassAttempt& a) {
    if (!a.reason) return "null";
    const RenderPassGlDiag& g = a.gl;
    // The three texts take at most 768 of these bytes after escaping, and the rest is for field
    // names and numbers. A longer text limit needs a larger buffer, since snprintf cuts the object
    // short and leaves it unclosed.
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                  "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                  "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                  "\"gl_error_before\":%u,\"gl_error\":%u}}",
                  render_pass_escape(a.reason, 256).c_str(), ull(a.attempt), ull(a.plan), ull(a.guest_cycle),
                  a.status, a.alpha_q16, a.struct_size, a.rect[0], a.rect[1], a.rect[2], a.rect[3],
                  render_pass_escape(g.reason, 256).c_str(), render_pass_escape(g.resource, 256).c_str(), g.status,
                  g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path,
                  g.wide, g.requested_w, g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0],
                  g.generation_rect[1], g.generation_rect[2], g.generation_rect[3], g.fbo_status, g.gl_error_before,
                  g.gl_error);
    return buf;
}

// Shared by the plain query and the control command, so both answer with the same fields and the
// control reply shows the state after the change.
void render_pass_send_openxr_stats(int32_t id) {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    // A null or empty stage is reported as "off". The pointer is tested before its first character
    // is read; the other two texts rely on the escape function to handle null.
    const std::string stage = render_pass_escape(s.stage && s.stage[0] ? s.stage : "off", 64);
    const std::string runtime = render_pass_escape(s.runtime, 128);
    const std::string failure = render_pass_escape(s.last_failure, 256);
    // The arguments must follow the order of the format exactly. The ull casts matter because a
    // variadic call does not convert its arguments, and %llu needs an unsigned long long on each
    // platform.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
        "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,"
        "\"predicted_time\":%llu,\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,"
        "\"origin_ambiguous\":%u,\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,"
        "\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,"
        "\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,"
        "\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu,"
        "\"submitted_surfaces\":%u,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
        stage.c_str(), runtime.c_str(), failure.c_str(), s.last_failure_result, ull(s.view_flags), ull(s.waits),
        ull(s.submitted), ull(s.empty), ull(s.failures), ull(s.session_generation),
        ull(s.submitted_session_generation), ull(s.predicted_time), double(s.ipd_m), double(s.origin_up_dot),
        s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter, ull(s.gl_version), ull(s.min_gl_version),
        ull(s.max_gl_version), static_cast<long long>(s.swapchain_format), s.submitted_layer, ull(s.quad_submitted),
        s.submitted_source, ull(s.native_submitted), ull(s.submitted_native_frame), s.quad_distance_m,
        s.quad_width_m, s.quad_height_m, ull(s.losses), s.submitted_surfaces, ull(s.surface_uploads),
        ull(s.surface_failures));
}

}  // namespace

// Gathers four independent snapshots: the engine's counters, the last failed span, the renderer's
// pass diagnostics and its plan admission. They are read one after another, so the figures are not
// one atomic picture.
void dbg_cmd_render_pass_stats(int32_t id, const char*) {
    RenderPassStats st{};
    render_pass_get_stats(&st);
    DirtySpanFailure sf{};
    dirty_ram_span_last_failure(&sf);
    RenderPassGlPassDiag pd{};
    gl_renderer_pass_diag(&pd);
    RenderPassPlanDiag ad{};
    gl_renderer_pass_plan_diag(&ad);
    uint64_t image_bytes = 0;
    // Called ahead of the reply because it also fills `image_bytes`. Inside the argument list the
    // order of evaluation is unspecified, and the byte count could be read before it was set.
    const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
    // Formatted on its own and later inserted through a bare %s, so it has to be a complete object
    // with its own braces.
    char admission[768];
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  ull(ad.plans), ull(ad.frame), ull(ad.zero_credit_refusals), ad.idle_ms, ad.present_ms,
                  ad.prior_pass_ms, ad.present_reserve_ms, ad.spare_ms, ad.frame_ms, ad.cost_ms, ad.budget_ms,
                  ad.wanted, ad.planned);
    const std::string failure = render_pass_last_failure(st.last_failure);
    // Long enough for a detailed message, yet still bounded; the cut is made on the escaped text,
    // so quotes and backslashes use up the limit twice as fast.
    const std::string detail = render_pass_escape(st.last_abort_detail, 1152);
    // The six dropped counters are matched to their names by position alone: 0 is spu, 1 cd, 2
    // timer, 3 dma, 4 gpu and 5 other. In span_fail, "stop" carries the `end` field and "after"
    // carries `last_call_out_pc`. Unlike last_failure, span_fail is printed as an object even when
    // no span has failed, with whatever the snapshot then holds.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
        "\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,"
        "\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
        "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,"
        "\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,"
        "\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,"
        "\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,"
        "\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,"
        "\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,"
        "\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,"
        "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
        "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
        id, ull(st.plans), ull(st.planned), ull(st.wanted), ull(st.refused), ull(st.passes), ull(st.aborted),
        ull(st.discarded), ull(st.watchdog), ull(st.vram_leaks), ull(st.nesting_repairs), ull(st.device_reads),
        st.last_device_read, st.last_device_read_width, ull(st.verify_checks), ull(st.verify_mismatch),
        ull(st.dropped[0]), ull(st.dropped[1]), ull(st.dropped[2]), ull(st.dropped[3]), ull(st.dropped[4]),
        ull(st.dropped[5]), st.last_pass_ms, st.avg_pass_ms, st.avg_begin_ms, st.avg_guest_ms, st.avg_end_ms,
        st.avg_restore_ms, ull(st.guest_cycles_last), int(st.disabled), ull(pd.promotions), ull(pd.pass_presents),
        ull(pd.blended_presents), ull(pd.expired), ull(pd.late_presents), ull(pd.unmatched_flips),
        ull(pd.early_presents), ull(pd.cost_us), ull(pd.cost_rewarms), ull(pd.frame_images),
        ull(gl_renderer_pass_journaled()), image_textures, ull(image_bytes), psx_mod_render_pass_status(),
        ull(gl_renderer_pass_backups_reused()), ull(st.pass_attempts), ull(st.argument_refused),
        ull(st.status_refused), ull(st.begin_refused), ull(st.checkpoint_refused), ull(st.spans),
        ull(st.span_failures), ull(st.local_views), ull(st.local_attempts), psx_mod_render_local_view_status(),
        admission, failure.c_str(), detail.c_str(), sf.reason, sf.pc, sf.start, sf.end, sf.ra, sf.last_call_out_pc,
        ull(sf.insns));
}

// The pictures of the next "count" promoted generations as PNGs in a folder
// inside debug-out/ (the name a tool gives is confined there; a count of 0
// or less disarms).
void dbg_cmd_render_pass_dump(int32_t id, const char* line) {
    // The limit applies to the requested name, before it is resolved to a path.
    char path[400];
    if (!json_get_text(line, "path", path, sizeof path)) return send_error(id, "missing path");
    const long long count = json_get_int(line, "count", 1);
    // The folder is resolved through a name inside it: every part checked,
    // the folders made, no link followed.
    std::string inside;
    // The refusal returns before the renderer is touched, so a rejected name leaves an earlier
    // arming as it was.
    if (!debug_out_path((std::string(path) + "/pass.png").c_str(), nullptr, &inside))
        return send_error(id, debug_out_refusal());
    // Cuts off the helper file name again: a resolved path ending in shots/pass.png leaves the
    // folder shots. The length subtracted must match the suffix appended above.
    const std::string folder = inside.substr(0, inside.size() - std::strlen("/pass.png"));
    // Brought into the range of int32_t before the cast: 5000000000 becomes 2147483647 and -5
    // becomes 0.
    const int32_t n = count > 0x7FFFFFFF ? 0x7FFFFFFF : count < 0 ? 0 : int32_t(count);
    gl_renderer_pass_dump_arm(folder.c_str(), n);
    // The reply repeats the requested count rather than the armed one, so -5 arms 0 and is
    // reported as -5. Values outside the int range are replaced first, the low ones by 0 and the
    // high ones by 2147483647.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, int(count < -0x7FFFFFFF ? 0 : count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
}

// Stereo pair pictures of the next "count" published pairs, one PNG per eye,
// into a folder inside debug-out/.
void dbg_cmd_stereo_dump(int32_t id, const char* line) {
    char path[400];
    if (!json_get_text(line, "path", path, sizeof path)) return send_error(id, "missing path");
    const long long count = json_get_int(line, "count", 1);
    // Out-of-range counts are refused here, not clamped as in the pass dump, so 0 does not disarm.
    // The check precedes the path step, which means a bad count creates no folder, and it makes
    // the later casts to 32 bits exact.
    if (count < 1 || count > 100) return send_error(id, "count must be 1..100");
    std::string inside;
    if (!debug_out_path((std::string(path) + "/pair.png").c_str(), nullptr, &inside))
        return send_error(id, debug_out_refusal());
    // Same cut as in the pass dump, with the suffix used for pairs.
    const std::string folder = inside.substr(0, inside.size() - std::strlen("/pair.png"));
    gl_renderer_stereo_dump_arm(folder.c_str(), int32_t(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, int(count));
}

void dbg_cmd_render_pass_refuse(int32_t id, const char* line) {
    // Leaving out "on" switches refusal on; passes are admitted again only with an explicit 0. Any
    // other number counts as 1.
    const long long on = json_get_int(line, "on", 1);
    gl_renderer_pass_force_refuse(on != 0 ? 1 : 0);
    // Both values are read back after the switch, so the reply shows what the renderer now holds
    // and not what was asked for.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, int(gl_renderer_pass_force_refused()),
                          psx_mod_render_pass_status());
}

// The renderer publishes no stereo pair record and keeps no capture
// metadata: "published" is the empty record and "captures" an empty list.
void dbg_cmd_stereo_stats(int32_t id, const char*) {
    StereoStats s{};
    render_stereo_get_stats(&s);
    const std::string fail = render_pass_escape(s.last_failure, 256);
    const std::string reason = render_pass_escape(s.last_failed_reason, 256);
    // The eye hashes go out as strings of 16 hex digits, since many JSON readers store numbers as
    // doubles and lose precision above 2^53. The other 64-bit counters are plain numbers. The
    // "published" and "captures" parts are fixed text with no arguments, so a change there does
    // not shift the list below.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
        "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
        "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
        "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":0,"
        "\"pair_id\":0,\"guest_cycle\":0,\"width\":0,\"height\":0,\"staged_mask\":0,\"mode\":0,\"presents\":0},"
        "\"captures\":[]}",
        id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), psx_mod_render_stereo_status(),
        ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]),
        ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
        s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye, fail.c_str(), ull(s.last_failed_attempt),
        s.last_failed_eye, reason.c_str(), ull(s.retained_pair_id), int(s.shedding), ull(s.shed_streak),
        s.shed_streak_ms, ull(s.shed_streak_max), ull(s.stale_frames), ull(s.budget_resets), s.budget_ms,
        s.budget_source, ull(s.checkpoint_saves), ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes),
        ull(s.last_pair_age_ms), s.last_pair_ms, s.avg_pair_ms);
}

void dbg_cmd_openxr_stats(int32_t id, const char*) { render_pass_send_openxr_stats(id); }

void dbg_cmd_openxr_control(int32_t id, const char* line) {
    // Recentering happens first and does not depend on the enable step: a request with both still
    // recenters when enabling is refused and the reply is an error.
    if (json_get_int(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
    // A missing "enable" reads as -1 and leaves the setting alone, so 0 can mean an explicit
    // switch-off. Both 0 and 1 go through the same call, and a zero result from it turns into the
    // error.
    const long long enable = json_get_int(line, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0 ? 1 : 0))
        return send_error(id, "OpenXR enable refused (not compiled or rendering)");
    render_pass_send_openxr_stats(id);
}

void dbg_cmd_openxr_views(int32_t id, const char*) {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    // This part leaves the "eyes" array open, the loop adds one object per eye and the last send
    // closes it. A return added in between would leave the JSON unfinished.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                          id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
                          ull(s.submitted_predicted_time));
    for (int e = 0; e < 2; ++e) {
        // The integer view comes from `eye_views`, while the pose and field of view come from
        // separate arrays of the same snapshot. Both are indexed by the same eye and must stay
        // paired.
        const PsxRenderView& v = s.eye_views[e];
        debug_server_send_fmt(
            "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
            "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
            "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
            e ? "," : "", e, double(s.position_m[e][0]), double(s.position_m[e][1]), double(s.position_m[e][2]),
            double(s.orientation_xyzw[e][0]), double(s.orientation_xyzw[e][1]), double(s.orientation_xyzw[e][2]),
            double(s.orientation_xyzw[e][3]), double(s.fov_lrud[e][0]), double(s.fov_lrud[e][1]),
            double(s.fov_lrud[e][2]), double(s.fov_lrud[e][3]), v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2],
            v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8],
            v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0], v.projection_q16[1],
            v.projection_q16[2], v.projection_q16[3]);
    }
    debug_server_send_line("]}");
}

void dbg_cmd_openxr_input(int32_t id, const char*) {
    PsxOpenXrInput in{};
    // Set after the zeroing, which would wipe it, and before the call that receives the structure.
    in.struct_size = sizeof in;
    psx_openxr_input_snapshot(&in);
    // The controller query is declared weak, so its address is tested before the call and 0 is
    // reported when the program has no such function. Player 0 there is the "p1" of the reply.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], double(in.stick[0][0]),
        double(in.stick[0][1]), double(in.stick[1][0]), double(in.stick[1][1]), double(in.trigger[0]),
        double(in.trigger[1]), double(in.squeeze[0]), double(in.squeeze[1]), in.trigger_active[0],
        in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1],
        in.buttons_active[0], in.buttons_active[1],
        mod_controller_source_present ? mod_controller_source_present(0) : 0);
}

void dbg_cmd_openxr_hands(int32_t id, const char*) {
    PsxOpenXrHands h{};
    h.struct_size = sizeof h;
    // A failed snapshot ends in an error reply, so a client can tell it from hands that are
    // present but inactive.
    if (!psx_openxr_hands(&h)) return send_error(id, "hand snapshot unavailable");
    // The poses are collected first and sent as one piece inside the outer brackets of "pose". The
    // result has the form [a,b],[c,d], one inner array per hand.
    std::string poses;
    for (int hand = 0; hand < 2; ++hand) {
        poses += hand ? ",[" : "[";
        for (int k = 0; k < 2; ++k) {
            // Two poses per hand lie next to each other: hand 0 uses entries 0 and 1, hand 1 uses
            // 2 and 3.
            const PsxOpenXrHandPose& p = h.poses[hand * 2 + k];
            char item[320];
            std::snprintf(item, sizeof item,
                          "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                          "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                          k ? "," : "", p.active, p.flags, double(p.position[0]), double(p.position[1]),
                          double(p.position[2]), double(p.orientation[0]), double(p.orientation[1]),
                          double(p.orientation[2]), double(p.orientation[3]));
            poses += item;
        }
        poses += "]";
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,"
                          "\"origin_valid\":%u,\"predicted_time\":%llu,\"age_ms\":%u,"
                          "\"origin_position_m\":[%.9f,%.9f,%.9f],\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],"
                          "\"pose\":[%s]}",
                          id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
                          h.origin_position[0], h.origin_position[1], h.origin_position[2], h.origin_orientation[0],
                          h.origin_orientation[1], h.origin_orientation[2], h.origin_orientation[3], poses.c_str());
}
