// Resolving selections into a plan: which packages take part and in which
// order, what each contributes (encodings, sparse fields, order), the
// conflict checks between contributions, and the fingerprint.
#include <gtest/gtest.h>

#include "command_output.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/resolve/conflicts.h"
#include "mods/resolve/plan_text.h"
#include "mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A feature-style package for every game, its one feature "f" on by default.
ModPackage package(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage p;
    p.format_version = 11;
    p.id = id;
    p.version = version;
    p.name = id;
    // A star for the game and empty digests fit every game, executable and disc.
    p.targets = {{"*", "", ""}};
    ModFeature f;
    f.id = "f";
    f.name = "F";
    // On by default, so a package takes part as soon as it is in the catalog, with no stored
    // selection.
    f.default_enabled = true;
    p.features = {f};
    return p;
}

// Integer option with a lower limit of -1000. The range is wider than a byte on purpose: a value
// such as 300 or -1 can then pass the option's own limits and fail in the encoding step, which is
// what the encoding tests look for.
ModOption int_option(const std::string& id, const std::string& def, int64_t max = 1000) {
    ModOption o;
    o.feature = "f";
    o.id = id;
    o.label = id;
    o.type = ModOptionType::integer;
    o.default_value = def;
    o.min = -1000;
    o.max = max;
    return o;
}

// Patch with fixed bytes: the expected ones act as the guard and the replacement is written over
// them. No target is set, so it keeps the default one.
ModPatch patch_literal(uint64_t address, Bytes expected, Bytes replace, int64_t order = 0) {
    ModPatch q;
    q.feature = "f";
    q.address = int64_t(address);
    q.expected = std::move(expected);
    q.replace = std::move(replace);
    q.order = order;
    return q;
}

// Fills the catalog in memory, so most tests need no package folders or manifests on disk.
struct Manager {
    ModPackageManager m;
    // Adding the same id and version again replaces the earlier package. The host-only test uses
    // this to extend a package it has already resolved.
    void add(const ModPackage& p) { m.catalog[p.id][p.version] = p; }
    // The executable digest is passed empty; the targets test calls the manager directly because
    // it needs a real one.
    ModResolution resolve(const std::string& game = "G", const std::string& disc = "") const {
        return m.resolve(game, "", disc, false);
    }
};

// Package ids in plan order. The plan holds its packages by pointer, so it is read while the
// manager that made it is still there.
std::vector<std::string> ids(const ModResolution& plan) {
    std::vector<std::string> out;
    for (const ModPackage* p : plan.packages) out.push_back(p->id);
    return out;
}

// A test registers its plugins into an empty registry; they are dropped
// again and the built-in plugins come back.
struct PluginScope {
    // Starting from an empty registry, a test has exactly the plugins it registers itself, and any
    // other id is unavailable.
    PluginScope() { mod_clear_plugins_for_tests(); }
    // The clearing has to come first: the built-in plugins are registered into an empty registry,
    // with nothing of the test's left beside them. Tests without this scope rely on the built-ins
    // being there.
    ~PluginScope() {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        fennrel::mods::register_builtin_plugins();
    }
};
// A callback for plugins that only need to be registered; resolving a plan looks at their ids.
void nothing() {}

}  // namespace

TEST(ModResolve, DefaultPlanIsEmptyAndNotOk) {
    const ModResolution plan;
    // A plan nobody resolved must not pass for a good one, so ok starts out false although there
    // are no errors.
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.fingerprint.empty());
    EXPECT_TRUE(plan.errors.empty());
}

TEST(ModResolve, TargetsDecideWhoTakesPart) {
    // A package made for another game or another disc sits out this disc's
    // plan (named in left_out, no error); one meant for this disc whose
    // executable digest does not match stops the plan.
    enum Outcome { takes_part, left_out, refused };
    // Texts of 64 characters, the length of a SHA-256 in hex, one letter each so that they cannot
    // be mixed up.
    const std::string disc_a(64, 'a'), disc_b(64, 'b'), exe_a(64, 'c'), exe_b(64, 'd');
    // A single star fits every game, while "**" is an ordinary name that fits only itself. Names
    // are compared with their case. An empty digest in the target demands nothing; a wrong disc
    // leaves the package out, and a wrong executable is an error even under the star.
    struct Case {
        const char* target;
        std::string target_exe, target_disc;
        const char* game;
        Outcome outcome;
    } cases[] = {{"*", "", "", "SLUS-1", takes_part},
                 {"*", "", "", "**", takes_part},
                 {"**", "", "", "**", takes_part},
                 {"**", "", "", "SLUS-1", left_out},
                 {"SLUS-1", "", "", "SLUS-1", takes_part},
                 {"SLUS-1", "", "", "slus-1", left_out},
                 {"SLUS-2", "", "", "", left_out},
                 {"*", "", disc_a, "SLUS-1", takes_part},
                 {"*", "", disc_b, "SLUS-1", left_out},
                 {"SLUS-1", "", disc_b, "SLUS-1", left_out},
                 {"SLUS-1", exe_a, disc_a, "SLUS-1", takes_part},
                 {"SLUS-1", exe_b, "", "SLUS-1", refused},
                 {"*", exe_b, disc_a, "SLUS-1", refused}};
    for (const Case& c : cases) {
        Manager mg;
        ModPackage p = package("p");
        p.targets = {{c.target, c.target_exe, c.target_disc}};
        mg.add(p);
        // The running game is the same image in all rows, executable a on disc a; just its id
        // changes.
        const ModResolution plan = mg.m.resolve(c.game, exe_a, disc_a, false);
        SCOPED_TRACE(std::string(c.target) + " / " + c.game + " / " + c.target_exe + " / " + c.target_disc);
        // Leaving a package out still gives a good plan; only the executable mismatch makes it
        // fail.
        EXPECT_EQ(plan.ok, c.outcome != refused);
        EXPECT_EQ(ids(plan), c.outcome == takes_part ? std::vector<std::string>{"p"} : std::vector<std::string>{});
        EXPECT_EQ(plan.left_out, c.outcome == left_out ? std::vector<std::string>{"p"} : std::vector<std::string>{});
        EXPECT_EQ(plan.errors, c.outcome == refused
                                   ? std::vector<std::string>{"package does not target this game/image: p"}
                                   : std::vector<std::string>{});
    }
    // A package for another game beside one for this game: this game's plan
    // goes on with its own.
    Manager both;
    // One package per game, both enabled, to show that the foreign one does not stop the other.
    ModPackage mine = package("mine"), theirs = package("theirs");
    mine.targets = {{"SLUS-1", "", ""}};
    theirs.targets = {{"SLUS-2", "", ""}};
    both.add(mine), both.add(theirs);
    const ModResolution mixed = both.resolve("SLUS-1");
    EXPECT_TRUE(mixed.ok);
    EXPECT_EQ(ids(mixed), std::vector<std::string>{"mine"});
    EXPECT_EQ(mixed.left_out, std::vector<std::string>{"theirs"});
    // All features off: left out without a word, whatever the targets.
    Manager off;
    ModPackage p = package("p");
    p.features[0].default_enabled = false;
    p.targets = {{"OTHER", "", ""}};
    off.add(p);
    // The target would not fit this game either, but a package with no enabled feature is dropped
    // before it could be named in left_out.
    const ModResolution plan = off.resolve();
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.left_out.empty());
}

TEST(ModResolve, UnavailableBuiltinPluginIsRefusedWithItsReason) {
    // The plugins whose effect this build cannot carry out: a plan that
    // switches one on is refused and says why, never accepted silently.
    for (const char* id : {"psx.bezel", "psx.enhanced-audio"}) {
        // No plugin scope here: the test is about the built-in plugins as they are registered.
        Manager mg;
        ModPackage p = package("p");
        ModPlugin g;
        g.feature = "f";
        g.id = id;
        p.plugins = {g};
        mg.add(p);
        const ModResolution plan = mg.resolve();
        EXPECT_FALSE(plan.ok) << id;
        ASSERT_EQ(plan.errors.size(), 1u) << id;
        // Only the start of the message is compared, up to the opening of the reason, so the
        // wording of each plugin's reason is free to change.
        EXPECT_EQ(plan.errors[0].rfind(std::string("p/f: trusted plugin is unavailable: ") + id + " (this build ", 0), 0u)
            << plan.errors[0];
    }
    // The ones that act are accepted.
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.crt-filter", "psx.image-filtering",
                           "psx.internal-resolution", "psx.rewind", "psx.8mb-ram"}) {
        Manager mg;
        ModPackage p = package("p");
        ModPlugin g;
        g.feature = "f";
        g.id = id;
        p.plugins = {g};
        mg.add(p);
        const ModResolution plan = mg.resolve();
        // The message reads the first error only when there is one, since an accepted plan has an
        // empty list.
        EXPECT_TRUE(plan.ok) << id << ": " << (plan.errors.empty() ? "" : plan.errors[0]);
    }
}

TEST(ModResolve, DependenciesComeFirstAndCyclesFail) {
    Manager mg;
    ModPackage a = package("a"), b = package("b"), c = package("c");
    // The list names c before b, yet the plan comes out as b, c, a: dependencies go before the
    // package that needs them, and packages that do not depend on each other are ordered by id,
    // not by their place in this list.
    a.dependencies = {{"c", "*"}, {"b", "*"}};
    mg.add(a), mg.add(b), mg.add(c);
    const ModResolution plan = mg.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"b", "c", "a"}));

    Manager cyc;
    ModPackage x = package("x"), y = package("y");
    // Each needs the other, so no order exists. The cycle is reported once, at x, and the plan
    // keeps no packages at all.
    x.dependencies = {{"y", "*"}};
    y.dependencies = {{"x", "*"}};
    cyc.add(x), cyc.add(y);
    const ModResolution bad = cyc.resolve();
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.errors, std::vector<std::string>{"dependency cycle includes x"});
    EXPECT_TRUE(bad.packages.empty());

    Manager checks;
    // The package d breaks four rules at once: it needs a package that is switched off, needs a
    // newer version than the 0.9.0 present, conflicts with an enabled package, and names a
    // built-in resolver with an empty name.
    ModPackage d = package("d"), off = package("off"), old = package("old", "0.9.0"), foe = package("foe");
    off.features[0].default_enabled = false;
    d.dependencies = {{"off", "*"}, {"old", ">=1.0.0"}};
    d.conflicts = {"foe"};
    d.resolver = "builtin:";
    checks.add(d), checks.add(off), checks.add(old), checks.add(foe);
    // All four problems come back from one call, in the order dependencies, conflicts, resolver,
    // so a user sees everything that is wrong at once.
    EXPECT_EQ(checks.resolve().errors,
              (std::vector<std::string>{"d requires enabled package off", "d requires old >=1.0.0", "d conflicts with foe",
                                        "d: built-in resolver is unavailable: "}));
}

TEST(ModResolve, PatchesBecomeWritesByTheirEncodings) {
    struct Case {
        const char* name;
        ModPatch patch;
        std::vector<ModOption> options;
        std::map<std::string, std::string> values;
        std::string error;          // expected error, "" for none
        size_t writes;
        // Offsets of the fields left in the first write; an empty list means they are not
        // compared.
        std::vector<uint64_t> field_offsets;
    };
    // A patch that owns only the bytes its fields write. The expected bytes guard the whole span,
    // including those no field touches.
    auto sparse = [](std::vector<ModPatchField> fields, Bytes expected) {
        ModPatch q;
        q.feature = "f";
        q.address = 0x80010000;
        q.expected = std::move(expected);
        q.fields = std::move(fields);
        return q;
    };
    // The addend is added to the option's value before encoding: 100 with an addend of 200 gives
    // 300, which no longer fits a byte.
    auto field = [](int64_t offset, const std::string& option, ModValueEncoding e, int64_t addend = 0) {
        ModPatchField f;
        f.offset = offset;
        f.option = option;
        f.encoding = e;
        f.addend = addend;
        return f;
    };
    // A patch whose whole replacement comes from one option. The guard bytes 05 00 are the number
    // 5 in little-endian order, so the value 5 would write what is already there.
    auto replace_from = [](const std::string& option, ModValueEncoding e, bool omit) {
        ModPatch q;
        q.feature = "f";
        q.address = 0x80010000;
        q.expected = {0x05, 0x00};
        q.replace_from_option = option;
        q.encoding = e;
        q.omit_when_default = omit;
        return q;
    };
    // lui t0, 0x1234 ; ori t0, t0, 0x5678
    const Bytes lui_ori = {0x34, 0x12, 0x08, 0x3C, 0x78, 0x56, 0x08, 0x35};
    // Computed bytes equal to the guard are dropped: option 7 over guard 07 leaves no write. With
    // omit_when_default it is the default that counts instead, so 9 is omitted, while a chosen 5
    // is written even though it equals the guard. Literal patches are kept even when they change
    // nothing. A value that does not fit, such as -1 in 16 unsigned bits, is an error.
    std::vector<Case> cases = {
        {"u8 equal to guard", sparse({field(0, "n", ModValueEncoding::u8)}, {0x07}), {int_option("n", "7")}, {}, "", 0, {}},
        {"u8 differs", sparse({field(0, "n", ModValueEncoding::u8)}, {0x07}), {int_option("n", "8")}, {}, "", 1, {0}},
        {"lui keeps upper half", sparse({field(0, "n", ModValueEncoding::mips_lui_ori_u32)}, lui_ori),
         {int_option("n", std::to_string(0x12349999), 0x7FFFFFFF)}, {}, "", 1, {4}},
        {"undeclared option", sparse({field(0, "zz", ModValueEncoding::u8)}, {0x07}), {}, {}, "p/f: could not encode sparse field option zz", 0, {}},
        {"u8 out of range", sparse({field(0, "n", ModValueEncoding::u8, 200)}, {0x07}), {int_option("n", "100")}, {},
         "p/f: could not encode sparse field option n", 0, {}},
        {"replace_from default omitted", replace_from("n", ModValueEncoding::u16le, true), {int_option("n", "9")}, {}, "", 0, {}},
        {"replace_from omit keeps guard value", replace_from("n", ModValueEncoding::u16le, true), {int_option("n", "9")},
         {{"n", "5"}}, "", 1, {}},
        {"replace_from equal to guard dropped", replace_from("n", ModValueEncoding::u16le, false), {int_option("n", "5")}, {}, "", 0, {}},
        {"replace_from negative", replace_from("n", ModValueEncoding::u16le, false), {int_option("n", "-1")}, {},
         "p/f: could not encode replace_from option n", 0, {}},
        {"literal equal to guard stays", patch_literal(0x80010000, {1, 2}, {1, 2}), {}, {}, "", 1, {}},
    };
    for (Case& c : cases) {
        Manager mg;
        ModPackage p = package("p");
        p.options = c.options;
        p.patches = {c.patch};
        mg.add(p);
        // A selection is created only for rows with stored values; the others run on the option's
        // default.
        if (!c.values.empty()) {
            ModSelection& s = mg.m.selections["p"];
            s.features["f"].values = c.values;
        }
        const ModResolution plan = mg.resolve();
        if (c.error.empty()) {
            ASSERT_TRUE(plan.ok) << c.name << ": " << plan.errors[0];
            // Asserted rather than expected, because the first write is read just below.
            ASSERT_EQ(plan.writes.size(), c.writes) << c.name;
            if (c.writes && !c.field_offsets.empty()) {
                std::vector<uint64_t> offsets;
                for (const auto& f : plan.writes[0].fields) offsets.push_back(f.offset);
                EXPECT_EQ(offsets, c.field_offsets) << c.name;
            }
        } else {
            EXPECT_FALSE(plan.ok) << c.name;
            EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.name;
            // A failed encoding leaves no writes behind, so a refused plan cannot be applied in
            // part.
            EXPECT_TRUE(plan.writes.empty()) << c.name;
        }
    }
    // Stored values that are not canonical are refused before any encoding.
    for (const char* bad : {"+5", "05"}) {
        Manager mg;
        ModPackage p = package("p");
        p.options = {int_option("n", "1")};
        p.patches = {sparse({field(0, "n", ModValueEncoding::u8)}, {0x07})};
        mg.add(p);
        // Both texts would read as 5 in a lenient parser. One number must have one spelling.
        mg.m.selections["p"].features["f"].values["n"] = bad;
        EXPECT_EQ(mg.resolve().errors, std::vector<std::string>{"p/f: invalid value for n"}) << bad;
    }
}

TEST(ModResolve, PatchOrderAndIntegerPredicates) {
    Manager mg;
    ModPackage p = package("p");
    p.options = {int_option("n", "4")};
    // Listed last but with order 0, so it has to come out first. It applies only while option n is
    // greater than 3.
    ModPatch gated = patch_literal(0x80020000, {9}, {8}, 0);
    gated.has_when_integer = true;
    gated.when_integer_option = "n";
    gated.when_integer_op = ModIntegerPredicateOp::gt;
    gated.when_integer_value = 3;
    // Two patches share order 1 and keep the order in which they are listed here.
    p.patches = {patch_literal(0x80010000, {1}, {2}, 5), patch_literal(0x80010010, {3}, {4}, 1), patch_literal(0x80010020, {5}, {6}, 1),
                 gated};
    mg.add(p);
    ModResolution plan = mg.resolve();
    ASSERT_TRUE(plan.ok);
    std::vector<uint64_t> order;
    for (const auto& w : plan.writes) order.push_back(w.address);
    EXPECT_EQ(order, (std::vector<uint64_t>{0x80020000, 0x80010010, 0x80010020, 0x80010000}));
    // The comparison is strict: the default 4 lets the gated patch in, 3 does not, and three of
    // the four writes remain.
    mg.m.selections["p"].features["f"].values["n"] = "3";
    EXPECT_EQ(mg.resolve().writes.size(), 3u);
}

TEST(ModResolve, ConflictChecksKeepTheFirstClaimant) {
    PluginScope scope;
    // The only plugin in the registry for this test, which is why psx.none further down is
    // unavailable.
    ASSERT_TRUE(mod_register_activation_plugin("psx.pgxp", nothing));
    auto plugin = [](const std::string& id) {
        ModPlugin g;
        g.feature = "f";
        g.id = id;
        return g;
    };
    {  // one plugin, two packages
        Manager mg;
        // Packages are taken in id order, so a/f claims the plugin first and b/f is the one
        // reported.
        ModPackage a = package("a"), b = package("b");
        a.plugins = {plugin("psx.pgxp")};
        b.plugins = {plugin("psx.pgxp")};
        mg.add(a), mg.add(b);
        const ModResolution plan = mg.resolve();
        EXPECT_FALSE(plan.ok);
        ASSERT_EQ(plan.diagnostics.size(), 1u);
        EXPECT_EQ(plan.diagnostics[0].subject, "plugin:psx.pgxp");
        EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at plugin:psx.pgxp with a/f"});
        // The failed plan keeps no plugins, not even the first claimant's.
        EXPECT_TRUE(plan.plugins.empty());
    }
    {  // the same plugin twice in one feature; an unknown one
        Manager mg;
        ModPackage a = package("a");
        // A repeat within one feature is no conflict and is merged into a single entry.
        a.plugins = {plugin("psx.pgxp"), plugin("psx.pgxp")};
        mg.add(a);
        const ModResolution plan = mg.resolve();
        ASSERT_TRUE(plan.ok);
        EXPECT_EQ(plan.plugins.size(), 1u);
        // The first manager holds its own copy, so the changed package goes into a second one.
        a.plugins.push_back(plugin("psx.none"));
        Manager mg2;
        mg2.add(a);
        EXPECT_EQ(mg2.resolve().errors, std::vector<std::string>{"a/f: trusted plugin is unavailable: psx.none"});
    }
    // Two writes put straight into a plan, without packages or a resolver, to test the conflict
    // check alone.
    struct Case {
        const char* name;
        ModResolution::Write first, second;
        const char* error;  // nullptr: both stay
        size_t writes;
    };
    // With fields given, the replacement stays empty and the write owns just the bytes of its
    // fields; without them it owns its whole span.
    auto w = [](const std::string& pkg, uint64_t address, Bytes expected, Bytes replace,
                std::vector<ModResolution::Write::Field> fields = {}) {
        ModResolution::Write x;
        x.address = address;
        x.expected = std::move(expected);
        x.replace = std::move(replace);
        x.fields = std::move(fields);
        x.package = pkg;
        x.feature = "f";
        return x;
    };
    // Guards must agree wherever two writes overlap: at 0x80010003 one expects 0x33 and the other
    // 0x34, so the second is refused. Sparse writes may share a span if their fields lie apart or
    // write the same value, but 9 against 8 at 0x101 collides. Two equal writes become one without
    // an error. Field offsets have to rise, so 2 followed by 0 is invalid even with nothing else
    // nearby.
    const Case cases[] = {
        {"guards agree", w("a", 0x80010000, {0, 0x11, 0x22, 0x33}, {0, 0x11, 0x22, 0x33}), w("b", 0x80010002, {0x22, 0x33, 0x44}, {0x22, 0x33, 0x44}), nullptr, 2},
        {"guards differ", w("a", 0x80010000, {0, 0x11, 0x22, 0x33}, {9, 9, 9, 9}), w("b", 0x80010002, {0x22, 0x34, 0x44}, {1, 1, 1}),
         "b/f has an incompatible guard at main_exe:0x80010003-0x80010004 with a/f", 1},
        {"sparse apart", w("a", 0x100, {1, 2, 3, 4}, {}, {{0, {9}}}), w("b", 0x100, {1, 2, 3, 4}, {}, {{2, {9}}}), nullptr, 2},
        {"sparse same byte", w("a", 0x100, {1, 2, 3, 4}, {}, {{1, {9}}}), w("b", 0x100, {1, 2, 3, 4}, {}, {{1, {8}}}),
         "b/f collides at main_exe:0x101-0x102 with a/f", 1},
        {"sparse same value", w("a", 0x100, {1, 2, 3, 4}, {}, {{1, {9}}}), w("b", 0x100, {1, 2, 3, 4}, {}, {{1, {9}, }, {3, {7}}}), nullptr, 2},
        {"duplicates", w("a", 0x100, {1}, {2}), w("b", 0x100, {1}, {2}), nullptr, 1},
        {"fields out of order", w("a", 0x200, {1}, {2}), w("b", 0x100, {1, 2, 3}, {}, {{2, {9}}, {0, {9}}}),
         "b/f: resolver emitted invalid write", 1},
    };
    for (const Case& c : cases) {
        ModResolution plan;
        plan.writes = {c.first, c.second};
        // Works on the plan in place: a refused write is taken out and the earlier one stays.
        check_plan_conflicts(plan);
        EXPECT_EQ(plan.writes.size(), c.writes) << c.name;
        if (c.error) {
            EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.name;
        } else {
            EXPECT_TRUE(plan.errors.empty()) << c.name;
        }
    }
    {  // overlays against writes and each other; derived discs
        ModResolution plan;
        // This write covers bytes 2048 and 2049 of the disc's user data.
        ModResolution::Write user = w("a", 2048, {1, 2}, {3, 4});
        user.target = ModPatchTarget::disc_user;
        plan.writes = {user};
        // The same offset, but in the raw disc image, which is a different target, so the two do
        // not meet.
        ModResolution::Overlay raw{ModPatchTarget::disc_raw, 2048, {7, 7}, "", "", "b", "f"};
        // Eight bytes from 2040 end just before 2048, so this overlay touches the write without
        // overlapping it.
        ModResolution::Overlay guard_only{ModPatchTarget::disc_user, 2040, {5, 5, 5, 5, 5, 5, 5, 5}, "", "", "c", "f"};
        // Byte 2049, or 0x801, is the second byte of the write, so this overlay is refused and two
        // of three remain.
        ModResolution::Overlay over_write{ModPatchTarget::disc_user, 2049, {9}, "", "", "d", "f"};
        plan.overlays = {raw, guard_only, over_write};
        // A plan can have just one derived disc. The error names both packages and comes before
        // the overlay's.
        plan.derived_discs = {{"vcdiff", "x", "", 1, "", "a"}, {"vcdiff", "y", "", 1, "", "b"}};
        check_plan_conflicts(plan);
        EXPECT_EQ(plan.overlays.size(), 2u);
        EXPECT_EQ(plan.errors, (std::vector<std::string>{"more than one derived-disc provider is active: a, b",
                                                         "d/f collides at disc_user:0x801-0x802 with a/f"}));
    }
}

TEST(ModResolve, TextHelpers) {
    // The canonical form allows no plus sign, leading zero, minus zero, spaces or exponent. The
    // largest accepted number is the 64-bit maximum, and one more is refused rather than wrapped.
    int64_t v = 0;
    for (const char* good : {"0", "-5", "9223372036854775807"}) EXPECT_TRUE(parse_canonical_int64(good, v)) << good;
    for (const char* bad : {"", "+5", "05", "-0", " 5", "5 ", "1e3", "9223372036854775808"})
        EXPECT_FALSE(parse_canonical_int64(bad, v)) << bad;
    EXPECT_EQ(hex_bytes({0x00, 0xAB, 0x0F}), "00ab0f");
    // Ranges are written in hex with an exclusive end: 2352 is 0x930, and one byte there runs to
    // 0x931.
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_raw, 2352), "disc_raw:0x930-0x931");
    EXPECT_EQ(byte_resource(ModPatchTarget::main_exe, 0), "main_exe:0x0-0x1");
}

TEST(ModResolve, FingerprintIsTheSha256OfTheCanonicalText) {
    fennrel_test::TempFolder dir("mods_fp");
    const fs::path root = dir.path() / "mods";
    // A manifest on disk this time, with a patch outside any feature. Such content is gathered
    // under a feature named "legacy", which then shows up in the canonical text.
    mods_test::write_text(root / "installed/p/1.0.0/manifest.toml",
                          "format_version = 11\nid = \"p\"\nversion = \"1.0.0\"\nname = \"p\"\n[[target]]\ngame_id = \"*\"\n"
                          "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"0011\"\nreplace = \"2233\"\n");
    ModPackageManager m(root);
    std::string error;
    // The scan fills the catalog from the folder and has to come before the package can be
    // enabled.
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_TRUE(m.set_enabled("p", true, &error)) << error;
    const ModResolution plan = m.resolve("G", "", "", false);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    // The expected text written out by hand: the disc, the package with its version, its feature
    // state and the patch, each ended by a line break. The disc is empty because none was passed
    // in. Any change to this text changes every fingerprint.
    const std::string text = "source_disc=\np@1.0.0\nfeature:legacy=enabled\nmain_exe@80010000:0011>2233:p:legacy\n";
    mods_test::write_text(dir.path() / "plan.txt", text);
    // The digest comes from a separate program, so the test does not check the hash code against
    // itself. The first 64 characters of its output are the digest and the file name follows.
    const std::string sum = fennrel_test::program_output({"sha256sum", (dir.path() / "plan.txt").string()});
    EXPECT_EQ(plan.fingerprint, sum.substr(0, 64));

    // Sparse owned lists end with a comma before the package.
    ModResolution sparse;
    ModResolution::Write x;
    // Addresses and offsets appear in hex without a prefix, so offset 0x10 is written as 10 in the
    // owned list, and the 32 guard bytes become 64 digits.
    x.address = 0x10;
    x.expected = Bytes(0x20, 0);
    x.fields = {{0, {1}}, {0x10, {2, 3}}};
    x.package = "q";
    x.feature = "f";
    sparse.writes = {x};
    EXPECT_EQ(canonical_plan_text(sparse, {}, "d"), "source_disc=d\nsparse_main_exe@10:guard=" + std::string(64, '0') +
                                                        ":owned=0=01,10=0203,:q:f\n");
}

TEST(ModResolve, HostOnlyContentLeavesTheFingerprintAlone) {
    PluginScope scope;
    // The plugin has to be registered, or the second plan would fail as unavailable instead of
    // showing its fingerprint.
    ASSERT_TRUE(mod_register_vblank_plugin("psx.host", nothing));
    Manager mg;
    ModPackage base = package("base");
    base.patches = {patch_literal(0x80010000, {1}, {2})};
    mg.add(base);
    // The fingerprint with the patch alone, taken before anything meant for the host is added.
    const std::string before = mg.resolve().fingerprint;
    ModPackage host = package("host");
    // Host-only content comes in two forms here: a whole feature in a package of its own, and a
    // single plugin inside a package that also patches the game.
    host.features[0].host_only = true;
    mg.add(host);
    ModPlugin g;
    g.feature = "f";
    g.id = "psx.host";
    g.netplay_host_only = true;
    base.plugins = {g};
    // Replaces the first version of the package in the catalog; its patch is unchanged.
    mg.add(base);
    const ModResolution after = mg.resolve();
    ASSERT_TRUE(after.ok);
    // The plugin does take part in the plan. Only the fingerprint passes it over, so a host with
    // such extras still matches a player without them.
    EXPECT_EQ(after.plugins.size(), 1u);
    EXPECT_EQ(after.fingerprint, before);
}
