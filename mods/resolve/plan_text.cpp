/*
 * Renders a resolved plan as one deterministic text, so that equal plans give equal bytes and the
 * resolver can hash the result into the plan's fingerprint. canonical_plan_text starts with the
 * disc hash, then walks the packages with their features and option values, and then the content
 * lists in the order the plan holds them. The smaller functions supply its lower-case hex and
 * target names, and byte_resource builds a range name from the same two pieces. Nothing is sorted
 * here, so the order of the plan's lists is part of the result. Changing a separator, a label or
 * the digit case changes the fingerprint of every plan whose text contains it.
 */
#include "mods/resolve/plan_text.h"

#include <cinttypes>
#include <cstdio>

#include "mods/catalog/mod_package_manager.h"

namespace FennrelV4 {

namespace {

std::string hex_number(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRIx64, v);
    return buf;
}

// Returns a reference, so the fallback has to be static to outlive the call. `present` lets the
// caller tell a missing selection from a stored one that happens to be blank.
const ModSelection& selection_of(const std::map<std::string, ModSelection>& selections, const std::string& id,
                                 bool* present) {
    static const ModSelection blank;
    const auto it = selections.find(id);
    *present = it != selections.end();
    return *present ? it->second : blank;
}

}  // namespace

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first: the byte 0xAF becomes "af".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

const char* mod_target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        default: return "disc_user";
    }
}

std::string byte_resource(ModPatchTarget target, uint64_t position) {
    // The end is exclusive, so position 0x1f in the executable gives "main_exe:0x1f-0x20".
    return std::string(mod_target_name(target)) + ":0x" + hex_number(position) + "-0x" + hex_number(position + 1);
}

std::string canonical_plan_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                const std::string& disc_sha256) {
    std::string t = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* p : plan.packages) {
        // Starts true, so a package without features is left out just like one whose features are
        // all host-only.
        bool all_host_only = true;
        for (const ModFeature& f : p->features) all_host_only = all_host_only && f.host_only;
        if (all_host_only) continue;
        bool present = false;
        const ModSelection& s = selection_of(selections, p->id, &present);
        t += p->id + "@" + p->version + "\n";
        for (const ModFeature& f : p->features) {
            if (f.host_only) continue;
            t += "feature:" + f.id + "=" + (prospective_feature_enabled(*p, s, f.id) ? "enabled" : "disabled") + "\n";
            for (const ModOption& o : p->options) {
                if (o.feature != f.id) continue;
                // Stays null when nothing is stored, and the default is then written. Leaving an
                // option alone and storing its default value therefore give the same line.
                const std::string* stored = nullptr;
                if (present) {
                    // Legacy features keep their values directly in the selection; the others keep
                    // them in their own feature entry.
                    if (f.legacy) {
                        const auto v = s.values.find(o.id);
                        if (v != s.values.end()) stored = &v->second;
                    } else if (const auto fs = s.features.find(f.id); fs != s.features.end()) {
                        const auto v = fs->second.values.find(o.id);
                        if (v != fs->second.values.end()) stored = &v->second;
                    }
                }
                t += "feature:" + f.id + ":" + o.id + "=" + (stored ? *stored : o.default_value) + "\n";
            }
        }
    }
    for (const ModResolution::Write& w : plan.writes) {
        // A sparse write lists its guard bytes and then each owned field. With guard 01020304 and
        // bytes ff at offset 2, the middle reads ":guard=01020304:owned=2=ff,".
        if (!w.fields.empty()) {
            t += std::string("sparse_") + mod_target_name(w.target) + "@" + hex_number(w.address) +
                 ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const ModResolution::Write::Field& f : w.fields) t += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
            t += ":" + w.package + ":" + w.feature + "\n";
        } else {
            t += std::string(mod_target_name(w.target)) + "@" + hex_number(w.address) + ":" + hex_bytes(w.expected) +
                 ">" + hex_bytes(w.replace) + ":" + w.package + ":" + w.feature + "\n";
        }
    }
    for (const ModResolution::Overlay& o : plan.overlays) {
        t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
             hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
    }
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) {
        t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
             d.output_sha256 + ":" + d.package + "\n";
    }
    for (const ModResolution::Plugin& g : plan.plugins) {
        // Host-only plugins leave no trace in the text, so switching one on or off does not by
        // itself alter these lines.
        if (g.netplay_host_only) continue;
        t += "plugin:" + g.id + ":" + g.package + ":" + g.feature + "\n";
    }
    for (const ModResolution::Resource& r : plan.resources) {
        t += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        // Loaded content is named by format, size and hash, which do not depend on where the file
        // lies. Without loaded data the path itself goes into the text.
        if (r.data) t += r.format + ":" + std::to_string(r.data->size()) + ":" + r.sha256;
        else t += r.path;
        t += "\n";
    }
    return t;
}

}  // namespace FennrelV4
