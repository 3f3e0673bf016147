/*
 * Settles the claims of a mod plan in a fixed order: derived discs, plugins, writes, then
 * overlays. For the last three it builds a new list in plan order, testing each newcomer against
 * what has already been kept, and then puts that list back into the plan. A newcomer that
 * disagrees is left out and reported through conflict, while an exact repeat is left out silently.
 * Writes have to be settled before overlays, because overlays are tested against the writes that
 * survived.
 */
#include "mods/resolve/conflicts.h"

#include <algorithm>
#include <map>
#include <optional>

#include "mods/resolve/plan_text.h"

namespace FennrelV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// The verb carries its own spaces on both sides. With package b, feature y and the verb for a
// collision, the text reads "b/y collides at plugin:p with a/x". The same text goes to errors and,
// with the parts split out, to diagnostics; it is copied to errors before the diagnostic is moved
// away.
void conflict(ModResolution& plan, const std::string& subject, const std::string& package, const std::string& feature,
              const std::string& other_package, const std::string& other_feature, const char* verb) {
    ModResolution::Diagnostic d;
    d.message = package + "/" + feature + verb + subject + " with " + other_package + "/" + other_feature;
    d.subject = subject;
    d.package = package;
    d.feature = feature;
    d.other_package = other_package;
    d.other_feature = other_feature;
    plan.errors.push_back(d.message);
    plan.diagnostics.push_back(std::move(d));
}

// A write takes one of two forms. With no fields, replace covers the whole guard and must be as
// long as expected. With fields, replace must be empty and the fields must ascend without overlap
// inside the guard. Fields at 0 and 2, two bytes each, pass because touching is allowed; a second
// field at 1 fails.
bool well_formed(const Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replace.size() == w.expected.size();
    if (!w.replace.empty()) return false;
    uint64_t end = 0;
    for (const Write::Field& f : w.fields) {
        if (f.bytes.empty() || f.offset < end) return false;
        // The offset is tested first so that the subtraction after it cannot wrap below zero.
        if (f.offset > w.expected.size() || f.bytes.size() > w.expected.size() - f.offset) return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// Does not compare the target or who made the write: the caller has already picked writes of the
// same target, and the same change from two packages counts as one.
bool same_write(const Write& a, const Write& b) {
    if (a.address != b.address || a.expected != b.expected || a.replace != b.replace ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// The written value of the owned byte at `position`, if the write owns it.
std::optional<uint8_t> owned(const Write& w, uint64_t position) {
    if (position < w.address) return std::nullopt;
    const uint64_t rel = position - w.address;
    if (w.fields.empty()) {
        if (rel < w.replace.size()) return w.replace[rel];
        return std::nullopt;
    }
    // A byte between fields is guarded but not owned. For a write at 100 with one two-byte field
    // at offset 4, positions 104 and 105 have a value, while 100 to 103 and 106 onward give
    // nullopt.
    for (const Write::Field& f : w.fields)
        if (rel >= f.offset && rel - f.offset < f.bytes.size()) return f.bytes[rel - f.offset];
    return std::nullopt;
}

// Owned byte ranges [first, end) of a write, ascending.
std::vector<std::pair<uint64_t, uint64_t>> owned_ranges(const Write& w) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (w.fields.empty()) {
        if (!w.replace.empty()) out.push_back({w.address, w.address + w.replace.size()});
    } else {
        for (const Write::Field& f : w.fields) out.push_back({w.address + f.offset, w.address + f.offset + f.bytes.size()});
    }
    return out;
}

}  // namespace

void check_plan_conflicts(ModResolution& plan) {
    // One derived disc at most.
    if (plan.derived_discs.size() > 1) {
        // Only an error is added here; the list of derived discs keeps all its entries.
        std::string ids;
        for (const auto& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }

    // Plugins: one claimant per id.
    std::vector<ModResolution::Plugin> plugins;
    for (ModResolution::Plugin& g : plan.plugins) {
        const auto e = std::find_if(plugins.begin(), plugins.end(), [&](const auto& x) { return x.id == g.id; });
        if (e == plugins.end()) {
            plugins.push_back(std::move(g));
        } else if (e->package != g.package || e->feature != g.feature) {
            conflict(plan, "plugin:" + g.id, g.package, g.feature, e->package, e->feature, " collides at ");
        }
    }
    plan.plugins = std::move(plugins);

    // Writes. Only accepted writes whose guarded span can reach the new one
    // are compared, in plan order; an index by start address finds them.
    std::vector<Write> accepted;
    // Keyed by target and start address; the values are indexes into accepted, several when writes
    // start at the same address.
    std::map<std::pair<int32_t, uint64_t>, std::vector<size_t>> by_start;
    // Length of the longest accepted guard, which bounds how far back an overlapping write can
    // start.
    uint64_t longest = 0;
    std::vector<size_t> near;
    for (Write& w : plan.writes) {
        if (!well_formed(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        const int32_t target = int32_t(w.target);
        // With longest 16 and a write at 100 the search starts at 85: a guard starting at 84 ends
        // before 100 even at full length.
        const uint64_t from = w.address >= longest ? w.address - longest + 1 : 0;
        near.clear();
        for (auto it = by_start.lower_bound({target, from});
             it != by_start.end() && it->first.first == target && it->first.second < w.address + w.expected.size(); ++it)
            near.insert(near.end(), it->second.begin(), it->second.end());
        // The index yields address order. Sorting the indexes restores plan order, so the conflict
        // reported is the one with the earliest claimant.
        std::sort(near.begin(), near.end());
        bool drop = false;
        for (const size_t i : near) {
            const Write& a = accepted[i];
            if (same_write(a, w)) {
                drop = true;
                break;
            }
            const uint64_t lo = std::max(a.address, w.address);
            const uint64_t hi = std::min(a.address + a.expected.size(), w.address + w.expected.size());
            // The search window fits the longest guard, so shorter ones can be found without
            // touching: with longest 16, a 4-byte write at 90 is a candidate for one at 100 but
            // ends at 94.
            if (hi <= lo) continue;  // owned bytes lie inside the guards: spans apart never meet
            // Both guards describe the bytes before patching, so where they overlap they must
            // expect the same values, even at bytes neither write changes.
            for (uint64_t p = lo; p < hi; ++p) {
                if (a.expected[p - a.address] != w.expected[p - w.address]) {
                    conflict(plan, byte_resource(w.target, p), w.package, w.feature, a.package, a.feature,
                             " has an incompatible guard at ");
                    drop = true;
                    break;
                }
            }
            if (drop) break;
            std::optional<uint64_t> clash;
            for (const auto& [first, end] : owned_ranges(w)) {
                for (uint64_t p = first; p < end && !clash; ++p) {
                    // Owned bytes may overlap when both writes store the same value; then both are
                    // kept. The second lookup cannot be empty, since p comes from w's own ranges.
                    const std::optional<uint8_t> theirs = owned(a, p);
                    if (theirs && *theirs != *owned(w, p)) clash = p;
                }
                if (clash) break;
            }
            if (clash) {
                conflict(plan, byte_resource(w.target, *clash), w.package, w.feature, a.package, a.feature,
                         " collides at ");
                drop = true;
                break;
            }
        }
        if (drop) continue;
        // Reached only by accepted writes, so a dropped one cannot cause later conflicts. The
        // index is taken before the push, and w's address and length are read before it is moved.
        longest = std::max<uint64_t>(longest, w.expected.size());
        by_start[{target, w.address}].push_back(accepted.size());
        accepted.push_back(std::move(w));
    }
    plan.writes = std::move(accepted);

    // Overlays: against the accepted writes, then against earlier overlays.
    std::vector<Overlay> kept;
    for (Overlay& o : plan.overlays) {
        const uint64_t o_end = o.offset + o.data.size();
        bool drop = false;
        // An overlay owns all its bytes but is compared only with the bytes a write owns, not with
        // its guard. A write at 100 owning just 104 accepts an overlay over 100 to 109 if the
        // overlay has the same value at 104.
        for (const Write& w : plan.writes) {
            if (w.target != o.target) continue;
            std::optional<uint64_t> clash;
            for (const auto& [first, end] : owned_ranges(w)) {
                for (uint64_t p = std::max(first, o.offset); p < std::min(end, o_end) && !clash; ++p)
                    if (*owned(w, p) != o.data[p - o.offset]) clash = p;
                if (clash) break;
            }
            if (clash) {
                conflict(plan, byte_resource(o.target, *clash), o.package, o.feature, w.package, w.feature,
                         " collides at ");
                drop = true;
                break;
            }
        }
        for (size_t i = 0; !drop && i < kept.size(); ++i) {
            const Overlay& q = kept[i];
            const uint64_t q_end = q.offset + q.data.size();
            if (q.target != o.target || !(q.offset < o_end && o.offset < q_end)) continue;
            // The expected hash must match too. Overlays with equal bytes but different hashes are
            // both kept, since the byte loop below finds no difference.
            if (q.offset == o.offset && q.data == o.data && q.expected_sha256 == o.expected_sha256) {
                drop = true;
                break;
            }
            // Only the shared span counts: {1,2,3} at 10 and {3,4} at 12 meet at 12 with the same
            // value, so both stay.
            for (uint64_t p = std::max(q.offset, o.offset); p < std::min(q_end, o_end); ++p) {
                if (q.data[p - q.offset] != o.data[p - o.offset]) {
                    conflict(plan, byte_resource(o.target, p), o.package, o.feature, q.package, q.feature,
                             " collides at ");
                    drop = true;
                    break;
                }
            }
        }
        if (!drop) kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
}

}  // namespace FennrelV4
