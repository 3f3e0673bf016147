/*
 * Reduces the code-generation settings of a GameConfig to one 32-bit value.
 * overlay_codegen_config_hash feeds a single ConfigHash with tags, counts and values, putting most
 * lists in a fixed order first so that the order in the configuration matters little. Some groups
 * are fed even when empty, others only when set. The sequence of calls, the tag spellings and
 * those conditions all shape the result, so changing one changes the value for existing
 * configurations.
 */
#include "config/config_hash.h"

#include <algorithm>
#include <tuple>

namespace FennrelV4 {

namespace {

// Drops the top three address bits, so 0x80012345 and 0xA0012345 both become 0x00012345.
constexpr uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// Sorted copy of a record list.
template <typename T, typename Key>
std::vector<T> sorted(const std::vector<T>& list, Key key) {
    // Works on a copy because the configuration is const. Duplicates stay, unlike in
    // ConfigHash::words.
    std::vector<T> out = list;
    // Stable, so records with equal keys keep their list order and the outcome is the same on
    // every standard library.
    std::stable_sort(out.begin(), out.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return out;
}

}  // namespace

void ConfigHash::tag(const char* text) {
    for (const char* p = text; *p; ++p) byte(static_cast<uint8_t>(*p));
    // The closing zero marks where the text ends; without it a tag "ab" followed by the byte 'c'
    // would feed the same bytes as the tag "abc".
    byte(0);
}

// Feeds a list as a set: {5, 3, 5} gives the tag, the count 2, then 3 and 5. The list is passed by
// value, so the caller's copy stays as it was. An empty list still feeds its tag and a count of 0.
void ConfigHash::words(const char* t, std::vector<uint32_t> list) {
    tag(t);
    std::sort(list.begin(), list.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    u32(static_cast<uint32_t>(list.size()));
    for (uint32_t v : list) u32(v);
}

// Call order is part of the result. A new setting that should leave existing values alone must
// feed nothing while it is unset, as the conditional groups here do.
uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    auto count = [&](size_t n) { h.u32(static_cast<uint32_t>(n)); };
    // Negative numbers go in as their two's complement pattern, so -1 is fed as 0xFFFFFFFF.
    auto i32 = [&](int32_t v) { h.u32(static_cast<uint32_t>(v)); };
    auto flag = [&](bool b) { h.u32(b ? 1u : 0u); };
    // An empty list adds nothing at all, not even its tag. Swapping this for h.words, or the
    // reverse, changes the value of every configuration where the list is empty.
    auto words_if = [&](const char* tag, const std::vector<uint32_t>& list) {
        if (!list.empty()) h.words(tag, list);
    };

    h.words("sprite_tag_funcs", c.widescreen_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    if (!c.widescreen_cull_packed_x_sites.empty()) {
        h.tag("cull_packed_x");
        count(c.widescreen_cull_packed_x_sites.size());
        // The masked address is both sort key and fed value, so one site written through two
        // address segments gives the same result.
        for (const auto& s : sorted(c.widescreen_cull_packed_x_sites, [](const auto& s) { return phys(s.address); })) {
            h.u32(phys(s.address));
            h.u32(s.expected);
        }
    }
    if (!c.widescreen_cull_masked_reject_sites.empty()) {
        h.tag("cull_masked_reject");
        count(c.widescreen_cull_masked_reject_sites.size());
        for (const auto& s :
             sorted(c.widescreen_cull_masked_reject_sites, [](const auto& s) { return phys(s.address); })) {
            h.u32(phys(s.address));
            h.u32(s.expected);
            h.u32(s.reject_mask);
        }
    }
    words_if("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty()) {
        h.tag("mod_immediate_sites");
        count(c.mod_immediate_sites.size());
        // The expected word breaks ties between records at the same masked address.
        for (const auto& s : sorted(c.mod_immediate_sites,
                                    [](const auto& s) { return std::make_tuple(phys(s.address), s.expected); })) {
            h.u32(phys(s.address));
            h.u32(s.expected);
            i32(s.group);
            // The values vary in number, so their count goes first to mark where the record ends.
            // They keep their stored order: {7, 9} and {9, 7} hash differently.
            count(s.values.size());
            for (uint16_t v : s.values) h.u32(v);
        }
    }
    // Unlike the masked record lists above, these words are fed as stored, with no segment bits
    // removed.
    h.words("cull_bias", c.widescreen_cull_bias_sites);
    words_if("cull_bias_lower", c.widescreen_cull_bias_lower_sites);
    h.words("cull_range", c.widescreen_cull_range_sites);
    h.words("cull_a1", c.widescreen_cull_a1_sites);
    h.words("cull_screen_x", c.widescreen_cull_screen_x_sites);
    h.words("cull_slti", c.widescreen_cull_slti_sites);
    h.words("cull_slti_lower", c.widescreen_cull_slti_lower_sites);
    h.words("cull_bltz", c.widescreen_cull_bltz_sites);
    h.words("cull_negsub", c.widescreen_cull_negsub_sites);
    h.words("cull_vxrange", c.widescreen_cull_vxrange_sites);
    h.words("cull_depth", c.widescreen_cull_depth_sites);
    h.words("cull_plane_nx", c.widescreen_cull_plane_nx_sites);
    h.words("cull_xclip_load", c.widescreen_cull_xclip_load_sites);
    h.words("cull_nclip_keep", c.widescreen_cull_nclip_keep_sites);
    h.words("cull_nclip_exact", c.widescreen_cull_nclip_exact_sites);
    h.words("cull_branch_keep", c.widescreen_cull_branch_keep_sites);
    h.words("cull_w_imms", c.widescreen_screen_w_imms);
    h.words("cull_h_imms", c.widescreen_screen_h_imms);
    h.words("backdrop_x", c.widescreen_backdrop_x_sites);
    h.words("backdrop_unsquash", c.widescreen_backdrop_unsquash_funcs);
    words_if("cull_bgez", c.widescreen_cull_bgez_sites);
    if (!c.widescreen_cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.widescreen_cull_clip_edge_x_load_sites);
        // Feeds the width in effect, not the setting: an explicit width wins, then the first
        // screen width immediate, then 320. With no explicit width and immediates {384, 320}, 384
        // is fed. The first entry is taken as stored, so the order of that list matters here,
        // though not under "cull_w_imms".
        uint32_t width = 320;
        if (c.widescreen_cull_clip_edge_width != 0) width = static_cast<uint32_t>(c.widescreen_cull_clip_edge_width);
        else if (!c.widescreen_screen_w_imms.empty()) width = c.widescreen_screen_w_imms.front();
        h.u32(width);
    }
    words_if("local_viewport_width", c.local_viewport_width_sites);

    // A fixed run of values needs no count; position alone tells them apart.
    h.tag("flags");
    flag(c.widescreen_auto_screen_x);
    flag(c.widescreen_auto_backdrop);
    h.u32(c.widescreen_bg2d_init_func);
    i32(c.widescreen_cull_guard_pixels);
    i32(c.widescreen_cull_activation_guard_pixels);

    h.tag("signed_x_bounds");
    count(c.widescreen_signed_x_bound_sites.size());
    for (const auto& s : sorted(c.widescreen_signed_x_bound_sites,
                                [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.tag("cull_keep");
    count(c.widescreen_cull_keep_sites.size());
    // The key covers every field that is fed, so tied records are identical and their order cannot
    // matter.
    for (const auto& s : sorted(c.widescreen_cull_keep_sites,
                                [](const auto& s) { return std::make_tuple(s.address, s.expected, s.result); })) {
        h.u32(s.address);
        h.u32(s.expected);
        i32(s.result);
    }
    if (!c.widescreen_cull_sxy_sites.empty()) {
        h.tag("cull_sxy");
        count(c.widescreen_cull_sxy_sites.size());
        // A record without fold addresses sorts as 0, which also avoids calling front() on an
        // empty vector. Records with the same first address stay in list order.
        for (const auto& s : sorted(c.widescreen_cull_sxy_sites, [](const auto& s) {
                 return s.fold_addresses.empty() ? 0u : s.fold_addresses.front();
             })) {
            // The stored count is fed even when fewer entries follow: a vertex_count of 4 with
            // three vertex_regs feeds 4 and then three triples. A negative count is treated as 0
            // below, because casting it to size_t would give a huge number.
            i32(s.vertex_count);
            // The reader keeps the three lists at vertex_count entries each;
            // a hand-made record with shorter lists is read no further.
            const size_t n = std::min({static_cast<size_t>(s.vertex_count < 0 ? 0 : s.vertex_count),
                                       s.fold_addresses.size(), s.fold_expected.size(), s.vertex_regs.size()});
            for (size_t i = 0; i < n; ++i) {
                h.u32(s.fold_addresses[i]);
                h.u32(s.fold_expected[i]);
                h.u32(s.vertex_regs[i]);
            }
            h.u32(s.consumer_address);
            h.u32(s.consumer_expected);
        }
    }
    if (!c.widescreen_cull_scale_sites.empty()) {
        h.tag("cull_scale");
        count(c.widescreen_cull_scale_sites.size());
        // Sorted by address alone, so two records at one address keep their list order.
        for (const auto& s : sorted(c.widescreen_cull_scale_sites, [](const auto& s) { return s.address; })) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(s.operand_is_rt);
            i32(s.half_extent);
        }
    }
    h.tag("cull_angle");
    count(c.widescreen_cull_angle_sites.size());
    for (const auto& s : sorted(c.widescreen_cull_angle_sites,
                                [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    h.tag("aspect_cone");
    count(c.widescreen_cull_aspect_cone_sites.size());
    // Only address and expected word decide the order; records that agree on both but differ in
    // registers or threshold stay in list order.
    for (const auto& s : sorted(c.widescreen_cull_aspect_cone_sites,
                                [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
        i32(s.cosine_threshold);
        i32(s.object_reg);
        i32(s.x_reg);
        i32(s.z_reg);
        i32(s.y_reg);
        flag(s.queue_guard);
    }
    h.u32(c.widescreen_cull_aspect_cone_forward_addr);
    const auto& offsets = c.widescreen_cull_aspect_cone_forward_offsets;
    // The usual offsets add nothing. For others, the marker goes first so that the offsets are set
    // apart from the object type offset that otherwise comes next.
    if (offsets[0] != 0 || offsets[1] != 2 || offsets[2] != 4) {
        h.u32(0x41584953u);  // "SIXA" marks offsets that differ from (0, 2, 4)
        for (uint32_t o : offsets) h.u32(o);
    }
    h.u32(c.widescreen_cull_aspect_cone_object_type_offset);
    h.u32(c.widescreen_cull_aspect_cone_object_reg);
    h.u32(c.widescreen_cull_aspect_cone_x_reg);
    h.u32(c.widescreen_cull_aspect_cone_z_reg);
    h.u32(c.widescreen_cull_aspect_cone_y_reg);
    h.u32(c.widescreen_cull_aspect_cone_hysteresis_pixels);
    h.u32(c.widescreen_cull_aspect_cone_queue_reserve);
    // These three lists are fed in stored order, so swapping two different entries changes the
    // value.
    for (uint32_t v : c.widescreen_cull_aspect_cone_queue_count_addrs) h.u32(v);
    for (uint32_t v : c.widescreen_cull_aspect_cone_queue_capacities) h.u32(v);
    for (uint32_t v : c.widescreen_cull_aspect_cone_queue_type_masks) h.u32(v);

    h.tag("instruction_patches");
    count(c.patches.size());
    // Address, expected word and replacement are all in the key, so the order in which patches are
    // listed has no effect.
    for (const auto& p : sorted(c.patches, [](const auto& p) {
             return std::make_tuple(phys(p.address), p.expected, p.replacement);
         })) {
        h.u32(phys(p.address));
        h.u32(p.expected);
        h.u32(p.replacement);
    }

    h.tag("load_charge_batch");
    flag(c.load_charge_batch);
    // Sorted but not reduced to unique entries: a function listed twice counts as two, where
    // words() would count one.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    count(batch.size());
    for (uint32_t v : batch) h.u32(v);

    // The 2D background sites: generated code calls the streamer at them, so
    // code built for other sites must not be taken for this game's. Mixed
    // only when one is set, so that every configuration without them keeps
    // the value it always had.
    const std::vector<uint32_t> bg2d{c.widescreen_bg2d_count_site,     c.widescreen_bg2d_startcol_site,
                                     c.widescreen_bg2d_startx_site,    c.widescreen_bg2d_stream_left_site,
                                     c.widescreen_bg2d_stream_right_site, c.widescreen_bg2d_bufbase_site,
                                     c.widescreen_bg2d_cap_site};
    // One nonzero site is enough to feed the list. words() folds the unset ones together: a single
    // site at 0x80012345 and six zeros feed the count 2, then 0 and 0x80012345.
    if (std::any_of(bg2d.begin(), bg2d.end(), [](uint32_t a) { return a != 0; })) h.words("bg2d_sites", bg2d);
    return h.value();
}

}  // namespace FennrelV4
