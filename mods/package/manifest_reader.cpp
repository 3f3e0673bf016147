/*
 * Turns one TOML package manifest into a ModPackage, checking its rules while reading.
 * read_mod_manifest parses the text, then a Reader walks the document section by section and fills
 * the caller's package in place. The order of sections matters: options look up features,
 * conditions look up options, and overlays look up resources already stored. A broken rule throws
 * and ends the read with one error text, while milder faults become reading notes and the read
 * goes on. After a failure the package may be partly filled, so its contents count only when the
 * result is true.
 */
#include "mods/package/manifest_reader.h"

#include <algorithm>
#include <map>
#include <type_traits>
#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <vector>

#include "config/toml_guard.h"
#include "mods/package/manifest_rules.h"
#include "mods/package/version.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// Deriving from runtime_error lets the one catch in read_mod_manifest handle a broken rule
// together with the exceptions of the TOML and standard libraries.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it lets callers use a looked-up pointer right after "if (!o) fail(...)" without
// an else branch.
[[noreturn]] void fail(const std::string& message) { throw Refusal(message); }

// Throws the library's type error when the value is not a table, so a wrong shape ends the read
// here too.
bool has(const toml::value& t, const char* key) { return t.as_table().count(key) != 0; }

// The elements of an array of tables; anything else fails with the
// library's message.
std::vector<const toml::value*> tables_of(const toml::value& t, const char* key) {
    // The pointers lead into the parsed document and hold while it lives. Reader::places uses
    // these same addresses as its keys, so elements must not be copied on the way.
    std::vector<const toml::value*> out;
    if (!has(t, key)) return out;
    const toml::value& v = toml::find(t, key);
    // A section written with single brackets, such as [option], is a table rather than an array
    // and fails on this line.
    for (const toml::value& e : v.as_array()) {
        (void)e.as_table();
        out.push_back(&e);
    }
    return out;
}

// The table at `key` (which must be a table).
const toml::value& table_at(const toml::value& t, const char* key) {
    const toml::value& v = toml::find(t, key);
    (void)v.as_table();
    return v;
}

// The keys of a table in byte order (the library's tables are unordered).
std::vector<std::string> sorted_keys(const toml::value& t) {
    std::vector<std::string> keys;
    for (const auto& kv : t.as_table()) keys.push_back(kv.first);
    // Sorting makes the first reported key the same on each run, whatever order the hash table
    // yields.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Why a file a manifest names is not taken from inside its package.
constexpr const char* kOutside = "an absolute path, a way up through \"..\", a link out or a control byte";

// A file name from a manifest as a message shows it: quoted, a control byte
// as \xNN, at most 120 bytes.
std::string shown_name(const std::string& name) {
    // The limit counts bytes of the name, not of the output: a newline takes one of the 120 but is
    // shown as the four characters \x0A. A longer name ends in "..." before the closing quote.
    std::string out = "\"";
    for (size_t i = 0; i < name.size() && i < 120; ++i) {
        // Without the unsigned cast, bytes from 0x80 up, as in UTF-8 text, could be negative and
        // would be shown as control bytes.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c != 0x7f) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + (name.size() > 120 ? "...\"" : "\"");
}

// The strict counterpart of Reader::unknown_keys: here an unlisted key refuses the manifest, and
// the first one in byte order is named. The message has to end with its own separator, since the
// key is appended directly.
void closed_keys(const toml::value& t, std::initializer_list<const char*> allowed, const std::string& message) {
    for (const std::string& k : sorted_keys(t)) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || k == a;
        if (!ok) fail(message + k);
    }
}

// Types without a branch of their own are tested as integers, so reading a new type needs a branch
// both here and in type_name. For an array only the outer shape is tested, not its elements.
template <class T>
bool holds(const toml::value& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.is_string();
    else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return v.is_array();
    else return v.is_integer();
}
template <class T>
const char* type_name() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "true or false";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return "an array of strings";
    else return "a whole number";
}

// The keys each table of a manifest may hold. A key outside them is read by
// nothing, so a misspelt one ("defualt_enabled") would otherwise leave its
// feature as if the line were not there without a word.
struct KnownKeys {
    // Matched against Reader::Place::kind: the empty text is the top level, and "option choice" is
    // a choice inside an option.
    const char* table;
    std::initializer_list<const char*> keys;
};
// A key that the Reader starts to read must be added here as well, or manifests that use it get an
// "unknown key" note. Tables checked by closed_keys, such as requirement and replace_from, have no
// row.
const KnownKeys kKnownKeys[] = {
    {"", {"format_version", "id", "version", "name", "author", "author_link", "description", "license",
          "source_name", "source_url", "resolver", "save_compatibility", "channel", "prepare", "target",
          "dependency", "conflicts", "feature", "option", "resource", "constraint", "requirement", "patch",
          "overlay", "plugin", "derived_disc"}},
    {"author_link", {"name", "url"}},
    {"target", {"game_id", "exe_sha256", "disc_sha256"}},
    {"dependency", {"id", "version"}},
    {"feature", {"id", "name", "author", "description", "group", "default_enabled", "hidden", "quick", "vsync",
                 "channel"}},
    {"option", {"feature", "id", "label", "description", "group", "disabled_by", "type", "default", "choice", "min",
                "max", "step"}},
    {"option choice", {"value", "label"}},
    {"resource", {"feature", "id", "label", "description", "file_patterns", "file_description", "texture_game_id",
                  "format", "required", "when_option", "when_value", "when", "size", "sha256", "shared_source",
                  "input_only", "hidden", "default"}},
    {"constraint", {"feature", "kind", "direction", "options", "requires_feature", "requires_option",
                    "requires_value"}},
    {"patch", {"feature", "target", "address", "offset", "expected", "replace", "replace_from", "fields", "order",
               "when_option", "when_value", "when", "when_integer"}},
    {"overlay", {"feature", "target", "offset", "file", "resource", "resource_offset", "size", "sha256",
                 "expected_sha256", "order", "when_option", "when_value", "when", "when_feature"}},
    {"plugin", {"feature", "id", "order", "netplay", "when_option", "when_value", "when"}},
    {"derived_disc", {"kind", "patch", "patch_sha256", "output_size", "output_sha256", "when_option", "when_value",
                      "when"}},
};

// Holds references to the caller's path, package and document, so it must not outlive the read.
// Lookups go to the package being filled and therefore see just what earlier steps have stored.
struct Reader {
    const fs::path& path;
    ModPackage& p;
    const toml::value& doc;
    // Where each table of the document sits ("[[feature]] 2", "[[patch]] 1
    // replace_from") for the reader's messages, and which table it is
    // ("feature", "option choice").
    struct Place {
        std::string label, kind;
    };
    // Keyed by the address of the parsed value, which works because the document is neither
    // changed nor moved during the read.
    std::map<const toml::value*, Place> places;

    // Covers the top level, its tables and arrays of tables, and one level inside those array
    // elements. The second choice of the third option gets the label "[[option]] 3 choice 2" and
    // the kind "option choice".
    void place_tables() {
        places[&doc] = {"top level", ""};
        for (const auto& [key, v] : doc.as_table()) {
            if (v.is_table()) places[&v] = {"[" + key + "]", key};
            if (!v.is_array()) continue;
            int n = 0;
            for (const toml::value& e : v.as_array()) {
                // Elements that are not tables get no place and no number, so the count shown in
                // messages runs over tables alone.
                if (!e.is_table()) continue;
                const std::string at = "[[" + key + "]] " + std::to_string(++n);
                places[&e] = {at, key};
                for (const auto& [sub, sv] : e.as_table()) {
                    if (sv.is_table()) places[&sv] = {at + " " + sub, key + " " + sub};
                    if (!sv.is_array()) continue;
                    int m = 0;
                    for (const toml::value& se : sv.as_array())
                        if (se.is_table()) places[&se] = {at + " " + sub + " " + std::to_string(++m), key + " " + sub};
                }
            }
        }
    }
    std::string place(const toml::value& t) const {
        const auto it = places.find(&t);
        // A table nested deeper than place_tables goes has no entry, and its messages fall back to
        // the general word.
        return it != places.end() ? it->second.label : "manifest";
    }
    // Records a problem without stopping. The text goes into the package's reading_notes, so it
    // reaches whoever receives the package.
    void note(const toml::value& t, const std::string& text) {
        p.reading_notes.push_back(path.string() + ": " + place(t) + ": " + text);
    }

    // Required: absent or another type fails, naming the key.
    template <class T>
    T required(const toml::value& t, const char* key) const {
        const auto& tab = t.as_table();
        const auto it = tab.find(key);
        if (it == tab.end()) fail(place(t) + ": " + key + " is missing");
        // Testing the type before toml::get gives a message that names the place and the key in
        // the manifest's own terms.
        if (!holds<T>(it->second)) fail(place(t) + ": " + key + " must be " + type_name<T>());
        return toml::get<T>(it->second);
    }
    // Optional: absent gives the default; another type fails.
    template <class T>
    T optional(const toml::value& t, const char* key, T fallback) const {
        // Only absence gives the fallback. A present key goes through required, so a wrong type
        // still refuses the manifest.
        return has(t, key) ? required<T>(t, key) : fallback;
    }
    // Lenient: absent gives the default; another type gives it too, and the
    // reader says so.
    template <class T>
    bool lenient_ok(const toml::value& t, const char* key, const std::string& fallback) {
        // True means the key is present with the right type and the caller may fetch it. Absence
        // is silent, while a wrong type leaves a note; both make the caller use its fallback.
        const auto& tab = t.as_table();
        const auto it = tab.find(key);
        if (it == tab.end()) return false;
        if (holds<T>(it->second)) return true;
        note(t, std::string(key) + " is not " + type_name<T>() + "; read as " + fallback);
        return false;
    }
    std::string lenient_string(const toml::value& t, const char* key, const std::string& fallback) {
        // The added quotes belong to the note's wording; the value returned is the bare fallback.
        return lenient_ok<std::string>(t, key, "\"" + fallback + "\"") ? toml::get<std::string>(toml::find(t, key))
                                                                        : fallback;
    }
    int64_t lenient_int(const toml::value& t, const char* key, int64_t fallback) {
        return lenient_ok<int64_t>(t, key, std::to_string(fallback)) ? toml::get<int64_t>(toml::find(t, key))
                                                                     : fallback;
    }
    bool lenient_bool(const toml::value& t, const char* key, bool fallback) {
        // As an example, hidden = "yes" is a string, so it leaves a note and reads as the fallback
        // false.
        return lenient_ok<bool>(t, key, fallback ? "true" : "false") ? toml::get<bool>(toml::find(t, key)) : fallback;
    }

    // Names each key of a table the reader does not know, table by table in
    // the order of their places.
    void unknown_keys() {
        // The map is ordered by address, which changes from run to run, so the places are sorted
        // by label first. Labels compare as text: "[[patch]] 10" comes before "[[patch]] 2".
        std::vector<std::pair<std::string, const toml::value*>> order;
        for (const auto& [at, where] : places) order.emplace_back(where.label, at);
        std::sort(order.begin(), order.end());
        for (const auto& [label, at] : order) {
            const KnownKeys* known = nullptr;
            for (const KnownKeys& k : kKnownKeys)
                if (places[at].kind == k.table) known = &k;
            if (!known) continue;  // tables the reader checks whole itself, and the option tables of `when`
            for (const std::string& k : sorted_keys(*at)) {
                bool ok = false;
                for (const char* a : known->keys) ok = ok || k == a;
                if (!ok) note(*at, "unknown key " + k + " (not read)");
            }
        }
    }

    bool feature_exists(const std::string& id) const { return find_feature(p, id) != nullptr; }
    bool legacy() const { return is_legacy_package(p); }
    // A key newer than the declared format refuses the manifest instead of being ignored. It reads
    // p.format_version, so package_keys has to run before the other sections.
    void gate(int version, const char* message) const {
        if (p.format_version < version) fail(message);
    }

    // Merges the two spellings of a condition, the when_option and when_value pair and the when
    // table, into one map. Each entry is then checked against the options of the same feature, so
    // options() must have run.
    void read_conditions(const toml::value& t, const std::string& feature, ModConditions& out,
                         const std::string& prefix) {
        const std::string when_option = optional<std::string>(t, "when_option", "");
        const std::string when_value = optional<std::string>(t, "when_value", "");
        if (when_option.empty() != when_value.empty())
            fail(prefix + " condition requires both when_option and when_value");
        if (!when_option.empty()) out[when_option] = when_value;
        if (has(t, "when")) {
            const toml::value& when = table_at(t, "when");
            for (const std::string& k : sorted_keys(when)) {
                // Values are read as text even for integer options, so level = "2" is accepted
                // here while level = 2 fails with the library's message.
                const std::string v = toml::find<std::string>(when, k);
                const auto it = out.find(k);
                // Naming one option in both spellings is fine while the values agree. With
                // when_option "mode" and when_value "a", a when table holding mode = "a" adds
                // nothing, and mode = "b" is refused.
                if (it != out.end() && it->second != v) fail(prefix + " has conflicting conditions for " + k);
                out[k] = v;
            }
        }
        for (const auto& [option_id, value] : out) {
            const ModOption* o = find_option(p, feature, option_id);
            if (!o) fail(prefix + " references unknown option");
            // A condition on a value the option cannot take would never hold, so it is refused
            // while the manifest is read.
            if (!valid_option_value(*o, value)) fail(prefix + " condition has invalid option value");
        }
    }

    void package_keys() {
        // A format_version outside 32 bits must not wrap into the accepted range.
        const int64_t fv = required<int64_t>(doc, "format_version");
        // The value 4294967297 would become 1 in a plain 32-bit cast; here it becomes 0, which the
        // range test further down refuses.
        p.format_version = fv < INT32_MIN || fv > INT32_MAX ? 0 : int32_t(fv);
        p.id = required<std::string>(doc, "id");
        p.version = required<std::string>(doc, "version");
        p.name = required<std::string>(doc, "name");
        p.author = optional<std::string>(doc, "author", "");
        for (const toml::value* link : tables_of(doc, "author_link")) {
            ModAuthorLink l;
            l.name = required<std::string>(*link, "name");
            l.url = required<std::string>(*link, "url");
            // Starting from the empty-name test lets one flag cover both an empty and a repeated
            // name.
            bool dup = l.name.empty();
            for (const ModAuthorLink& e : p.author_links) dup = dup || e.name == l.name;
            if (dup) fail("empty or duplicate author link name");
            if (!valid_web_url(l.url)) fail("author link URL must use http or https");
            p.author_links.push_back(l);
        }
        p.description = optional<std::string>(doc, "description", "");
        p.license = optional<std::string>(doc, "license", "");
        p.source_name = optional<std::string>(doc, "source_name", "");
        p.source_url = optional<std::string>(doc, "source_url", "");
        if (!p.source_url.empty()) {
            if (!valid_web_url(p.source_url)) fail("source URL must use http or https");
            if (p.source_name.empty()) p.source_name = "Project page";
        }
        p.resolver = optional<std::string>(doc, "resolver", "declarative");
        p.save_compatibility = optional<std::string>(doc, "save_compatibility", "shared");
        // Without the key the channel keeps the value ModPackage{} gave it. Features copy this
        // channel, so it has to be settled before features() runs.
        if (has(doc, "channel")) {
            if (!mod_channel_from_name(required<std::string>(doc, "channel"), p.channel))
                fail("channel must be stable, experimental or developer");
        }
        // The folder of the manifest. Overlay files, resource defaults and derived disc patches
        // are all resolved below it.
        p.root = path.parent_path();
        // Comes after the keys above are read, so a manifest that lacks its name is refused for
        // that before its version number is judged.
        if (p.format_version < 1 || p.format_version > 11) fail("unsupported format_version");
        if (!valid_mod_id(p.id)) fail("invalid package id");
        if (!parse_semver(p.version).valid) fail("invalid semantic version");
        if (p.name.empty()) fail("package name is empty");
        // rfind with start position 0 can match at the very beginning alone, which makes it a
        // prefix test.
        if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
            fail("resolver must be declarative or builtin:<id>");
        if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
            fail("save_compatibility must be shared or isolated");
        // Kept in the package because resources() looks at it later: an input_only resource is
        // refused when no provider is named here.
        p.prepare = lenient_string(doc, "prepare", "");
        if (!p.prepare.empty() && (p.format_version < 9 || !valid_mod_id(p.prepare)))
            fail("media preparation requires format_version 9 and a valid provider id");
    }

    void targets_dependencies_conflicts() {
        for (const toml::value* t : tables_of(doc, "target")) {
            ModTarget target;
            target.game_id = required<std::string>(*t, "game_id");
            // Both hashes are optional at this point. overlays() later insists on disc_sha256 for
            // every target once the package has an overlay.
            target.exe_sha256 = optional<std::string>(*t, "exe_sha256", "");
            target.disc_sha256 = optional<std::string>(*t, "disc_sha256", "");
            if (target.game_id.empty()) fail("target game_id is empty");
            p.targets.push_back(target);
        }
        if (p.targets.empty()) fail("package has no [[target]] entries");
        for (const toml::value* d : tables_of(doc, "dependency")) {
            ModRequirement r;
            r.id = required<std::string>(*d, "id");
            // An absent version reads as "*". Whether the dependency exists is not looked up here;
            // its id is checked for form alone.
            r.version = optional<std::string>(*d, "version", "*");
            if (!valid_mod_id(r.id)) fail("invalid dependency id");
            p.dependencies.push_back(r);
        }
        if (has(doc, "conflicts")) {
            p.conflicts = toml::find<std::vector<std::string>>(doc, "conflicts");
            for (const std::string& c : p.conflicts)
                if (!valid_mod_id(c)) fail("invalid conflict id");
        }
    }

    void features() {
        // A manifest without features gets a single one with the id "legacy", built from the
        // package's own texts. Later sections can then attach their entries to a feature in both
        // styles of package.
        if (!has(doc, "feature")) {
            ModFeature f;
            f.id = "legacy";
            f.name = p.name;
            f.author = p.author;
            f.description = p.description;
            f.channel = p.channel;
            f.legacy = true;
            p.features.push_back(f);
            return;
        }
        const std::vector<const toml::value*> list = tables_of(doc, "feature");
        for (const toml::value* t : list) {
            ModFeature f;
            f.id = required<std::string>(*t, "id");
            f.name = required<std::string>(*t, "name");
            f.author = optional<std::string>(*t, "author", "");
            f.description = optional<std::string>(*t, "description", "");
            f.group = optional<std::string>(*t, "group", "General");
            f.default_enabled = lenient_bool(*t, "default_enabled", false);
            f.hidden = lenient_bool(*t, "hidden", false);
            f.quick = lenient_bool(*t, "quick", false);
            if (has(*t, "vsync")) {
                gate(11, "feature vsync requires format_version 11");
                // The key has one accepted value. Leaving it out is the way to say nothing about
                // vsync, so "on" is refused as well.
                if (required<std::string>(*t, "vsync") != "off") fail("feature vsync must be \"off\"");
                f.vsync_off = true;
            }
            // A feature starts with the package's channel and may replace it with its own from
            // format version 6.
            f.channel = p.channel;
            if (has(*t, "channel")) {
                gate(6, "per-feature channel requires format_version 6");
                if (!mod_channel_from_name(required<std::string>(*t, "channel"), f.channel))
                    fail("channel must be stable, experimental or developer");
            }
            // The duplicate test looks at the features stored so far, so it has to come before
            // this one is added.
            if (!valid_mod_id(f.id) || feature_exists(f.id)) fail("invalid or duplicate feature id");
            if (f.name.empty()) fail("feature name is empty");
            p.features.push_back(f);
        }
        // Reached by an empty array such as feature = [], which counts as present and so does not
        // get the "legacy" feature.
        if (p.features.empty()) fail("package has no [[feature]] entries");
    }

    void options() {
        const bool leg = legacy();
        for (const toml::value* t : tables_of(doc, "option")) {
            ModOption o;
            // In a legacy package the option belongs to the "legacy" feature, and a feature key is
            // not looked at.
            o.feature = leg ? "legacy" : required<std::string>(*t, "feature");
            o.id = required<std::string>(*t, "id");
            o.label = required<std::string>(*t, "label");
            o.description = optional<std::string>(*t, "description", "");
            o.group = optional<std::string>(*t, "group", "General");
            o.disabled_by = optional<std::string>(*t, "disabled_by", "");
            const std::string type = required<std::string>(*t, "type");
            if (!feature_exists(o.feature)) fail("option references unknown feature " + shown_name(o.feature));
            // Ids are looked up within one feature, so two features may each have an option of the
            // same name.
            if (!valid_mod_id(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
            if (type == "boolean") {
                o.type = ModOptionType::boolean;
                // `default = true` and `default = "true"` say the same.
                const auto d = t->as_table().find("default");
                // A default that is neither a boolean nor a string, such as 1, leaves a note and
                // reads as "false".
                o.default_value = d != t->as_table().end() && d->second.is_boolean()
                                      ? (d->second.as_boolean() ? "true" : "false")
                                      : lenient_string(*t, "default", "false");
                if (o.default_value != "true" && o.default_value != "false")
                    fail("boolean default must be true or false");
            } else if (type == "choice") {
                o.type = ModOptionType::choice;
                o.default_value = required<std::string>(*t, "default");
                const toml::value& arr = toml::find(*t, "choice");
                for (const toml::value& c : arr.as_array()) {
                    (void)c.as_table();
                    o.choices.push_back({required<std::string>(c, "value"), required<std::string>(c, "label")});
                }
                // An empty choice list fails by this test too, because no entry can match the
                // default.
                bool found = false;
                for (const ModChoice& c : o.choices) found = found || c.value == o.default_value;
                if (!found) fail("choice default is not declared");
            } else if (type == "integer") {
                o.type = ModOptionType::integer;
                o.min = required<int64_t>(*t, "min");
                o.max = required<int64_t>(*t, "max");
                o.step = lenient_int(*t, "step", 1);
                const int64_t def = required<int64_t>(*t, "default");
                // The order of the tests protects the last one: step is at least 1 before the
                // division, and min is at most def before the subtraction. Unsigned arithmetic
                // holds even the full 64-bit span. With min -10 and step 5, a default of 0 gives
                // 10 % 5 = 0 and passes, while 3 gives 13 % 5 = 3 and is refused.
                const bool ok = o.min <= o.max && o.step >= 1 && o.min <= def && def <= o.max &&
                                (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) == 0;
                if (!ok) fail("invalid integer bounds/default");
                o.default_value = std::to_string(def);
            } else {
                fail("unknown option type");
            }
            p.options.push_back(o);
        }
        // A second pass over the finished list, so disabled_by may name an option that the
        // manifest declares further down.
        for (const ModOption& o : p.options) {
            if (o.disabled_by.empty()) continue;
            if (o.disabled_by == o.id) fail("option disabled_by references itself");
            const ModOption* d = find_option(p, o.feature, o.disabled_by);
            if (!d || d->type != ModOptionType::boolean)
                fail("option disabled_by must name a boolean option in the same feature");
        }
    }

    void resources() {
        if (!has(doc, "resource")) return;
        gate(5, "resources require format_version 5");
        const bool leg = legacy();
        for (const toml::value* t : tables_of(doc, "resource")) {
            ModResource r;
            r.feature = leg ? "legacy" : required<std::string>(*t, "feature");
            r.id = required<std::string>(*t, "id");
            r.label = required<std::string>(*t, "label");
            r.description = lenient_string(*t, "description", "");
            r.file_patterns = lenient_string(*t, "file_patterns", "");
            r.file_description = lenient_string(*t, "file_description", "");
            r.texture_game_id = lenient_string(*t, "texture_game_id", "");
            r.format = lenient_string(*t, "format", "file");
            r.required = lenient_bool(*t, "required", false);
            read_conditions(*t, r.feature, r.conditions, "resource");
            if (!r.conditions.empty()) gate(10, "conditional resources require format_version 10");
            // Giving either size or sha256, or choosing one of the three media formats, makes both
            // keys mandatory. A "file" resource with a hash but no size therefore fails as missing
            // its size.
            if (has(*t, "size") || has(*t, "sha256") || r.format == "n64-rom" || r.format == "psx-disc" ||
                r.format == "psx-mode2") {
                gate(8, "verified media requires format_version 8");
                const int64_t size = required<int64_t>(*t, "size");
                r.sha256 = required<std::string>(*t, "sha256");
                // The limit for psx-mode2 is higher than the 512 MiB that applies to the other
                // formats.
                const int64_t limit = r.format == "psx-mode2" ? 1051200000 : 536870912;
                const bool format_ok =
                    r.format == "file" || r.format == "n64-rom" || r.format == "psx-disc" || r.format == "psx-mode2";
                if (size < 1 || size > limit || !is_lower_sha256(r.sha256) || !format_ok)
                    fail("invalid verified media identity or format");
                // overlays() accepts a resource as its source only when this size is not 0 and the
                // hash is well formed.
                r.size = size;
            }
            r.shared_source = lenient_string(*t, "shared_source", "");
            r.input_only = lenient_bool(*t, "input_only", false);
            r.hidden = lenient_bool(*t, "hidden", false);
            r.default_path = lenient_string(*t, "default", "");
            // A default has to be something the package can ship itself: a plain file or folder,
            // not an input or shared source and not one of the media formats.
            if (!r.default_path.empty() &&
                (!safe_archive_name(r.default_path) || r.input_only || !r.shared_source.empty() ||
                 !(r.format == "file" || r.format == "folder" || r.format == "directory")))
                fail("resource default must be a safe package-relative file or folder");
            if (!r.default_path.empty()) {
                // A default the package does not hold serves nothing: the
                // resource is then unset until the player chooses one.
                const fs::path at = p.root / r.default_path;
                const bool folder = r.format != "file";
                // The error_code form keeps a failed lookup from throwing. The status it returns
                // then does not count as existing, which leads to a note instead of a refusal.
                std::error_code ec;
                // status follows links, so a link to a file elsewhere passes the existence and
                // type tests; path_stays_inside is asked last for that case.
                const fs::file_status st = fs::status(at, ec);
                std::string why;
                if (!fs::exists(st)) why = "is not in the package";
                else if (folder ? !fs::is_directory(st) : !fs::is_regular_file(st))
                    why = folder ? "is not a folder" : "is not a regular file";
                else if (!path_stays_inside(p.root, r.default_path)) why = "leads out of the package";
                if (!why.empty())
                    note(*t, "default " + shown_name(r.default_path) + " " + why +
                                 "; the resource is unset until the player chooses one");
            }
            if (r.input_only || r.hidden || !r.shared_source.empty())
                gate(9, "source bindings require format_version 9");
            // The three keys build on each other: shared_source needs input_only, and input_only
            // in turn needs the package's prepare key.
            if (!r.shared_source.empty() && (!r.input_only || !valid_mod_id(r.shared_source)))
                fail("shared_source requires an input resource and valid id");
            if (r.input_only && p.prepare.empty()) fail("source inputs require a trusted preparer");
            if (!feature_exists(r.feature)) fail("resource references unknown feature " + shown_name(r.feature));
            // The feature is checked just before, so an id is reported as a duplicate only within
            // a feature that exists.
            if (!valid_mod_id(r.id) || find_resource(p, r.feature, r.id)) fail("invalid or duplicate resource id");
            if (r.label.empty()) fail("resource label is empty");
            if (r.format != "file" && r.format != "directory" && r.format != "folder" && r.format != "n64-rom" &&
                r.format != "psx-disc" && r.format != "psx-mode2")
                fail("unsupported resource format");
            p.resources.push_back(r);
        }
    }

    void constraints() {
        if (!has(doc, "constraint")) return;
        gate(3, "constraints require format_version 3");
        for (const toml::value* t : tables_of(doc, "constraint")) {
            ModConstraint c;
            // Features and options are complete by now, so a constraint may name ones declared
            // anywhere in the document.
            c.feature = required<std::string>(*t, "feature");
            const std::string kind = required<std::string>(*t, "kind");
            if (!feature_exists(c.feature)) fail("constraint references unknown feature " + shown_name(c.feature));
            if (kind == "ordered_integer") {
                c.kind = ModConstraintKind::ordered_integer;
                const std::string direction = required<std::string>(*t, "direction");
                c.options = toml::find<std::vector<std::string>>(*t, "options");
                if (direction == "nondecreasing") c.direction = ModOrderDirection::nondecreasing;
                else if (direction == "nonincreasing") c.direction = ModOrderDirection::nonincreasing;
                else fail("ordered_integer direction must be nondecreasing or nonincreasing");
                // An order needs something to compare, and a single option would satisfy it
                // whatever its value.
                if (c.options.size() < 2) fail("ordered_integer requires at least two options");
                std::set<std::string> seen;
                for (const std::string& id : c.options) {
                    const ModOption* o = find_option(p, c.feature, id);
                    if (!o || o->type != ModOptionType::integer)
                        fail("ordered_integer must reference same-feature integer options");
                    // insert reports false in second when the id was already there.
                    if (!seen.insert(id).second) fail("ordered_integer contains a duplicate option");
                }
                std::string message;
                // Stands in for a player's settings by answering each option id with its declared
                // default. The empty result for an unknown id is not reached from this list, as
                // the loop above has checked every entry.
                const auto defaults = [&](const std::string& id) {
                    const ModOption* o = find_option(p, c.feature, id);
                    return o ? o->default_value : std::string();
                };
                // The defaults have to satisfy the constraint themselves, so a package cannot
                // start out in a state that its own rule forbids.
                if (!constraint_satisfied(p, c, defaults, &message)) fail("constraint defaults are invalid: " + message);
            } else if (kind == "requires_feature") {
                c.kind = ModConstraintKind::requires_feature;
                gate(4, "requires_feature constraints require format_version 4");
                c.requires_feature = required<std::string>(*t, "requires_feature");
                if (!feature_exists(c.requires_feature)) fail("requires_feature references unknown feature " + shown_name(c.requires_feature));
                c.requires_option = lenient_string(*t, "requires_option", "");
                c.requires_value = lenient_string(*t, "requires_value", "");
                // Both empty means the other feature is merely required; both filled also ties it
                // to one option value. One without the other is refused.
                if (c.requires_option.empty() != c.requires_value.empty())
                    fail("requires_feature option constraint requires both requires_option and requires_value");
                if (!c.requires_option.empty()) {
                    // Looked up in the required feature, not in the one that owns the constraint.
                    const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
                    if (!o) fail("requires_feature references unknown option");
                    if (!valid_option_value(*o, c.requires_value))
                        fail("requires_feature references invalid option value");
                }
            } else {
                fail("unknown constraint kind");
            }
            p.constraints.push_back(c);
        }
    }

    void requirements() {
        if (!has(doc, "requirement")) return;
        if (legacy()) fail("requirements require explicit [[feature]] ownership");
        gate(7, "requirements require format_version 7");
        for (const toml::value* t : tables_of(doc, "requirement")) {
            // A misspelt key here refuses the manifest. With just a note, a requirement whose
            // "when" was mistyped would apply without its condition.
            closed_keys(*t, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                        "requirement has unknown field: ");
            ModFeatureRequirement r;
            r.feature = required<std::string>(*t, "feature");
            if (!feature_exists(r.feature)) fail("requirement references unknown feature " + shown_name(r.feature));
            r.package = required<std::string>(*t, "package");
            r.requires_feature = required<std::string>(*t, "requires_feature");
            r.version = lenient_string(*t, "version", "*");
            // The other package is not available during this read, so its ids are checked for form
            // and not for existence.
            if (!valid_mod_id(r.package) || !valid_mod_id(r.requires_feature))
                fail("requirement references an invalid id");
            if (r.package == p.id)
                fail("requirement names its own package; use a requires_feature [[constraint]] instead");
            // Leaving the key out gives "*", but an empty text is refused instead of being taken
            // as the same thing.
            if (r.version.empty()) fail("requirement version is empty");
            // Conditions refer to options of the feature in this package that has the requirement,
            // not to options of the package it asks for.
            read_conditions(*t, r.feature, r.conditions, "requirement");
            p.requirements.push_back(r);
        }
    }

    // True when eight bytes hold a MIPS LUI followed by an ORI that reads and writes the register
    // LUI loaded. The words 0x3C081234 and 0x35085678 pass, both using register 8. Register 0 is
    // refused because it ignores writes. The caller must make sure that eight bytes exist at off.
    static bool linked_lui_ori(const std::vector<uint8_t>& g, size_t off) {
        auto word = [&](size_t at) {
            // Instruction words are stored low byte first.
            return uint32_t(g[at]) | uint32_t(g[at + 1]) << 8 | uint32_t(g[at + 2]) << 16 | uint32_t(g[at + 3]) << 24;
        };
        const uint32_t lui = word(off), ori = word(off + 4);
        const uint32_t r = (lui >> 16) & 31;
        return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && r != 0 && (ori >> 26) == 0x0D &&
               ((ori >> 21) & 31) == r && ((ori >> 16) & 31) == r;
    }

    // Checks the two ends of the option's range, which covers every value between them. With an
    // encoding whose maximum is 255, a range of 0 to 255 fits, but an addend of 1 raises the top
    // to 256 and is refused.
    static bool range_fits(const ModOption& o, int64_t addend, ModValueEncoding e) {
        int64_t lo = 0, hi = 0;
        if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
        // The cast of hi cannot hide a negative number: lo is at least 0 here, and options() has
        // made sure that min is not above max.
        return lo >= 0 && uint64_t(hi) <= mod_encoding_max(e);
    }

    void patches() {
        const bool leg = legacy();
        // Gives a patch without an order key its zero-based position in the manifest, so patches
        // default to the order they are written in.
        int64_t counter = 0;
        for (const toml::value* t : tables_of(doc, "patch")) {
            ModPatch m;
            m.feature = leg ? "legacy" : required<std::string>(*t, "feature");
            if (!feature_exists(m.feature)) fail("patch references unknown feature " + shown_name(m.feature));
            const std::string target = required<std::string>(*t, "target");
            if (target == "main_exe") {
                m.target = ModPatchTarget::main_exe;
                m.address = required<int64_t>(*t, "address");
                if (m.address < 0) fail("patch address is negative");
            } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
                // "disc" is another spelling of "disc_raw". Disc targets read the key "offset"
                // where main_exe reads "address", but both end up in m.address.
                m.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
                m.address = required<int64_t>(*t, "offset");
                if (m.address < 0) fail("patch offset is negative");
            } else {
                fail("patch target must be main_exe, disc_raw, or disc_user");
            }
            // The bytes that should be at the location before the change. Their length fixes the
            // size of the patch, and every replacement below is measured against it.
            if (!parse_hex_bytes(required<std::string>(*t, "expected"), m.expected) || m.expected.empty())
                fail("patch expected must be non-empty hex");
            const int kinds = int(has(*t, "replace")) + int(has(*t, "replace_from")) + int(has(*t, "fields"));
            if (kinds != 1) fail("patch requires exactly one of replace, replace_from, or fields");
            const size_t glen = m.expected.size();
            if (has(*t, "replace")) {
                // Equal lengths mean a patch overwrites in place and shifts nothing behind it.
                if (!parse_hex_bytes(required<std::string>(*t, "replace"), m.replace) || m.replace.size() != glen)
                    fail("patch expected/replace must be equal-length non-empty hex");
            } else if (has(*t, "replace_from")) {
                const toml::value& rf = table_at(*t, "replace_from");
                gate(2, "replace_from requires format_version 2");
                closed_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"},
                            "replace_from has unknown field: ");
                m.replace_from_option = required<std::string>(rf, "option");
                const std::string encoding = required<std::string>(rf, "encoding");
                m.replace_from_offset = lenient_int(rf, "offset", 0);
                if (m.replace_from_offset < 0) fail("replace_from offset must not be negative");
                m.addend = lenient_int(rf, "addend", 0);
                m.omit_when_default = lenient_bool(rf, "omit_when_default", false);
                if (!parse_value_encoding(encoding, m.encoding)) fail("replace_from encoding is unsupported");
                if (m.encoding == ModValueEncoding::mips_lui_ori_u32 || m.omit_when_default)
                    gate(3, "typed MIPS encodings and omit_when_default require format_version 3");
                const ModOption* o = find_option(p, m.feature, m.replace_from_option);
                if (!o || o->type != ModOptionType::integer)
                    fail("replace_from must reference a same-feature integer option");
                // Testing off against glen first keeps the unsigned subtraction from wrapping.
                // With four expected bytes and offset 2, two remain, so a four-byte encoding is
                // refused.
                const uint64_t off = uint64_t(m.replace_from_offset);
                if (off > glen || glen - off < mod_encoding_width(m.encoding))
                    fail("replace_from value exceeds expected byte range");
                // Checked for the whole option range now, so no value a player can pick will fail
                // to fit later.
                if (!range_fits(*o, m.addend, m.encoding)) fail("replace_from option range/addend does not fit encoding");
                if (m.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    // This encoding rewrites an instruction pair and not plain data, so the patch
                    // has to be exactly those eight bytes at a word-aligned address. That also
                    // gives linked_lui_ori the eight bytes it reads.
                    if (m.target != ModPatchTarget::main_exe || glen != 8 || off != 0 || m.addend != 0 ||
                        m.address % 4 != 0)
                        fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                             "offset zero without an addend");
                    if (!linked_lui_ori(m.expected, 0))
                        fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
                }
            } else {
                gate(4, "sparse patch fields require format_version 4");
                const std::vector<const toml::value*> fields = tables_of(*t, "fields");
                if (fields.empty()) fail("sparse patch fields must not be empty");
                // Collects the bytes claimed by the fields read so far, for the overlap test.
                std::vector<std::pair<uint64_t, uint64_t>> spans;  // [begin, end)
                for (const toml::value* f : fields) {
                    closed_keys(*f, {"offset", "replace", "option", "encoding", "addend"},
                                "sparse patch field has unknown field: ");
                    ModPatchField field;
                    field.offset = lenient_int(*f, "offset", 0);
                    if (field.offset < 0) fail("sparse patch field offset must not be negative");
                    const bool literal = has(*f, "replace");
                    const bool dynamic = has(*f, "option") || has(*f, "encoding") || has(*f, "addend");
                    // Equal flags mean that both kinds or neither was given. A lone addend counts
                    // as dynamic and then fails below for lack of an option.
                    if (literal == dynamic)
                        fail("sparse patch field requires exactly one of literal replace or option encoding");
                    const uint64_t off = uint64_t(field.offset);
                    uint64_t length = 0;
                    std::vector<std::pair<uint64_t, uint64_t>> mine;
                    if (dynamic) {
                        if (!has(*f, "option") || !has(*f, "encoding"))
                            fail("sparse dynamic field requires option and encoding");
                        field.option = required<std::string>(*f, "option");
                        const std::string encoding = required<std::string>(*f, "encoding");
                        field.addend = lenient_int(*f, "addend", 0);
                        if (!parse_value_encoding(encoding, field.encoding))
                            fail("sparse dynamic field encoding is unsupported");
                        const ModOption* o = find_option(p, m.feature, field.option);
                        if (!o || o->type != ModOptionType::integer)
                            fail("sparse dynamic field must reference a same-feature integer option");
                        if (!range_fits(*o, field.addend, field.encoding))
                            fail("sparse dynamic field option range/addend does not fit encoding");
                        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
                            // The bounds tests stand before linked_lui_ori in the chain, so it
                            // does not read past the expected bytes. Alignment is that of the
                            // field's own address: a patch at 0x1002 with a field at offset 2
                            // passes.
                            if (field.addend != 0 || m.target != ModPatchTarget::main_exe ||
                                (uint64_t(m.address) + off) % 4 != 0 || off > glen || glen - off < 8 ||
                                !linked_lui_ori(m.expected, size_t(off)))
                                fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard "
                                     "without an addend");
                            // Claims just the two 16-bit immediates, which are the low halves of
                            // the little-endian words. With off 8 the spans are 8 to 10 and 12 to
                            // 14.
                            mine = {{off, off + 2}, {off + 4, off + 6}};
                        } else {
                            mine = {{off, off + mod_encoding_width(field.encoding)}};
                        }
                        length = mod_encoding_width(field.encoding);
                    } else {
                        if (!parse_hex_bytes(required<std::string>(*f, "replace"), field.replace) ||
                            field.replace.empty())
                            fail("sparse patch literal field must be non-empty hex");
                        length = field.replace.size();
                        // Ends are exclusive, so a field at 0 with two bytes and another at 2
                        // touch without overlapping.
                        mine = {{off, off + length}};
                    }
                    if (off > glen || glen - off < length) fail("sparse patch field exceeds expected guard");
                    // Compares against earlier fields alone; the spans of this field are added
                    // afterwards, so it is not tested against itself.
                    for (const auto& a : mine)
                        for (const auto& b : spans)
                            if (a.first < b.second && b.first < a.second) fail("sparse patch fields overlap");
                    spans.insert(spans.end(), mine.begin(), mine.end());
                    m.fields.push_back(field);
                }
            }
            const uint64_t addr = uint64_t(m.address);
            if (m.target != ModPatchTarget::main_exe) {
                // A raw CD sector has 2352 bytes and its user data 2048. A four-byte raw patch at
                // offset 2350 would end at 2354 and is refused, while one at 2348 ends exactly at
                // the border and passes.
                const uint64_t sector = m.target == ModPatchTarget::disc_raw ? 2352 : 2048;
                if (addr % sector + glen > sector) fail("disc patch may not cross a sector boundary");
                // The quotient is the sector number, which has to fit in 32 bits.
                if (addr / sector >= (uint64_t{1} << 32)) fail("disc patch LBA exceeds runtime index range");
            } else if (addr >= (uint64_t{1} << 32) || glen > (uint64_t{1} << 32) - addr) {
                // Subtracting from 2^32 avoids an overflow in address plus length. Four bytes at
                // 0xFFFFFFFC end exactly at the limit and pass; five are refused.
                fail("main_exe patch exceeds 32-bit guest address space");
            }
            // A wrong type falls back to the position as well: order = "3" on the second patch
            // leaves a note and reads as 1.
            m.order = lenient_int(*t, "order", counter);
            read_conditions(*t, m.feature, m.conditions, "patch");
            if (!m.conditions.empty()) {
                // These two fields hold one entry only. The full set stays in m.conditions, which
                // is the one to use when a patch has several.
                m.when_option = m.conditions.begin()->first;
                m.when_value = m.conditions.begin()->second;
            }
            if (has(*t, "when_integer")) {
                const toml::value& wi = table_at(*t, "when_integer");
                gate(4, "when_integer requires format_version 4");
                closed_keys(wi, {"op", "option", "value"}, "when_integer has unknown field: ");
                m.has_when_integer = true;
                m.when_integer_option = required<std::string>(wi, "option");
                if (!parse_integer_op(required<std::string>(wi, "op"), m.when_integer_op))
                    fail("when_integer op must be eq, ne, lt, le, gt, or ge");
                m.when_integer_value = required<int64_t>(wi, "value");
                const ModOption* o = find_option(p, m.feature, m.when_integer_option);
                if (!o || o->type != ModOptionType::integer)
                    fail("when_integer must reference a same-feature integer option");
                if (m.when_integer_value < o->min || m.when_integer_value > o->max)
                    fail("when_integer value is outside option bounds");
                // Equality makes sense only for a value the option can reach. With min 0 and step
                // 5, comparing eq to 7 could never be true and is refused, while lt 7 still splits
                // the values and is allowed.
                if ((m.when_integer_op == ModIntegerPredicateOp::eq || m.when_integer_op == ModIntegerPredicateOp::ne) &&
                    (o->step < 1 || (uint64_t(m.when_integer_value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
                    fail("when_integer equality value is not selectable");
            }
            p.patches.push_back(m);
            ++counter;
        }
    }

    void overlays() {
        if (!has(doc, "overlay")) return;
        if (legacy()) fail("disc overlays require explicit [[feature]] ownership");
        int64_t counter = 0;
        for (const toml::value* t : tables_of(doc, "overlay")) {
            ModOverlay o;
            o.feature = required<std::string>(*t, "feature");
            if (!feature_exists(o.feature)) fail("overlay references unknown feature " + shown_name(o.feature));
            const std::string target = required<std::string>(*t, "target");
            if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
            else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
            else fail("overlay target must be disc_raw or disc_user");
            o.offset = required<int64_t>(*t, "offset");
            if (o.offset < 0) fail("overlay offset is negative");
            // The flags are equal when both keys or neither are given.
            if (has(*t, "file") == has(*t, "resource")) fail("overlay requires exactly one file or resource");
            const bool from_resource = has(*t, "resource");
            std::string file_text;
            if (from_resource) {
                gate(10, "resource overlays require format_version 10");
                o.resource = required<std::string>(*t, "resource");
                const ModResource* r = find_resource(p, o.feature, o.resource);
                // A slice can be checked here without opening the player's file because the
                // resource declares its exact size and hash. Those are optional for other
                // resources and mandatory for this use.
                if (!r || r->input_only || r->format != "file" || r->size == 0 || !is_lower_sha256(r->sha256))
                    fail("overlay requires a verified same-feature file resource");
                o.resource_offset = lenient_int(*t, "resource_offset", 0);
                o.size = required<int64_t>(*t, "size");
                // The offset is tested against the size before the subtraction, so the remainder
                // is not negative. For a resource of 100 bytes, offset 90 with size 10 fits and
                // size 11 does not.
                if (o.resource_offset < 0 || o.size < 1 || o.resource_offset > r->size ||
                    o.size > r->size - o.resource_offset)
                    fail("overlay resource slice is out of bounds");
            } else {
                file_text = required<std::string>(*t, "file");
                // A link inside the package must not read a file outside it.
                if (!safe_archive_name(file_text) || !path_stays_inside(p.root, file_text))
                    fail(place(*t) + ": overlay file " + shown_name(file_text) + " is outside the package (" +
                         kOutside + ")");
                // Stored as a full path below the package folder, while the messages keep the name
                // as the manifest wrote it.
                o.file = p.root / file_text;
            }
            o.sha256 = required<std::string>(*t, "sha256");
            o.expected_sha256 = optional<std::string>(*t, "expected_sha256", "");
            if (!is_lower_sha256(o.sha256) || (!o.expected_sha256.empty() && !is_lower_sha256(o.expected_sha256)))
                fail("overlay hashes must be lowercase SHA-256");
            if (from_resource) {
                // The resource's bytes are not read at this point, so its hashes are checked for
                // form alone, and the hash of the data being replaced becomes mandatory.
                if (o.expected_sha256.empty()) fail("resource overlay requires expected_sha256");
            } else {
                std::vector<uint8_t> bytes;
                std::string error;
                // Loads the whole payload, so reading a manifest takes time and memory in line
                // with its overlay files. The bytes are dropped after the hash comparison, and the
                // size comes from the file itself.
                if (!read_file(o.file, bytes, &error)) fail(error);
                if (bytes.empty()) fail("overlay payload is empty");
                if (fingerprint_text(bytes) != o.sha256) fail("overlay payload checksum failed");
                o.size = int64_t(bytes.size());
            }
            o.order = lenient_int(*t, "order", counter);
            read_conditions(*t, o.feature, o.conditions, "overlay");
            if (has(*t, "when_feature")) {
                const toml::value& wf = table_at(*t, "when_feature");
                gate(4, "overlay when_feature requires format_version 4");
                closed_keys(wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
                o.has_when_feature = true;
                o.when_package = required<std::string>(wf, "package");
                // The named feature may belong to another package, so its ids are checked for form
                // and not looked up.
                o.when_feature = required<std::string>(wf, "feature");
                o.when_enabled = required<bool>(wf, "enabled");
                if (!valid_mod_id(o.when_package) || !valid_mod_id(o.when_feature))
                    fail("overlay when_feature references an invalid id");
            }
            p.overlays.push_back(o);
            ++counter;
        }
        // Runs after all overlays are read, since one is enough to bind the package to exact
        // discs. An overlay replaces data at a fixed offset, which fits only a disc whose content
        // is known.
        if (!p.overlays.empty())
            for (const ModTarget& target : p.targets)
                if (!is_lower_sha256(target.disc_sha256))
                    fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    void plugins() {
        if (!has(doc, "plugin")) return;
        if (legacy()) fail("plugins require explicit [[feature]] ownership");
        gate(5, "plugins require format_version 5");
        int64_t counter = 0;
        for (const toml::value* t : tables_of(doc, "plugin")) {
            ModPlugin g;
            g.feature = required<std::string>(*t, "feature");
            if (!feature_exists(g.feature)) fail("plugin references unknown feature " + shown_name(g.feature));
            g.id = required<std::string>(*t, "id");
            if (!valid_mod_id(g.id)) fail("invalid plugin id");
            g.order = lenient_int(*t, "order", counter);
            // A value that is not a string leaves a note and reads as no class at all, while an
            // unknown string refuses the manifest.
            const std::string netplay = lenient_string(*t, "netplay", "");
            // The branches exclude each other, so a plugin carries at most one of the four flags,
            // and none when the key is absent.
            if (netplay == "local_view") g.netplay_local_view = true;
            else if (netplay == "input") g.netplay_input = true;
            else if (netplay == "host_output") g.netplay_host_output = true;
            else if (netplay == "host_only") {
                gate(11, "plugin netplay = \"host_only\" requires format_version 11");
                g.netplay_host_only = true;
            } else if (!netplay.empty()) {
                fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
            }
            // Conditions are looked up in the plugin's own feature.
            read_conditions(*t, g.feature, g.conditions, "plugin");
            p.plugins.push_back(g);
            ++counter;
        }
    }

    void derived_discs() {
        if (!has(doc, "derived_disc")) return;
        // The counterpart of the test in overlays(): a package may change the disc by overlays or
        // by a derived disc, depending on its style, but not by both.
        if (!legacy())
            fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const toml::value* t : tables_of(doc, "derived_disc")) {
            ModDerivedDisc d;
            d.kind = lenient_string(*t, "kind", "vcdiff");
            const std::string patch = required<std::string>(*t, "patch");
            d.patch_sha256 = required<std::string>(*t, "patch_sha256");
            d.output_size = required<int64_t>(*t, "output_size");
            d.output_sha256 = required<std::string>(*t, "output_sha256");
            if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
            if (!safe_archive_name(patch) || !path_stays_inside(p.root, patch))
                fail(place(*t) + ": derived_disc patch " + shown_name(patch) + " is outside the package (" + kOutside +
                     ")");
            // The form of both hashes is checked here; no file is hashed during this read.
            if (!is_lower_sha256(d.patch_sha256) || !is_lower_sha256(d.output_sha256))
                fail("derived_disc hashes must be lowercase SHA-256");
            if (d.output_size <= 0) fail("derived_disc output_size must be positive");
            // The fixed feature id matches the one features() gives to a package without a feature
            // section.
            read_conditions(*t, "legacy", d.conditions, "derived_disc");
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch = p.root / patch;
            std::error_code ec;
            // With the error_code form, a lookup that fails is treated like a missing file and
            // gives this message instead of an exception.
            if (!fs::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
            p.derived_discs.push_back(d);
        }
    }

    // Needs every contribution of every feature, so it runs after the sections that fill them. It
    // marks a feature host_only when all its plugins are, and refuses a mix.
    void host_only_pass() {
        for (ModFeature& f : p.features) {
            // "all" starts true and holds for a feature without plugins too, so it means something
            // only once "any" is true. One host_only plugin beside an ordinary one gives any true
            // and all false, which is refused.
            bool any = false, all = true;
            for (const ModPlugin& g : p.plugins)
                if (g.feature == f.id) {
                    any = any || g.netplay_host_only;
                    all = all && g.netplay_host_only;
                }
            if (!any) continue;
            // Patches, overlays, resources and requirements count as contributions. Options and
            // constraints do not, so a host_only feature may still have settings.
            bool contributes = false;
            for (const ModPatch& m : p.patches) contributes = contributes || m.feature == f.id;
            for (const ModOverlay& o : p.overlays) contributes = contributes || o.feature == f.id;
            for (const ModResource& r : p.resources) contributes = contributes || r.feature == f.id;
            for (const ModFeatureRequirement& r : p.requirements) contributes = contributes || r.feature == f.id;
            if (!all || contributes)
                fail("feature " + f.id +
                     ": a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
            f.host_only = true;
        }
    }
};

}  // namespace

// Catches every std::exception from reading, parsing and checking, and reports it as false with
// the manifest's path in front of the message. The error pointer may be null.
bool read_mod_manifest(const fs::path& manifest, ModPackage& out, std::string* error) {
    try {
        std::string text, why;
        // The size limit applies before parsing, so an oversized file does not reach the TOML
        // parser.
        if (!read_capped_text_file(manifest, kManifestFileLimit, text, &why)) throw std::runtime_error(why);
        const toml::value doc = parse_toml_text(std::move(text), manifest.string());
        // Cleared only after the text has been read and parsed. A failure before this line leaves
        // the caller's package as it was; a later one leaves it partly filled.
        out = ModPackage{};
        (void)doc.as_table();
        Reader r{manifest, out, doc, {}};
        // Has to come first, because messages and notes find their places in the map it builds.
        r.place_tables();
        r.package_keys();
        r.targets_dependencies_conflicts();
        r.features();
        r.options();
        r.resources();
        r.constraints();
        r.requirements();
        r.patches();
        r.overlays();
        r.plugins();
        r.derived_discs();
        r.host_only_pass();
        // Runs last, so its notes are added only for a manifest that passed every check. A refused
        // one reports its error without them.
        r.unknown_keys();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = manifest.string() + ": " + e.what();
        return false;
    }
}

}  // namespace FennrelV4
