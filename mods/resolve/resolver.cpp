// Resolution of the player's selections for one game image: participants,
// package checks, dependency order, each package's contribution, the
// conflict checks and the fingerprint.
#include <algorithm>
#include <functional>
#include <limits>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods/package/version.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/resolve/conflicts.h"
#include "mods/resolve/donor_media.h"
#include "mods/resolve/plan_text.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

using Participants = std::map<std::string, const ModPackage*>;

// The blank is static because a reference to it is returned; callers may keep it as long as the
// map itself.
const ModSelection& selection_or_blank(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    static const ModSelection blank;
    const auto it = selections.find(id);
    return it == selections.end() ? blank : it->second;
}

// The lookup comes first, so a feature name the package does not declare counts as off.
bool switched_on(const ModPackage& p, const ModSelection& s, const std::string& feature) {
    return find_feature(p, feature) && prospective_feature_enabled(p, s, feature);
}

// Returns true on overflow, so callers negate it. The compiler builtin detects the overflow
// without performing a signed addition that would be undefined.
bool add_overflows(int64_t a, int64_t b, int64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

// The value of an option read as a canonical integer plus `addend`.
bool option_integer(const ModPackage& p, const ModSelection& s, const std::string& feature, const std::string& option,
                    int64_t addend, int64_t& out) {
    // A stored "40" with addend 2 gives 42. Text that is not a canonical integer, or a sum outside
    // 64 bits, returns false.
    int64_t v = 0;
    return parse_canonical_int64(effective_option_value(p, s, feature, option), v) && !add_overflows(v, addend, out);
}

// Negative values are refused before the cast to unsigned, which would otherwise turn -1 into the
// largest 64-bit number.
bool encodable(ModValueEncoding e, int64_t v) {
    if (e == ModValueEncoding::mips_lui_ori_u32) return v >= 0 && uint64_t(v) <= 0xFFFFFFFFu;
    return v >= 0 && uint64_t(v) <= mod_encoding_max(e);
}

// Lowest byte first, as the PlayStation's little-endian memory holds it: 0x1234 in two bytes
// becomes 34 12.
std::vector<uint8_t> le_bytes(uint64_t v, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

bool integer_predicate(const ModPatch& p, int64_t v) {
    const int64_t w = p.when_integer_value;
    switch (p.when_integer_op) {
        case ModIntegerPredicateOp::eq: return v == w;
        case ModIntegerPredicateOp::ne: return v != w;
        case ModIntegerPredicateOp::lt: return v < w;
        case ModIntegerPredicateOp::le: return v <= w;
        case ModIntegerPredicateOp::gt: return v > w;
        case ModIntegerPredicateOp::ge: return v >= w;
    }
    return false;
}

// Items with equal `order` keep their manifest order, so the plan, and with it the fingerprint,
// comes out the same on each run.
template <typename T>
void stable_by_order(std::vector<const T*>& list) {
    std::stable_sort(list.begin(), list.end(), [](const T* a, const T* b) { return a->order < b->order; });
}

// Adds the contribution of one participating package to the shared plan. It holds references to
// the manager, package, selections and plan, so it must not outlive them; resolve uses it as a
// temporary. Problems are appended to the plan's errors instead of thrown, which lets one pass
// report several of them.
class PackageStep {
public:
    PackageStep(const ModPackageManager& manager, const ModPackage& p, const ModSelection& s,
                const Participants& participants, const std::map<std::string, ModSelection>& selections,
                bool preview, ModResolution& plan)
        : m_(manager), p_(p), s_(s), participants_(participants), selections_(selections), preview_(preview),
          plan_(plan), id_(p.id) {}

    void run() {
        // Derived discs and patches are read from the manifest for declarative packages alone; a
        // built-in resolver produces its writes in code. Overlays, plugins and resources are
        // handled alike for both.
        if (p_.resolver == "declarative") {
            derived_discs();
            patches();
        } else {
            builtin();
        }
        overlays();
        plugins();
        resources();
    }

private:
    void error(const std::string& text) { plan_.errors.push_back(text); }

    void derived_discs() {
        // Derived discs belong to packages whose first feature is the legacy one, and they follow
        // the package's own switch. This is why their conditions are evaluated against the fixed
        // feature name "legacy".
        if (p_.features.empty() || !p_.features.front().legacy || !s_.enabled) return;
        for (const ModDerivedDisc& d : p_.derived_discs) {
            if (!conditions_match(p_, s_, "legacy", d.conditions)) continue;
            plan_.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, id_});
        }
    }

    void patches() {
        std::vector<const ModPatch*> taken;
        for (const ModPatch& q : p_.patches) {
            if (!switched_on(p_, s_, q.feature) || !conditions_match(p_, s_, q.feature, q.conditions)) continue;
            // A numeric condition that cannot be evaluated, because the option is not a canonical
            // integer, drops the patch without an error, just like a condition that is false.
            if (q.has_when_integer) {
                int64_t v = 0;
                if (!parse_canonical_int64(effective_option_value(p_, s_, q.feature, q.when_integer_option), v) ||
                    !integer_predicate(q, v))
                    continue;
            }
            taken.push_back(&q);
        }
        stable_by_order(taken);
        for (const ModPatch* q : taken) build_write(*q);
    }

    // Turns a patch into at most one write, in one of three forms: sparse fields, bytes computed
    // from an option, or fixed replacement bytes. `expected` is the guard, the bytes the patch
    // assumes are there now. An option that cannot be encoded records an error and adds no write.
    void build_write(const ModPatch& q) {
        ModResolution::Write w;
        w.target = q.target;
        w.address = uint64_t(q.address);
        w.expected = q.expected;
        w.package = id_;
        w.feature = q.feature;
        if (!q.fields.empty()) {
            // Leaves out a field whose bytes already equal the guard at that place, so the write
            // does not claim bytes it would not change. With guard 10 20 30, placing 20 at offset
            // 1 adds nothing, while placing 21 there adds a field. Bytes reaching past the guard
            // cannot be compared and are kept.
            auto place = [&](uint64_t offset, std::vector<uint8_t> bytes) {
                const bool same = offset + bytes.size() <= w.expected.size() &&
                                  std::equal(bytes.begin(), bytes.end(), w.expected.begin() + std::ptrdiff_t(offset));
                if (!same) w.fields.push_back({offset, std::move(bytes)});
            };
            for (const ModPatchField& f : q.fields) {
                if (!f.replace.empty()) {
                    place(uint64_t(f.offset), f.replace);
                    continue;
                }
                int64_t v = 0;
                if (!option_integer(p_, s_, q.feature, f.option, f.addend, v) || !encodable(f.encoding, v)) {
                    error(id_ + "/" + q.feature + ": could not encode sparse field option " + f.option);
                    return;
                }
                // A 32-bit constant on MIPS is loaded by LUI and ORI, each four bytes long with
                // its 16-bit immediate in the first two bytes. For 0x80123456 the bytes 12 80 go
                // to the field's offset and 56 34 four bytes later. ORI does not sign-extend, so
                // the upper half needs no carry correction.
                if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    place(uint64_t(f.offset), le_bytes(uint64_t(v) >> 16, 2));
                    place(uint64_t(f.offset) + 4, le_bytes(uint64_t(v) & 0xFFFF, 2));
                } else {
                    place(uint64_t(f.offset), le_bytes(uint64_t(v), mod_encoding_width(f.encoding)));
                }
            }
            // With every field equal to the guard there is nothing to change, and the plan gets no
            // write to check or fingerprint.
            if (w.fields.empty()) return;
            // The canonical text prints the fields as stored, so sorting by offset makes it
            // independent of the order in which the manifest lists fields at different offsets.
            std::stable_sort(w.fields.begin(), w.fields.end(),
                             [](const auto& a, const auto& b) { return a.offset < b.offset; });
        } else if (!q.replace_from_option.empty()) {
            const std::string t = effective_option_value(p_, s_, q.feature, q.replace_from_option);
            // Compared as text and before any parsing, so a default such as "off" can mean "no
            // patch" without being a number.
            if (q.omit_when_default) {
                const ModOption* o = find_option(p_, q.feature, q.replace_from_option);
                if (o && t == o->default_value) return;
            }
            int64_t base = 0, v = 0;
            bool ok = parse_canonical_int64(t, base) && !add_overflows(base, q.addend, v) && encodable(q.encoding, v);
            // Starting from the guard keeps the bytes around the encoded value, such as the opcode
            // and register halves of the instructions.
            w.replace = w.expected;
            if (ok && q.encoding == ModValueEncoding::mips_lui_ori_u32) {
                // The halves occupy bytes 0-1 and 4-5, so at least six bytes are needed before the
                // copies below stay in bounds.
                ok = w.replace.size() >= 6;
                if (ok) {
                    const auto hi = le_bytes(uint64_t(v) >> 16, 2), lo = le_bytes(uint64_t(v) & 0xFFFF, 2);
                    std::copy(hi.begin(), hi.end(), w.replace.begin());
                    std::copy(lo.begin(), lo.end(), w.replace.begin() + 4);
                }
            } else if (ok) {
                const auto bytes = le_bytes(uint64_t(v), mod_encoding_width(q.encoding));
                // The sign is tested before the cast. The value must then fit completely: a
                // two-byte value at offset 3 needs five bytes, so a four-byte guard gives an
                // error.
                ok = q.replace_from_offset >= 0 && uint64_t(q.replace_from_offset) + bytes.size() <= w.replace.size();
                if (ok) std::copy(bytes.begin(), bytes.end(), w.replace.begin() + q.replace_from_offset);
            }
            if (!ok) {
                error(id_ + "/" + q.feature + ": could not encode replace_from option " + q.replace_from_option);
                return;
            }
            // A result equal to the guard is normally dropped as no change. With omit_when_default
            // the default has already been dropped above, so a value that gets here was chosen and
            // its write stays, even if the bytes are the same.
            if (w.replace == w.expected && !q.omit_when_default) return;
        } else {
            w.replace = q.replace;
        }
        plan_.writes.push_back(std::move(w));
    }

    void builtin() {
        const std::string rid = p_.resolver.substr(8);  // after "builtin:"
        const ModBuiltinResolverFn* fn = mod_builtin_resolver(rid);
        if (!fn) return;  // reported by the package checks
        const ModBuiltinResolverContext context{participants_, selections_};
        // The resolver may append writes and errors of its own. The general message is added when
        // it fails while the plan has no error at all, so a failure cannot pass for an accepted
        // plan.
        if (!(*fn)(p_, s_, context, plan_.writes, plan_.errors) && plan_.errors.empty())
            error(id_ + ": built-in resolver failed");
    }

    // The verified media of a resource, loaded once per package step.
    bool media(const ModResource& r, ModMediaBytes& out, std::string& message) {
        // Several overlays may cut pieces from one resource that resources() also records, so the
        // loaded bytes are kept by feature and resource id. Failures are not stored; a later use
        // tries again and reports its own message.
        const auto key = std::make_pair(r.feature, r.id);
        if (const auto it = cache_.find(key); it != cache_.end()) {
            out = it->second;
            return true;
        }
        const fs::path path =
            effective_resource_path(p_, s_, r.feature, r.id, m_.generated_resource_default(id_, r.feature, r.id));
        if (!load_mod_media(path, r.format, uint64_t(r.size), r.sha256, out, &message)) return false;
        cache_[key] = out;
        return true;
    }

    // Adds overlays whose payload is either a slice of a resource or a whole file. A failed
    // overlay records its error and the loop goes on, so that the others are checked too.
    void overlays() {
        std::vector<const ModOverlay*> taken;
        for (const ModOverlay& o : p_.overlays) {
            // A package with a preparer may not have its prepared files yet during a preview, so
            // overlays cut from resources are passed over there. Overlays with a file of their own
            // are still checked.
            if (preview_ && !p_.prepare.empty() && !o.resource.empty()) continue;
            if (!switched_on(p_, s_, o.feature) || !conditions_match(p_, s_, o.feature, o.conditions)) continue;
            // The overlay may depend on a feature of another package. If that package is not
            // participating or lacks the feature, the state counts as off, so an overlay with
            // when_enabled false still applies.
            if (o.has_when_feature) {
                bool state = false;
                const auto it = participants_.find(o.when_package);
                if (it != participants_.end() && find_feature(*it->second, o.when_feature))
                    state = prospective_feature_enabled(*it->second, selection_or_blank(selections_, o.when_package),
                                                        o.when_feature);
                if (state != o.when_enabled) continue;
            }
            taken.push_back(&o);
        }
        stable_by_order(taken);
        for (const ModOverlay* o : taken) {
            std::vector<uint8_t> payload;
            if (!o->resource.empty()) {
                const ModResource* r = find_resource(p_, o->feature, o->resource);
                ModMediaBytes bytes;
                std::string message;
                const uint64_t off = uint64_t(std::max<int64_t>(o->resource_offset, 0));
                const uint64_t want = uint64_t(std::max<int64_t>(o->size, 0));
                // The size is compared with the offset before subtracting, since the unsigned
                // difference would otherwise wrap. For 100 bytes, offset 96 and size 8, only 4
                // bytes remain and the slice is refused.
                if (r && media(*r, bytes, message) && bytes->size() >= off && bytes->size() - off >= want) {
                    payload.assign(bytes->begin() + std::ptrdiff_t(off), bytes->begin() + std::ptrdiff_t(off + want));
                } else {
                    // Loading sets a message when it fails; it is empty here when the resource is
                    // not declared or the slice does not fit.
                    if (message.empty()) message = "overlay resource is unavailable or out of bounds";
                    error(id_ + "/" + o->feature + ": " + message);
                    continue;
                }
            } else {
                std::string message;
                if (!read_file(o->file, payload, &message)) {
                    error(id_ + "/" + o->feature + ": " + message);
                    continue;
                }
            }
            // Checks the payload that will be applied, whichever source it came from. For a slice
            // this hash covers the slice alone, separate from the hash of the whole resource.
            if (payload.size() != uint64_t(o->size) || fingerprint_text(payload) != o->sha256) {
                error(id_ + "/" + o->feature + ": overlay payload changed after installation");
                continue;
            }
            plan_.overlays.push_back({o->target, uint64_t(o->offset), std::move(payload), o->sha256,
                                      o->expected_sha256, id_, o->feature});
        }
    }

    void plugins() {
        std::vector<const ModPlugin*> taken;
        for (const ModPlugin& g : p_.plugins)
            if (switched_on(p_, s_, g.feature) && conditions_match(p_, s_, g.feature, g.conditions)) taken.push_back(&g);
        stable_by_order(taken);
        for (const ModPlugin* g : taken) {
            if (!mod_plugin_registered(g->id)) {
                error(id_ + "/" + g->feature + ": trusted plugin is unavailable: " + g->id);
                continue;
            }
            // Being registered is not enough: a plugin can be known and still give a reason why it
            // cannot run. An empty reason means it can be used.
            if (const std::string why = mod_plugin_unavailable_reason(g->id); !why.empty()) {
                error(id_ + "/" + g->feature + ": trusted plugin is unavailable: " + g->id + " (" + why + ")");
                continue;
            }
            plan_.plugins.push_back({g->id, id_, g->feature, g->netplay_local_view, g->netplay_input,
                                     g->netplay_host_output, g->netplay_host_only});
        }
    }

    void resources() {
        for (const ModResource& r : p_.resources) {
            // Inputs are material for the preparer and do not enter the plan. In a preview,
            // resources of a package with a preparer are left out as well, since they may not have
            // been made yet.
            if (r.input_only || (preview_ && !p_.prepare.empty())) continue;
            if (!switched_on(p_, s_, r.feature) || !conditions_match(p_, s_, r.feature, r.conditions)) continue;
            const fs::path path =
                effective_resource_path(p_, s_, r.feature, r.id, m_.generated_resource_default(id_, r.feature, r.id));
            // An optional resource without a choice is skipped silently; a required one makes the
            // whole plan fail.
            if (path.empty()) {
                if (r.required) error(id_ + "/" + r.feature + ": required resource not selected: " + r.id);
                continue;
            }
            // `data` stays null for a resource without a declared hash, whose file is not opened
            // here. The canonical text then identifies it by path instead of by content.
            ModResolution::Resource rec{id_, r.feature, r.id, path.string(), r.format, r.sha256, nullptr};
            if (!r.sha256.empty()) {
                std::string message;
                if (!media(r, rec.data, message)) {
                    error(id_ + "/" + r.feature + ": " + r.id + ": " + message);
                    continue;
                }
            }
            plan_.resources.push_back(std::move(rec));
        }
    }

    const ModPackageManager& m_;
    const ModPackage& p_;
    const ModSelection& s_;
    const Participants& participants_;
    const std::map<std::string, ModSelection>& selections_;
    bool preview_;
    ModResolution& plan_;
    std::string id_;
    std::map<std::pair<std::string, std::string>, ModMediaBytes> cache_;
};

// Empties everything a caller could apply but keeps errors, diagnostics and the list of packages
// left out, so a failed plan can still be explained.
void clear_contents(ModResolution& plan) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

}  // namespace

// Builds the plan in stages: choose participants, check them, order them by dependency, collect
// their contents, look for conflicts, and fingerprint the result. Errors gather within a stage,
// and the plan is given up after the ordering and again after the conflict check. `ok`, the
// fingerprint and the selections are set at the very end, so a failed plan has none of them.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool preview) const {
    ModResolution plan;
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

    // Participants.
    Participants participants;
    for (const auto& entry : catalog) {
        const std::string& id = entry.first;
        const ModSelection& s = selection_or_blank(effective, id);
        const ModPackage* p = find_selected(catalog, id, s);
        // A missing package is an error if the effective selections name it; a catalog entry
        // nobody selected is passed over.
        if (!p) {
            if (effective.count(id)) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        bool any_on = false;
        for (const ModFeature& f : p->features) any_on = any_on || prospective_feature_enabled(*p, s, f.id);
        if (!any_on) continue;
        bool matches = false;
        bool this_disc = false;
        // Two questions are answered in one pass: is the package meant for this game and disc, and
        // does the executable match as well? A target for this game with an empty disc hash and a
        // different executable hash sets this_disc but not matches.
        for (const ModTarget& t : p->targets) {
            const bool disc = (t.game_id == "*" || t.game_id == game_id) &&
                              (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
            this_disc = this_disc || disc;
            matches = matches || (disc && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256));
        }
        // A package made for another game or another disc sits this one out;
        // only a package meant for this disc whose executable does not match
        // stops the plan. A player keeps packages for many games selected at
        // once, and every other disc must still start.
        if (matches) participants[id] = p;
        else if (this_disc) plan.errors.push_back("package does not target this game/image: " + id);
        else plan.left_out.push_back(id);
    }

    // Package checks.
    for (const auto& [id, p] : participants) {
        const ModSelection& s = selection_or_blank(effective, id);
        for (const ModRequirement& d : p->dependencies) {
            // Looks among the participants, not the catalog: a dependency that is installed but
            // switched off, or made for another disc, does not count.
            const auto it = participants.find(d.id);
            if (it == participants.end()) plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(it->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        for (const std::string& c : p->conflicts)
            if (participants.count(c)) plan.errors.push_back(id + " conflicts with " + c);
        for (const ModConstraint& c : p->constraints) {
            std::string message;
            if (!runtime_constraint_satisfied(*p, s, c, &message)) {
                plan.errors.push_back(id + "/" + c.feature + ": " + message);
                // Stops at the package's first broken constraint, so one choice that breaks
                // several does not produce a row of messages.
                break;
            }
        }
        if (effective.count(id)) {
            for (const ModOption& o : p->options) {
                const ModFeature* f = find_feature(*p, o.feature);
                if (!f) continue;
                // Remains null for a feature that is off, so an outdated value stored under it
                // does not block the plan.
                const std::map<std::string, std::string>* values = nullptr;
                if (f->legacy) {
                    if (s.enabled) values = &s.values;
                } else if (prospective_feature_enabled(*p, s, f->id)) {
                    if (const auto fs = s.features.find(f->id); fs != s.features.end()) values = &fs->second.values;
                }
                if (!values) continue;
                const auto v = values->find(o.id);
                if (v != values->end() && !valid_option_value(o, v->second))
                    plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
            }
        }
        if (p->resolver.rfind("builtin:", 0) == 0) {
            const std::string rid = p->resolver.substr(8);
            if (!mod_builtin_resolver(rid)) plan.errors.push_back(id + ": built-in resolver is unavailable: " + rid);
        }
    }

    // Dependency order.
    enum class Visit { unvisited, in_progress, done };
    // Depth-first walk. in_progress marks packages on the current path, so meeting one again means
    // a cycle: with A needing B and B needing A, the second visit to A reports it and returns,
    // which also ends the recursion.
    std::map<std::string, Visit> state;
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
        Visit& v = state[id];
        if (v == Visit::done) return;
        if (v == Visit::in_progress) {
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        v = Visit::in_progress;
        // `at` relies on ids being participants; the starting ids come from that map, and
        // dependencies are filtered against it below. Absent dependencies have already been
        // reported by the package checks.
        const ModPackage* p = participants.at(id);
        std::vector<std::string> deps;
        for (const ModRequirement& d : p->dependencies)
            if (participants.count(d.id)) deps.push_back(d.id);
        // Sorting makes the order independent of how the manifest lists its dependencies.
        std::sort(deps.begin(), deps.end());
        for (const std::string& d : deps) visit(d);
        state[id] = Visit::done;
        // Added after its dependencies, so they stand before it in the plan. If A needs C and B,
        // and neither needs anything, the order is B, C, A.
        plan.packages.push_back(p);
    };
    for (const auto& entry : participants) visit(entry.first);

    // No contents are collected for a set that failed its checks. PackageStep relies on this, for
    // instance when it returns quietly on a built-in resolver that is not registered.
    if (!plan.errors.empty()) {
        plan.packages.clear();
        return plan;
    }

    // Runs in dependency order, which thereby becomes the order of writes, overlays and plugins
    // across packages. An error in one package does not stop the next.
    for (const ModPackage* p : plan.packages)
        PackageStep(*this, *p, selection_or_blank(effective, p->id), participants, effective, preview, plan).run();
    // Runs after all packages have added their contents, because a conflict can lie between any
    // two of them.
    check_plan_conflicts(plan);
    if (!plan.errors.empty()) {
        clear_contents(plan);
        return plan;
    }
    // Uses the effective selections, the same ones the contents were built from, so the
    // fingerprint matches what the plan does and not merely what the player stored.
    const std::string text = canonical_plan_text(plan, effective, disc_sha256);
    plan.fingerprint = fingerprint_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    plan.selections = effective;
    plan.ok = true;
    return plan;
}

}  // namespace FennrelV4
