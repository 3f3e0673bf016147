/*
 * Runs the regional launcher against a small package on disk: a catalog that ties disc digests to
 * builds, one app per build, and a few discs. Each start resets the launcher, reads the catalog,
 * finds the disc from the command line or from the remembered record, and returns a status with
 * its printed text. The record is a file in the package, so it carries over from one start to the
 * next within a test. Disc identification is a replaceable hook, stubbed for all tests but the
 * last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "config/temp_tree.h"
#include "core/checksums.h"
#include "host/regional.h"
#include "media/iso_builder.h"
#include "settings_fixture.h"

using namespace FennrelV4;
using namespace fennrel_test;
namespace fs = std::filesystem;

namespace {

// Disc identification stand-in: an image "<name>.bin" is a usable disc whose
// boot serial is the first line of the file.
regional::DiscProbe stub_identifier(const fs::path& disc) {
    regional::DiscProbe p;
    // A wrong extension or a missing file returns the probe as constructed, without marking it
    // usable.
    if (disc.extension() != ".bin" || !fs::exists(disc)) return p;
    const std::string text = slurp(disc);
    p.usable = true;
    // For "SLES-00001\nenglish" the serial is "SLES-00001". A file without a line break gives its
    // whole text, since substr then runs to the end.
    p.boot_serial = text.substr(0, text.find('\n'));
    p.data_file = disc;
    return p;
}

// The 32 digest bytes become 64 hex digits, and the buffer has one more place for the terminator.
std::string sha_of(const std::string& bytes) {
    unsigned char d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char hex[65];
    sha256_hex(d, hex);
    return hex;
}

// A package with an English and a French build and a disc for each.
class Regional : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own package
    // folder.
    TempTree t;
    fs::path en_disc, fr_disc, other_disc;
    void SetUp() override {
        regional::reset();
        // The hook is global to the launcher, so TearDown has to clear it or the stub would reach
        // tests outside this fixture.
        regional::set_disc_identifier(stub_identifier);
        const std::string en = "SLES-00001\nenglish", fr = "SLES-00002\nfrench";
        en_disc = t.write("discs/en.bin", en);
        fr_disc = t.write("discs/fr.bin", fr);
        other_disc = t.write("discs/other.bin", "SLUS-99999\nx");
        t.write("eu-en/app", "");
        t.write("eu-fr/app", "");
        // Digest and size describe the exact bytes written above: the English disc is 18 bytes, 10
        // for the serial, 1 for the line break and 7 for the word. Changing a disc's text without
        // the catalog would leave it unmatched.
        catalog(profile("SLES-00001", sha_of(en), en.size(), "eu-en/app") +
                profile("SLES-00002", sha_of(fr), fr.size(), "eu-fr/app"));
    }
    void TearDown() override {
        regional::set_disc_identifier(nullptr);
        regional::reset();
    }
    // Builds one catalog entry as text. The strings are not escaped, so a quote or backslash in an
    // argument would break the TOML.
    static std::string profile(const std::string& id, const std::string& sha, size_t size, const std::string& backend) {
        return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " + std::to_string(size) +
               "\nbackend = \"" + backend + "\"\n";
    }
    // Replaces the whole catalog. The lock line has to come first, because in TOML a key after a
    // [[profile]] header belongs to that profile and not to the file.
    void catalog(const std::string& profiles) { t.write("regional-launch.toml", "disc_selection_locked = true\n" + profiles); }

    // A status of -1 means the program goes on with its normal start, 0 that a probe or
    // select-only request is done, and 1 that the start ends with an error.
    struct Run {
        int status;
        std::string out, err;
    };
    // The path in self becomes argv[0], which decides the build that is running. The arguments are
    // taken by value because argv needs writable character pointers that stay alive through the
    // call.
    Run start(std::vector<std::string> args, const std::string& self = "eu-en/app") {
        // Clears what an earlier start left in memory. The record on disk stays, so a later start
        // can still find the remembered disc.
        regional::reset();
        std::string argv0 = (t.root() / self).string();
        std::vector<char*> argv{argv0.data()};
        for (auto& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = regional::startup(static_cast<int>(argv.size()), argv.data());
        // Members of a braced list are evaluated left to right, and each capture is ended here, so
        // the next start can begin a new one.
        Run r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        return r;
    }
};

}  // namespace

// Each broken catalog must stop the start with status 1 and its own message, although the disc
// given is a good one.
TEST_F(Regional, CatalogErrors) {
    struct Case {
        std::string profiles, message;
    };
    // Has the right length and digits for a digest, so entries using it fail only for the reason
    // their row is about.
    const std::string sha(64, 'a');
    // Duplicates are found by id and also by backend: "eu-en/../eu-en/app" names the same file as
    // "eu-en/app", so profiles A and B clash. A valid catalog is still refused when the running
    // eu-en/app is not in it, as the first and last rows show.
    const Case cases[] = {
        {"profile = []\n", "Executable not declared in regional catalog"},
        {profile("A", sha, 1, "eu-en/app") + profile("A", sha, 1, "eu-fr/app"), "Duplicate regional profile"},
        {profile("A", sha, 1, "eu-en/app") + profile("B", sha, 1, "eu-en/../eu-en/app"), "Duplicate regional profile"},
        {profile("A", sha, 1, "../other/app"), "Profile backend escapes package"},
        {profile("A", sha, 1, "/opt/app"), "Profile backend must be relative"},
        {profile("A", "abc", 1, "eu-en/app"), "Invalid regional identity"},
        {profile("A", sha, 0, "eu-en/app"), "Invalid regional identity"},
        {"[[profile]]\nid = \"A\"\nsha256 = \"" + sha + "\"\nsize = -1\nbackend = \"eu-en/app\"\n",
         "Invalid regional identity"},
        {profile("B", sha, 1, "eu-fr/app"), "Executable not declared in regional catalog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profiles);
        catalog(c.profiles);
        const Run r = start({"--disc", en_disc.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "regional launcher: " + c.message + "\n");
    }
}

// A folder or a FIFO in the catalog's place is named and refuses the start,
// as a damaged catalog does; the FIFO is never waited on.
TEST_F(Regional, ACatalogThatIsNoFileRefusesTheStart) {
    const fs::path place = t.root() / "regional-launch.toml";
    for (const char* kind : {"folder", "FIFO"}) {
        SCOPED_TRACE(kind);
        // Removes the catalog from SetUp in the first round and the folder in the second; mkfifo
        // fails if the name is taken.
        fs::remove_all(place);
        if (std::string(kind) == "folder") fs::create_directories(place);
        else ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        const Run r = start({"--disc", en_disc.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "regional launcher: " + place.string() + " is not read (it is a " + kind + ")\n");
    }
}

// Without a catalog the regional step stands aside: the start goes on, no package root is set, and
// the disc is accepted with 0.
TEST_F(Regional, NoCatalog) {
    fs::remove(t.root() / "regional-launch.toml");
    EXPECT_EQ(start({"--disc", en_disc.string()}).status, -1);
    EXPECT_EQ(regional::picked(en_disc.string()), 0);
    EXPECT_TRUE(regional::package_root().empty());
}

// The steps build on each other through the record file, so their order matters.
TEST_F(Regional, StartupOutcomes) {
    // This build's own disc: the start goes on with it, and it is remembered.
    Run r = start({"--disc", en_disc.string(), "--fullscreen"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(regional::selected_disc(), en_disc.string());
    EXPECT_TRUE(regional::disc_selection_locked());
    const fs::path record = t.root() / "europe-selection.toml";
    EXPECT_NE(slurp(record).find(en_disc.string()), std::string::npos);
    // Only the listed names may be in the package, so a temporary file left over from saving the
    // record would be counted.
    EXPECT_EQ(stray_files(t.root(), {"discs", "eu-en", "eu-fr", "regional-launch.toml", "europe-selection.toml"}), 0);

    // Without --disc the remembered disc is used.
    r = start({"--regional-exec-probe"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "regional entered=SLES-00001\n");

    // The other build's disc ends this one; a probe names the owner whoever runs.
    EXPECT_EQ(start({"--disc", fr_disc.string()}).status, 1);
    r = start({"--regional-probe", "--disc", fr_disc.string()});
    // The French build is named although eu-en/app is the one running, and the probe still ends
    // with 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "regional profile=SLES-00002 backend=" + (t.root() / "eu-fr/app").string() + "\n");

    // Unsupported: status 1 from the command line, a normal start from the record.
    r = start({"--disc", other_disc.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");
    // Writes the record by hand, since a start with this disc on the command line is refused.
    t.write("europe-selection.toml", "disc = \"" + other_disc.string() + "\"\n");
    r = start({});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");

    // An unreadable record is ignored, named with its reason in one line.
    t.write("europe-selection.toml", "disc = 3\n");
    r = start({});
    EXPECT_EQ(r.status, -1);
    // The reason after the path is not fixed here, so only the start of the message is compared;
    // rfind with position 0 matches nowhere but at the beginning. The count below keeps the reason
    // to one line.
    EXPECT_EQ(r.err.rfind("Ignoring unreadable European selection record " + record.string() + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    fs::remove(record);
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    r = start({});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "Ignoring unreadable European selection record " + record.string() + ": " + record.string() +
                         ": it is a FIFO\n");
    fs::remove(record);
    // The record is gone and no disc is given, so select-only has nothing to remember and fails.
    EXPECT_EQ(start({"--regional-select-only"}).status, 1);

    // Select-only remembers and reports.
    r = start({"--regional-select-only", "--disc", fr_disc.string()}, "eu-fr/app");
    EXPECT_EQ(r.status, 0);
    // The disc belongs to the build that runs this time, and the record is created anew with its
    // path.
    EXPECT_NE(slurp(record).find(fr_disc.string()), std::string::npos);
}

// The result of picked is 0 for the running build's disc, 1 for another build's and -1 for a disc
// with no profile or one that can't be read. The start beforehand loads the catalog.
TEST_F(Regional, PickedAndHashCase) {
    start({});
    EXPECT_EQ(regional::picked(en_disc.string()), 0);
    EXPECT_EQ(regional::picked(fr_disc.string()), 1);
    EXPECT_EQ(regional::picked(other_disc.string()), -1);
    EXPECT_EQ(regional::picked((t.root() / "discs/none.cue").string()), -1);

    // An upper-case digest passes the catalog check but never matches.
    const std::string en = slurp(en_disc);
    std::string upper = sha_of(en);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    catalog(profile("SLES-00001", upper, en.size(), "eu-en/app"));
    start({});
    // The profile is in the list, so the -1 that follows comes from the digest comparison and not
    // from a refused catalog.
    EXPECT_EQ(regional::profiles().size(), 1u);
    EXPECT_EQ(regional::picked(en_disc.string()), -1);
}

// When saving fails, the start reports it with status 1, and the record must keep its old bytes
// rather than be cut short or emptied.
TEST_F(Regional, FailedRememberKeepsTheOldRecord) {
    const fs::path record = t.write("europe-selection.toml", "disc = \"" + en_disc.string() + "\"\n");
    const std::string before = slurp(record);
    {
        // The block limits the simulated write failure to this one start.
        AtomicFault fault(kAtomicStageWrite);
        const Run r = start({"--regional-select-only", "--disc", fr_disc.string()}, "eu-fr/app");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "regional launcher: Cannot save regional selection\n");
    }
    EXPECT_EQ(slurp(record), before);
}

TEST_F(Regional, RealDiscIdentification) {
    // Takes the stub out again, so the launcher's own reading of disc images is tested.
    regional::set_disc_identifier(nullptr);
    disc_image::IsoBuilder iso("EURO DISC");
    // The boot file SLES_000.01 has to come out as the serial SLES-00001 of the profile below: the
    // underscore becomes a dash and the dot goes.
    const std::string cnf = "BOOT = cdrom:\\SLES_000.01;1\r\n";
    iso.add_file("SYSTEM.CNF", disc_image::Bytes(cnf.begin(), cnf.end()));
    iso.add_file("SLES_000.01", disc_image::Bytes(4096, 7));
    const disc_image::Bytes image = iso.build();
    const std::string bytes(image.begin(), image.end());
    const fs::path disc = t.write("discs/euro.iso", bytes);
    // The catalog can only be written now, because digest and size are those of the finished
    // image.
    catalog(profile("SLES-00001", sha_of(bytes), bytes.size(), "eu-en/app"));
    start({});
    EXPECT_EQ(regional::picked(disc.string()), 0);
    const auto p = regional::identify(disc, true);
    ASSERT_TRUE(p.has_value());
    // The catalog holds a path relative to the package; the profile returned has it joined to the
    // package root.
    EXPECT_EQ(p->backend, t.root() / "eu-en/app");
    // Not an ISO 9660 volume: no profile.
    EXPECT_FALSE(regional::identify(t.write("discs/zero.iso", std::string(bytes.size(), '\0')), true).has_value());
}
