// The manifest reader as a package author meets it: each snippet either
// reads or is refused with exactly "<manifest path>: <message>".
#include <gtest/gtest.h>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods/package/version.h"
#include "mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

// One row of the table test. The text is split in two because a TOML key written after a table
// header belongs to that table: package-level keys must come before [[target]]. `error` leaves out
// the path prefix, which the test adds, and `id` stands last so that rows without a special id can
// omit it.
struct ManifestCase {
    const char* what;
    int64_t format_version;
    std::string top;     // top-level keys after id/version/name
    std::string tables;  // after the [[target]] table
    std::string error;   // "" = reads
    std::string id = "pkg";
};

// Builds the part the rows share, with `top` placed while the top level is still open. The text
// ends inside [[target]], so what follows should begin with a table header.
std::string head(int64_t fv, const std::string& id, const std::string& top) {
    return "format_version = " + std::to_string(fv) + "\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n" +
           top + "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n";
}

// Ends with the feature table still open. Rows rely on this when they append a bare key such as
// vsync or default_enabled, so such a key has to come directly after kFeature.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
// The range 0 to 255 fills one unsigned byte exactly. An addend of 1 makes the top value 256 and
// an addend of -1 makes the bottom value -1, so the u8 rows with either addend must be refused.
const std::string kInt = "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n";

const std::string kOutside = "an absolute path, a way up through \"..\", a link out or a control byte";

// Opens a patch of feature "f" and leaves it open for the keys in `body`. Rows use it to stand on
// both sides of a limit: three bytes at raw disc offset 2349 end at 2352 and fit the sector, at
// 2350 they end at 2353 and do not; two bytes at 0xFFFFFFFE end exactly at 2^32, a third passes
// it.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"f\"\n" + body; }

}  // namespace

TEST(ModManifest, TableOfSnippets) {
    fennrel_test::TempFolder dir("mods_manifest");
    const fs::path path = dir.path() / "pkg" / "manifest.toml";
    mods_test::write_text(dir.path() / "pkg" / "payload.bin", "abc");
    // The right hash for payload.bin. Rows that expect a refusal for another reason use it too, so
    // that a wrong checksum cannot be what stops them.
    const std::string abc_sha = fingerprint_text(mods_test::bytes_of("abc"));
    // A link inside the package to a file beside it, outside the package.
    mods_test::write_text(dir.path() / "secret.bin", "abc");
    // The file behind the link exists and has the same bytes as payload.bin, so the hash in the
    // row matches. The refusal can then come from where the link leads and from nothing else.
    fs::create_symlink(dir.path() / "secret.bin", dir.path() / "pkg" / "out.bin");
    // A payload past the 256 MiB a package file may hold (a sparse file).
    mods_test::write_text(dir.path() / "pkg" / "huge.bin", "");
    // One byte over the limit, 268435457 in all. Resizing writes no data, so the file costs little
    // disk space where the file system supports holes.
    fs::resize_file(dir.path() / "pkg" / "huge.bin", (uint64_t(256) << 20) + 1);
    // Well formed as a lowercase SHA-256 but not the hash of payload.bin, so it passes the check
    // of its form and fails the comparison with the file.
    const std::string hex = std::string(64, 'b');
    // Two little-endian MIPS words, 0x3C081234 and 0x35085678: LUI loads 0x1234 into the upper
    // half of register 8, and ORI adds 0x5678 to the same register. The immediates sit in bytes 0
    // to 1 and 4 to 5, so a separate field on byte 2 does not collide with them. In the row with
    // 09, ORI writes register 9 and the pair is no longer linked.
    const std::string lui = "expected = \"34 12 08 3C 78 56 08 35\"\n";
    // Several rows hold two faults, and the message shows which check comes first. A bad author
    // link is reported ahead of format version 12, an uppercase hash ahead of the missing file,
    // and the size of huge.bin ahead of its wrong checksum. Of two unknown keys the alphabetically
    // first is named, aaa though zzz is written before it. Moving a check in the reader can thus
    // change a row's message while the manifest is still refused.
    const ManifestCase cases[] = {
        {"gate 0", 0, "", kFeature, "unsupported format_version"},
        {"gate 1", 1, "", kFeature, ""},
        {"gate 11", 11, "", kFeature, ""},
        {"gate 12", 12, "", kFeature, "unsupported format_version"},
        // 2^32 + 1 must not wrap to 1 on the way into the 32-bit field.
        {"gate wraps", 4294967297, "", kFeature, "unsupported format_version"},
        {"id 96", 11, "", kFeature, "", std::string(96, 'a')},
        {"id 97", 11, "", kFeature, "invalid package id", std::string(97, 'a')},
        {"id dot", 11, "", kFeature, "invalid package id", ".a"},
        {"id upper", 11, "", kFeature, "invalid package id", "aB"},
        {"id mixed", 11, "", kFeature, "", "a.b-c_9"},
        {"builtin bare", 11, "resolver = \"builtin:\"\n", kFeature, ""},
        {"builtin no colon", 11, "resolver = \"builtin\"\n", kFeature, "resolver must be declarative or builtin:<id>"},
        {"source ftp", 11, "source_url = \"ftp://x\"\n", kFeature, "source URL must use http or https"},
        {"prepare v8", 8, "prepare = \"prep\"\n", kFeature,
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare int", 8, "prepare = 3\n", kFeature, ""},
        {"dup author link", 11, "author_link = [{name = \"a\", url = \"https://x\"}, {name = \"a\", url = \"https://y\"}]\n",
         kFeature, "empty or duplicate author link name"},
        {"link beats version", 12, "author_link = [{name = \"\", url = \"https://x\"}]\n", kFeature,
         "empty or duplicate author link name"},
        {"empty features", 11, "feature = []\n", "", "package has no [[feature]] entries"},
        {"dup feature", 11, "", kFeature + kFeature, "invalid or duplicate feature id"},
        // A reference to a feature the package does not declare names it
        // (a control byte as \\xNN).
        {"patch unknown feature", 11, "", kFeature + "[[patch]]\nfeature = \"wrod\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n",
         "patch references unknown feature \"wrod\""},
        {"option unknown feature", 11, "", kFeature + "[[option]]\nfeature = \"g\\u001b[2J\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 1\ndefault = 0\n",
         "option references unknown feature \"g\\x1B[2J\""},
        {"vsync v10", 10, "", kFeature + "vsync = \"off\"\n", "feature vsync requires format_version 11"},
        {"vsync on", 11, "", kFeature + "vsync = \"on\"\n", "feature vsync must be \"off\""},
        {"int step", 11, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n", ""},
        {"int off step", 11, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n", "invalid integer bounds/default"},
        {"bool default toml bool", 11, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = true\n", ""},
        {"ordered defaults", 11, "", kFeature +
             "[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
             "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
             "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
         "constraint defaults are invalid: Low must be less than or equal to High"},
        {"requirement extra key", 11, "", kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"g\"\nzzz = 1\naaa = 2\n",
         "requirement has unknown field: aaa"},
        {"requirement legacy", 11, "", "[[requirement]]\nfeature = \"legacy\"\npackage = \"o\"\nrequires_feature = \"g\"\n",
         "requirements require explicit [[feature]] ownership"},
        {"conflicting when", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"n\"\nwhen_value = \"1\"\nwhen = {n = \"2\"}\n"),
         "patch has conflicting conditions for n"},
        {"hex blanks", 11, "", kFeature + patch("target = \"main_exe\"\naddress = 0\nexpected = \"DE AD_be ef\"\nreplace = \"00000000\"\n"), ""},
        {"hex odd", 11, "", kFeature + patch("target = \"main_exe\"\naddress = 0\nexpected = \"ABC\"\nreplace = \"00\"\n"), "patch expected must be non-empty hex"},
        {"replace and fields", 11, "", kFeature + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nfields = []\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"disc 2349", 11, "", kFeature + patch("target = \"disc_raw\"\noffset = 2349\nexpected = \"000000\"\nreplace = \"010101\"\n"), ""},
        {"disc 2350", 11, "", kFeature + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n"), "disc patch may not cross a sector boundary"},
        {"disc_user 2046", 11, "", kFeature + patch("target = \"disc_user\"\noffset = 2046\nexpected = \"000000\"\nreplace = \"010101\"\n"), "disc patch may not cross a sector boundary"},
        {"exe top 2", 11, "", kFeature + patch("target = \"main_exe\"\naddress = 0xFFFFFFFE\nexpected = \"0000\"\nreplace = \"0101\"\n"), ""},
        {"exe top 3", 11, "", kFeature + patch("target = \"main_exe\"\naddress = 0xFFFFFFFE\nexpected = \"000000\"\nreplace = \"010101\"\n"), "main_exe patch exceeds 32-bit guest address space"},
        {"u8 addend 1", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", addend = 1}\n"), "replace_from option range/addend does not fit encoding"},
        {"u8 addend -1", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", addend = -1}\n"), "replace_from option range/addend does not fit encoding"},
        {"u16 at 3", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nreplace_from = {option = \"n\", encoding = \"u16le\", offset = 3}\n"), "replace_from value exceeds expected byte range"},
        {"replace_from extra key", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", zz = 1, bb = 2}\n"), "replace_from has unknown field: bb"},
        {"lui ori linked", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0x80010000\n" + lui + "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"), ""},
        {"lui ori other reg", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"34 12 08 3C 78 56 09 35\"\nreplace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"lui ori unaligned", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0x80010002\n" + lui + "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"sparse overlap", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nfields = [{offset = 0, option = \"n\", encoding = \"u16le\"}, {offset = 1, option = \"n\", encoding = \"u16le\"}]\n"),
         "sparse patch fields overlap"},
        {"sparse mips and u8", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0x80010000\n" + lui + "fields = [{offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, option = \"n\", encoding = \"u8\"}]\n"), ""},
        {"sparse addend only", 11, "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{addend = 1}]\n"), "sparse dynamic field requires option and encoding"},
        {"when_integer eq off step", 11, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 2\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 3}\n"), "when_integer equality value is not selectable"},
        {"when_integer lt off step", 11, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 2\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 3}\n"), ""},
        {"mode2 max", 8, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-mode2\"\nsize = 1051200000\nsha256 = \"" + hex + "\"\n", ""},
        {"mode2 over", 8, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-mode2\"\nsize = 1051200001\nsha256 = \"" + hex + "\"\n", "invalid verified media identity or format"},
        {"disc over 512MiB", 8, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 1051200000\nsha256 = \"" + hex + "\"\n", "invalid verified media identity or format"},
        {"folder media", 8, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\nsize = 10\nsha256 = \"" + hex + "\"\n", "invalid verified media identity or format"},
        {"default escapes", 11, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"../x\"\n", "resource default must be a safe package-relative file or folder"},
        {"input without prepare", 11, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n", "source inputs require a trusted preparer"},
        {"overlay file and resource", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nresource = \"r\"\nsha256 = \"" + abc_sha + "\"\n", "overlay requires exactly one file or resource"},
        {"overlay file", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + abc_sha + "\"\n", ""},
        {"overlay upper hash", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"missing.bin\"\nsha256 = \"" + std::string(64, 'A') + "\"\n", "overlay hashes must be lowercase SHA-256"},
        {"overlay huge", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"huge.bin\"\nsha256 = \"" + abc_sha + "\"\n",
         (dir.path() / "pkg" / "huge.bin").string() + " is larger than 256 MiB"},
        {"overlay bad checksum", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + hex + "\"\n", "overlay payload checksum failed"},
        {"overlay up", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../x\"\nsha256 = \"" + hex + "\"\n", "[[overlay]] 1: overlay file \"../x\" is outside the package (" + kOutside + ")"},
        {"overlay link out", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"out.bin\"\nsha256 = \"" + abc_sha + "\"\n", "[[overlay]] 1: overlay file \"out.bin\" is outside the package (" + kOutside + ")"},
        {"overlay absolute", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"/etc/hostname\"\nsha256 = \"" + abc_sha + "\"\n", "[[overlay]] 1: overlay file \"/etc/hostname\" is outside the package (" + kOutside + ")"},
        {"overlay control byte", 11, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"a\\u001bb\"\nsha256 = \"" + abc_sha + "\"\n", "[[overlay]] 1: overlay file \"a\\x1Bb\" is outside the package (" + kOutside + ")"},
        {"derived disc link out", 11, "", "[[derived_disc]]\npatch = \"out.bin\"\npatch_sha256 = \"" + hex + "\"\noutput_size = 1\noutput_sha256 = \"" + hex + "\"\n", "[[derived_disc]] 1: derived_disc patch \"out.bin\" is outside the package (" + kOutside + ")"},
        {"host_only v10", 10, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n", "plugin netplay = \"host_only\" requires format_version 11"},
        {"netplay typo", 11, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"hostonly\"\n",
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {"host_only mixed", 11, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n[[plugin]]\nfeature = \"f\"\nid = \"q\"\n",
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins"},
        {"host_only with option", 11, "", kFeature + kInt + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n", ""},
        {"derived disc feature-style", 11, "", kFeature + "[[derived_disc]]\npatch = \"payload.bin\"\npatch_sha256 = \"" + hex + "\"\noutput_size = 1\noutput_sha256 = \"" + hex + "\"\n",
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"derived disc", 11, "", "[[derived_disc]]\npatch = \"payload.bin\"\npatch_sha256 = \"" + hex + "\"\noutput_size = 1\noutput_sha256 = \"" + hex + "\"\n", ""},
        // A required key of another type, or none, is named with its table.
        {"address text", 11, "", kFeature + patch("target = \"main_exe\"\naddress = \"0x80010000\"\nexpected = \"00\"\nreplace = \"01\"\n"),
         "[[patch]] 1: address must be a whole number"},
        {"no expected", 11, "", kFeature + patch("target = \"main_exe\"\naddress = 0\nreplace = \"01\"\n"), "[[patch]] 1: expected is missing"},
        {"second feature nameless", 11, "", kFeature + "[[feature]]\nid = \"g\"\n", "[[feature]] 2: name is missing"},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row overwrites the one manifest, while the payload files and the link made above
        // stay beside it for all rows.
        mods_test::write_text(path, head(c.format_version, c.id, c.top) + c.tables);
        // A new package and error text for each row keep one row's leftovers from satisfying the
        // next.
        ModPackage p;
        std::string error;
        const bool ok = ModPackageManager::read_manifest(path, p, &error);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << error;
            // The root is the folder that holds the manifest, the base against which the package's
            // relative file names are resolved.
            EXPECT_EQ(p.root, path.parent_path());
        } else {
            EXPECT_FALSE(ok);
            // The whole text is compared, path included, so rewording a message in the reader
            // means changing its row as well.
            EXPECT_EQ(error, path.string() + ": " + c.error);
        }
    }
}

// What the reader passes over in a manifest it can use is named, each with
// its table: a key it does not know and a value of another type (the
// default stands). The tables of `when` hold option ids, not keys.
TEST(ModManifest, NamesWhatItPassesOver) {
    fennrel_test::TempFolder dir("mods_manifest_notes");
    const fs::path path = dir.path() / "pkg" / "manifest.toml";
    const std::string where = path.string() + ": ";
    // As in ManifestCase, `top` goes before the first table and `tables` after [[target]]. The
    // notes are listed in the order expected, without the path prefix.
    struct Case {
        const char* what;
        std::string top, tables;
        std::vector<std::string> notes;
    };
    // The option table is left open so that a default line can be appended to it. Both the case
    // table and the loop at the end of the test do so.
    const std::string b = "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n";
    // The parameter `path` hides the manifest's path inside the lambda; here it is the default
    // written into the resource, relative to the package.
    const auto res = [](const std::string& path, const std::string& format) {
        return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"" + format + "\"\ndefault = \"" + path +
               "\"\n";
    };
    fs::create_directories(dir.path() / "pkg" / "pack");
    mods_test::write_text(dir.path() / "pkg" / "file.bin", "x");
    fs::create_directories(dir.path() / "elsewhere");
    // The link leads to a real folder, so it passes as the right kind of thing and the note has to
    // be about its leaving the package.
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "pkg" / "out");
    // Order matters in the expected notes. At the top level the value of the wrong type comes
    // before the unknown key, although authr is written first, and an option's notes come before a
    // patch's. The row with step = "2" also shows that the fallback is what counts: its default 3
    // is off a step of 2 from 0, yet the manifest reads because the step is taken as 1.
    const Case cases[] = {
        {"clean", "", kFeature + kInt + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen = {n = \"1\"}\n"), {}},
        {"misspelt switch", "", kFeature + "defualt_enabled = true\n", {"[[feature]] 1: unknown key defualt_enabled (not read)"}},
        {"switch as text", "", kFeature + "default_enabled = \"true\"\n", {"[[feature]] 1: default_enabled is not true or false; read as false"}},
        {"top level", "authr = \"me\"\nprepare = 3\n", kFeature,
         {"top level: prepare is not a string; read as \"\"", "top level: unknown key authr (not read)"}},
        {"patch and choice", "", kFeature +
             "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = [{value = \"a\", label = \"A\", lable = \"x\"}]\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nordr = 2\n"),
         {"[[option]] 1 choice 1: unknown key lable (not read)", "[[patch]] 1: unknown key ordr (not read)"}},
        {"step as text", "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\nstep = \"2\"\ndefault = 3\n",
         {"[[option]] 1: step is not a whole number; read as 1"}},
        {"boolean default true", "", kFeature + b + "default = true\n", {}},
        // A resource's default the package does not hold as it says.
        {"default folder kept", "", kFeature + res("pack", "folder"), {}},
        {"default missing", "", kFeature + res("nothere", "folder"),
         {"[[resource]] 1: default \"nothere\" is not in the package; the resource is unset until the player chooses one"}},
        {"default not a folder", "", kFeature + res("file.bin", "folder"),
         {"[[resource]] 1: default \"file.bin\" is not a folder; the resource is unset until the player chooses one"}},
        {"default not a file", "", kFeature + res("pack", "file"),
         {"[[resource]] 1: default \"pack\" is not a regular file; the resource is unset until the player chooses one"}},
        {"default links out", "", kFeature + res("out", "folder"),
         {"[[resource]] 1: default \"out\" leads out of the package; the resource is unset until the player chooses one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mods_test::write_text(path, head(11, "pkg", c.top) + c.tables);
        ModPackage p;
        std::string error;
        // Notes belong to a manifest that was accepted, so a refusal ends the test here and shows
        // the reader's message.
        ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;
        std::vector<std::string> want;
        for (const std::string& n : c.notes) want.push_back(where + n);
        // Comparing the full lists catches a surplus or misplaced note as well as a missing one;
        // for the rows without notes the list must be empty.
        EXPECT_EQ(p.reading_notes, want);
    }
    // A boolean option's default may be written as TOML's true as well as "true".
    for (const char* text : {"default = true\n", "default = \"true\"\n"}) {
        mods_test::write_text(path, head(11, "pkg", "") + kFeature + b + text);
        ModPackage p;
        std::string error;
        ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;
        // Stops the test before options[0] is touched if the option was not recorded.
        ASSERT_EQ(p.options.size(), 1u);
        // Defaults are kept as text whatever the TOML type was, so both spellings end up as the
        // string "true".
        EXPECT_EQ(p.options[0].default_value, "true") << text;
    }
}

TEST(ModManifest, RecordsWhatItRead) {
    fennrel_test::TempFolder dir("mods_manifest");
    const fs::path path = dir.path() / "manifest.toml";
    // default_enabled has to stand between kFeature and kInt, because kInt opens the option table
    // and would take the key for itself.
    mods_test::write_text(path, head(11, "pkg", "source_url = \"https://x\"\nchannel = \"experimental\"\n") +
                                    "[[dependency]]\nid = \"dep\"\n" + kFeature + "default_enabled = true\n" + kInt +
                                    "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n");
    ModPackage p;
    std::string error;
    ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;
    // The manifest gives a source_url but no name for it, and this is the name filled in.
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    ASSERT_EQ(p.dependencies.size(), 1u);
    // A dependency written without a version accepts any, recorded as "*".
    EXPECT_EQ(p.dependencies[0].version, "*");
    ASSERT_EQ(p.features.size(), 1u);
    // The feature names no channel of its own and takes the package's.
    EXPECT_EQ(p.features[0].channel, ModChannel::experimental);
    // Set from the feature's plugin, which is host_only. The integer option in the same feature
    // does not stand in the way.
    EXPECT_TRUE(p.features[0].host_only);
    EXPECT_TRUE(p.features[0].default_enabled);
    EXPECT_EQ(p.options.at(0).default_value, "0");

    // Legacy: one synthetic feature with the package's name and channel.
    mods_test::write_text(path, head(11, "pkg", "channel = \"experimental\"\n") +
                                    "[[patch]]\ntarget = \"disc\"\noffset = 4\nexpected = \"00\"\nreplace = \"01\"\n");
    // `p` still holds the first manifest at this point. The checks below therefore also show that
    // a second read replaces what was there: the earlier feature had default_enabled true, and the
    // synthetic one must have it false.
    ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;
    ASSERT_TRUE(is_legacy_package(p));
    EXPECT_EQ(p.features[0].name, "P");
    EXPECT_EQ(p.features[0].channel, ModChannel::experimental);
    EXPECT_FALSE(p.features[0].default_enabled);
    // "disc" in a manifest is read as another spelling of disc_raw.
    EXPECT_EQ(p.patches.at(0).target, ModPatchTarget::disc_raw);
    // The patch names no feature, so it is assigned to the synthetic one under the id "legacy".
    EXPECT_EQ(p.patches.at(0).feature, "legacy");

    // A missing file and a type error come with the library's own text.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path() / "none.toml", p, &error));
    // rfind with position 0 can match at the very start only, which makes this a test for the
    // prefix. The text after it comes from the library and is left open.
    EXPECT_EQ(error.rfind((dir.path() / "none.toml").string() + ": ", 0), 0u) << error;
    // A number as author refuses the whole manifest, unlike prepare = 3 in the tests above, which
    // is passed over and noted.
    mods_test::write_text(path, head(11, "pkg", "author = 3\n") + kFeature);
    EXPECT_FALSE(ModPackageManager::read_manifest(path, p, &error));
    EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
}

TEST(ModManifest, ValueRules) {
    ModOption o;
    o.type = ModOptionType::integer;
    o.min = 0, o.max = 10, o.step = 1;
    // A number has a single accepted spelling: no leading zero, plus sign, blank or negative zero.
    // The empty text is refused, and 11 is well written but above the maximum of 10.
    for (const char* bad : {"007", "+7", "7 ", "-0", "", "11"}) EXPECT_FALSE(valid_option_value(o, bad)) << bad;
    EXPECT_TRUE(valid_option_value(o, "7"));
    // A value outside the enumeration still gets a usable name, that of the stable channel.
    EXPECT_STREQ(mod_channel_name(ModChannel(9)), "stable");
    // Starts as something other than stable, so the check after the failed lookup can tell an
    // untouched variable from one reset to a default. "Stable" fails because of its capital
    // letter.
    ModChannel ch = ModChannel::developer;
    EXPECT_FALSE(mod_channel_from_name("Stable", ch));
    EXPECT_EQ(ch, ModChannel::developer);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(parse_hex_bytes("DE AD_be ef", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // Dots and doubled slashes are accepted as long as the path ends up at something inside:
    // "a/../b" comes to "b".
    for (const char* ok : {"a/./b", "./a", "a/../b", "a//b"}) EXPECT_TRUE(safe_archive_name(ok)) << ok;
    // "a/.." and "." come to the folder itself and name no entry in it, and "a/b/" ends in a
    // slash. The others climb out, start at a root or drive, or are empty.
    for (const char* bad : {"../a", "a/..", ".", "a/b/", "/etc/x", "C:/x", "\\x", ""})
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    // The explicit length 3 keeps the zero byte in the string. Built from the plain literal it
    // would end there and be the acceptable name "a".
    EXPECT_FALSE(safe_archive_name(std::string("a\0b", 3)));
    EXPECT_FALSE(safe_archive_name("a\x01"));
}

TEST(ModVersions, ParseCompareAndRanges) {
    // `pre` is the expected prerelease text; it is compared for valid versions only, so its value
    // in the other rows has no effect.
    struct P {
        const char* text;
        bool valid;
        const char* pre;
    };
    // The text after the first dash is kept whole, which is why "rc-2" and "rc+build.5" come back
    // unsplit, while a plus sign directly after the numbers makes the version invalid. Leading
    // zeros are allowed. The largest signed 64-bit number, 9223372036854775807, is still accepted
    // as a part, and one more is refused instead of wrapping round.
    for (const P& c : {P{"1.2.3", true, ""}, P{"1.2.3-beta.1", true, "beta.1"}, P{"1.2.3-rc-2", true, "rc-2"},
                       P{"1.2.3-", true, ""}, P{"1.2.3-rc+build.5", true, "rc+build.5"}, P{"1.2.3+build.5", false, ""},
                       P{"1.2", false, ""}, P{"1.2.3.4", false, ""}, P{"1.2.3.", false, ""}, P{".1.2.3", false, ""},
                       P{"1..3", false, ""}, P{"1.2.x", false, ""}, P{"v1.2.3", false, ""}, P{" 1.2.3", false, ""},
                       P{"01.002.0003", true, ""}, P{"9223372036854775807.0.0", true, ""},
                       P{"9223372036854775808.0.0", false, ""}}) {
        const ParsedVersion v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(v.prerelease, c.pre) << c.text;
        }
    }
    // A dash with nothing after it leaves the prerelease empty, and so ranks the same as the
    // release.
    EXPECT_EQ(compare_semver("1.2.3-", "1.2.3"), 0);
    EXPECT_EQ(compare_semver("01.002.0003", "1.2.3"), 0);
    EXPECT_GT(compare_semver("1.10.0", "1.9.0"), 0);
    // With two parts these are not valid versions, and the numeric order of the line above does
    // not apply: "1.10" sorts below "1.9" as text does, since 1 comes before 9.
    EXPECT_LT(compare_semver("1.10", "1.9"), 0);
    EXPECT_GT(compare_semver("1.0.0", "1.0.0-rc1"), 0);
    EXPECT_GT(compare_semver("1.0.0-beta", "1.0.0-alpha"), 0);
    // Prerelease texts are ordered by character and not by number, so alpha.10 comes before
    // alpha.2.
    EXPECT_LT(compare_semver("1.0.0-alpha.10", "1.0.0-alpha.2"), 0);
    struct R {
        const char* version;
        const char* range;
        bool ok;
    };
    // Conditions separated by a blank must all hold: 0.9.0 meets <2.0.0 but fails >=1.0.0. The
    // caret asks for the same major number and at least the given version, also for major 0, so
    // ^0.2.3 takes 0.9.1. A prerelease ranks below its release, which lets 2.0.0-rc1 pass <2.0.0.
    // A leading "=" is no operator: without a known one the texts must be identical, so "01.2.3"
    // does not match 1.2.3 although compare_semver calls them equal.
    for (const R& c : {R{"2.0.0", ">=1.0.0", true}, R{"2.0.0", "^2.0.0", true}, R{"2.0.0", "^1.0.0", false},
                       R{"2.0.0", "<2.0.0", false}, R{"2.0.0-rc1", "<2.0.0", true}, R{"1.2.2", "^1.2.3", false},
                       R{"2.0.0", "^1.2.3", false}, R{"1.0.0", "^x", false}, R{"1.5.0", ">=1.0.0 <2.0.0", true},
                       R{"0.9.0", ">=1.0.0 <2.0.0", false}, R{"=1.2.3", "=1.2.3", true}, R{"1.2.3", "=1.2.3", false},
                       R{"1.2.3", "01.2.3", false}, R{"junk", "*", true}, R{"junk", "", true}, R{"x", ">=", true},
                       R{"0.9.1", "^0.2.3", true}}) {
        // The message names both sides, since several rows share a version or a range and neither
        // alone would identify the row.
        EXPECT_EQ(version_satisfies(c.version, c.range), c.ok) << c.version << " in " << c.range;
    }
}
