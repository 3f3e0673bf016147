// The "pfx 1" chain parser, its loaders and the built-in presets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "present/postfx/pfx_chain.h"
#include "temp_folder.h"

namespace {

// Feeds "pfx 1" texts, preset names and temporary chain files to the chain loader and compares the
// outcome with exact values: the full message on refusal, the filled PfxChain on success.
// In-memory texts go through parse_into, which gives the parser no way to load shader files; the
// folder tests write real files and call pfx_chain_load_file instead. A refused text must also
// leave an empty chain behind. Parsed owns its chain and frees it when it goes out of scope, even
// after a failed ASSERT; tests that hold a bare PfxChain free it by hand.
struct Parsed {
    int ok = 0;
    std::string err;
    PfxChain chain{};
    // Has to be spelled out: declaring the deleted copy constructor suppresses the implicit
    // default one.
    Parsed() = default;
    // A copy would hold the same pointers as the original, and both destructors would hand them to
    // pfx_chain_free.
    Parsed(const Parsed&) = delete;
    ~Parsed() { pfx_chain_free(&chain); }
};

void parse_into(Parsed& p, const std::string& text) {
    char err[256];
    // With both arguments after the name null, "shader fx.glsl" is refused as not built in, while
    // "builtin:" names still resolve. The name "test" ends up in chain.name.
    p.ok = pfx_chain_parse(text.c_str(), "test", nullptr, nullptr, &p.chain, err, sizeof err);
    // err starts uninitialised, so this copy relies on the parser leaving a terminated string
    // there on success as well as on failure.
    p.err = err;
}

const std::string kPass = "pass a\nshader builtin:blur\n";

TEST(PfxChain, MessagesNameTheLine) {
    std::string seventeen = "pfx 1\n";
    for (int i = 0; i < 17; ++i) seventeen += "pass p" + std::to_string(i) + "\nshader builtin:blur\n";
    const struct {
        std::string text, err;
    } cases[] = {
        {"", "line 0: empty preset"},
        {"# one\n\n# three\n", "line 3: empty preset"},
        {"pfx 1\n", "line 1: no passes"},
        {"pfx 1.0\n", "line 1: expected 'pfx 1' first"},
        {"\n# c\npfx 2\n", "line 3: expected 'pfx 1' first"},
        {"pass a\n", "line 1: expected 'pfx 1' first"},
        {"pfx 1\nscale 2\n", "line 2: 'scale' outside a pass"},
        {"pfx 1\nfoo\n", "line 2: unknown directive 'foo'"},
        {seventeen, "line 34: more than 16 passes"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\npass a\npass a\n", "line 3: duplicate pass 'a'"},
        {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\ninput u_tex\n", "line 3: input <sampler> <source>"},
        {"pfx 1\npass a\ninput a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
         "line 7: more than 4 inputs"},
        {"pfx 1\npass a\ninput t previous\n", "line 3: the first pass has no previous"},
        {"pfx 1\n" + kPass + "pass b\ninput t b\n",
         "line 5: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\n" + kPass + "pass b\ninput t c\npass c\n",
         "line 5: unknown input 'c' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\npass a\nscale 0\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale 4.5\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nscale 0.25px\n", "line 3: scale '0.25px' is not a number in (0, 4]"},
        {"pfx 1\npass a\nscale half\n", "line 3: scale 'half' is not a number in (0, 4]"},
        {"pfx 1\npass a\nformat rgb\n", "line 3: format must be rgba8 or rgba16f"},
        {"pfx 1\npass a\nfilter cubic\n", "line 3: filter must be linear or nearest"},
        {"pfx 1\npass a\nblend add\n", "line 3: blend must be replace or screen"},
        {"pfx 1\npass a\ngenerated skip\n", "line 3: generated must be reuse or run"},
        {"pfx 1\npass a\nuniform\n", "line 3: uniform needs a name"},
        {"pfx 1\npass a\nuniform u_x# comment\n", "line 3: uniform 'u_x' needs 1..4 values"},
        {"pfx 1\npass a\nuniform u_x 0x\n", "line 3: bad number '0x'"},
        {"pfx 1\npass a\nuniform u_x nan\n", "line 3: bad number 'nan'"},
        {"pfx 1\npass a\nuniform u_w 1 2 3 4 5\n", "line 3: uniform 'u_w' takes 1..4 values: '5' is one too many"},
        {"pfx 1\npass a\nuniform u_w 1 2 3 4 junk\n",
         "line 3: uniform 'u_w' takes 1..4 values: 'junk' is one too many"},
        {"pfx 1\npass a\nuniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\n"
         "uniform g 1\nuniform h 1\nuniform i 1\n",
         "line 11: more than 8 uniforms"},
        {"pfx 1\npass a\nshader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
        {"pfx 1\npass a\nshader fx.glsl\n", "line 3: built-in presets take built-in shaders only: 'fx.glsl'"},
        {"pfx 1\npass a\n", "pass 'a' has no shader"},
        // One word more than a directive takes.
        {"pfx 1 2\n", "line 1: extra word '2' after 'pfx 1'"},
        {"pfx 1\npass a b\n", "line 2: extra word 'b' after 'pass a'"},
        {"pfx 1\npass a\nshader builtin:blur builtin:fxaa\n", "line 3: extra word 'builtin:fxaa' after 'shader'"},
        {"pfx 1\npass a\ninput u_tex source mask\n", "line 3: extra word 'mask' after 'input'"},
        {"pfx 1\npass a\nscale 2 3\n", "line 3: extra word '3' after 'scale'"},
        {"pfx 1\npass a\nformat rgba8 rgba16f\n", "line 3: extra word 'rgba16f' after 'format'"},
        {"pfx 1\npass a\nfilter linear nearest\n", "line 3: extra word 'nearest' after 'filter'"},
        {"pfx 1\npass a\nblend replace\tscreen\n", "line 3: extra word 'screen' after 'blend'"},
        {"pfx 1\npass a\ngenerated run reuse\n", "line 3: extra word 'reuse' after 'generated'"},
        {"pfx 1\n" + kPass + "blend screen\npass b\nshader builtin:blur\n", "pass 'a': only the last pass may blend"},
    };
    for (const auto& c : cases) {
        Parsed p;
        parse_into(p, c.text);
        EXPECT_EQ(p.ok, 0) << c.text;
        EXPECT_EQ(p.err, c.err) << c.text;
        // Holds even when good passes came before the error: the seventeen-pass row fails after
        // sixteen were accepted, and none of them may stay counted.
        EXPECT_EQ(p.chain.pass_count, 0);
        // Walks the whole array, not pass_count entries; the count is already 0 here, so a pointer
        // left in a slot would otherwise go unseen.
        for (const PfxPass& pass : p.chain.passes) EXPECT_EQ(pass.shader, nullptr);
    }
}

// One text mixes CRLF and LF endings, indents and trailing comments with both passes' directives,
// so a stray carriage return left on a word would show up as an unknown name or value.
TEST(PfxChain, AcceptedForms) {
    Parsed p;
    parse_into(p,
               "pfx 1   # chain\r\n"
               "pass first_pass_name_that_is_far_too_long_here\r\n"
               "  shader builtin:blur\r\n"
               "  scale 0.25  # a quarter\n"
               "  format rgba16f\n"
               "  filter nearest\n"
               "  input u_tex source\n"
               "  input u_m mask\n"
               "  uniform u_v 1 2 3\n"
               "  uniform u_w 1 2 3 4 # four at most\n"
               "pass last\n"
               "  shader builtin:blur\n"
               "  input u_a previous\n"
               "  input u_b first_pass_name_that_is_far_too_long_here\n"
               "  input u_d depth\n"
               "  input u_h history\n"
               "  scale 0.5\n"
               "  generated reuse\n"
               "  blend screen\n");
    ASSERT_EQ(p.ok, 1) << p.err;
    const PfxChain& c = p.chain;
    EXPECT_STREQ(c.name, "test");
    ASSERT_EQ(c.pass_count, 2);
    // One input anywhere in the chain is enough to set these flags: the first pass asks for the
    // mask, the last one for the depth.
    EXPECT_EQ(c.mask_wanted, 1);
    EXPECT_EQ(c.depth_wanted, 1);
    // The name in the text has 41 characters and is cut to 31, leaving room for the terminator in
    // 32 bytes.
    EXPECT_EQ(std::strlen(c.passes[0].name), 31u);
    EXPECT_FLOAT_EQ(c.passes[0].scale, 0.25f);
    // Format 1 is rgba16f and filter 1 is nearest, the second choice in each directive's refusal
    // message.
    EXPECT_EQ(c.passes[0].format, 1);
    EXPECT_EQ(c.passes[0].filter, 1);
    EXPECT_EQ(c.passes[0].uniforms[0].count, 3);
    EXPECT_EQ(c.passes[0].uniforms[1].count, 4);
    EXPECT_FLOAT_EQ(c.passes[0].uniforms[1].values[3], 4.0f);
    // "previous" is resolved while parsing to the index of the pass before, so it stores the same
    // 0 as naming that pass.
    EXPECT_EQ(c.passes[1].inputs[0].source, 0);
    // The input uses the full 41-character name, yet finds the pass stored under 31; the lookup
    // has to apply the same cut.
    EXPECT_EQ(c.passes[1].inputs[1].source, 0);
    EXPECT_EQ(c.passes[1].inputs[2].source, PFX_SRC_DEPTH);
    EXPECT_EQ(c.passes[1].inputs[3].source, PFX_SRC_HISTORY);
    // The last pass runs at full size on every frame, whatever it asked.
    EXPECT_FLOAT_EQ(c.passes[1].scale, 1.0f);
    // The text asked for scale 0.5 and "generated reuse", but 1.0 and 0 are stored. Its blend
    // survives, since the last pass is the one place where blending is allowed.
    EXPECT_EQ(c.passes[1].generated, 0);
    EXPECT_EQ(c.passes[1].blend, 1);
    ASSERT_NE(c.passes[1].shader, nullptr);
    // Compares the text, not the pointer, so the chain may hold either its own copy or the shared
    // string.
    EXPECT_STREQ(c.passes[1].shader, pfx_builtin_shader("blur"));
    // Scale 4 is the largest accepted.
    Parsed q;
    // The scale sits on the first of two passes because the last one is forced to 1.0, which would
    // hide the accepted value.
    parse_into(q, "pfx 1\npass a\nshader builtin:blur\nscale 4\npass b\nshader builtin:blur\n");
    ASSERT_EQ(q.ok, 1) << q.err;
    EXPECT_FLOAT_EQ(q.chain.passes[0].scale, 4.0f);
}

// The names differ only in their 32nd character, which the cut removes. Both become 31 times 'n',
// so the second is refused rather than shadowing the first in input lookups.
TEST(PfxChain, NamesCutAt31AreDuplicates) {
    Parsed p;
    // Parentheses pick the count constructor; braces would make a string of the two characters 31
    // and 'n'.
    const std::string base(31, 'n');
    parse_into(p, "pfx 1\npass " + base + "A\nshader builtin:blur\npass " + base + "B\n");
    EXPECT_EQ(p.err, "line 4: duplicate pass '" + base + "'");
}

TEST(PfxChain, BuiltinPresets) {
    const struct {
        const char* name;
        int passes;
        int mask;
    } cases[] = {{"bloom", 8, 1}, {"fxaa", 1, 0}, {"fxaa_hq", 1, 0}};
    for (const auto& c : cases) {
        PfxChain chain{};
        char err[256] = "";
        ASSERT_EQ(pfx_chain_builtin(c.name, &chain, err, sizeof err), 1) << c.name << ": " << err;
        EXPECT_EQ(chain.pass_count, c.passes);
        EXPECT_EQ(chain.mask_wanted, c.mask);
        EXPECT_STREQ(chain.name, c.name);
        pfx_chain_free(&chain);
        // Freeing also resets the count, so code that walks the chain afterwards sees no passes.
        EXPECT_EQ(chain.pass_count, 0);
    }
    PfxChain bloom{};
    char err[256] = "";
    ASSERT_EQ(pfx_chain_builtin("bloom", &bloom, err, sizeof err), 1);
    EXPECT_STREQ(bloom.passes[0].name, "bright");
    EXPECT_EQ(bloom.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
    EXPECT_EQ(bloom.passes[0].generated, 1);
    EXPECT_EQ(bloom.passes[7].blend, 1);
    const float two[2] = {0.8f, 9.0f};
    // The result is how many passes took the value: u_strength sits in one pass of bloom, u_dir in
    // six.
    EXPECT_EQ(pfx_chain_set_uniform(&bloom, "u_strength", 2, two), 1);
    // The stored count follows the call, so the pass now carries both values.
    EXPECT_EQ(bloom.passes[7].uniforms[0].count, 2);
    EXPECT_EQ(pfx_chain_set_uniform(&bloom, "u_dir", 1, two), 6);
    pfx_chain_free(&bloom);
    // A freed chain has no passes left to match, so the same call that reached six now reaches
    // none.
    EXPECT_EQ(pfx_chain_set_uniform(&bloom, "u_dir", 1, two), 0);
    PfxChain none{};
    EXPECT_EQ(pfx_chain_builtin("sepia", &none, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
    EXPECT_EQ(pfx_builtin_shader("nope"), nullptr);
    // Null is accepted and does nothing.
    pfx_chain_free(nullptr);
}

// Binary mode keeps byte counts exact, which the size limits below depend on. An existing file is
// replaced, and the temporary stream closes at the end of the statement, so the file is complete
// before a loader opens it.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PfxChain, FilesBesideTheChain) {
    fennrel_test::TempFolder tmp("pfx-chain-");
    // With an empty path the names below would resolve against the working directory, so the test
    // stops here.
    ASSERT_FALSE(tmp.path().empty());
    const std::filesystem::path dir = tmp.path();
    std::filesystem::create_directories(dir / "fx");
    write_file(dir / "fx" / "glow.glsl", "void main() { o = vec4(1.0); }\n");
    // The shader path is relative to the chain file's folder, not to the working directory of the
    // test.
    write_file(dir / "chain.pfx", "pfx 1\npass glow\nshader fx/glow.glsl\ninput u_tex source\n");
    PfxChain c{};
    char err[256] = "";
    const std::string chain = (dir / "chain.pfx").string();
    ASSERT_EQ(pfx_chain_load_file(chain.c_str(), &c, err, sizeof err), 1) << err;
    ASSERT_EQ(c.pass_count, 1);
    EXPECT_STREQ(c.passes[0].shader, "void main() { o = vec4(1.0); }\n");
    pfx_chain_free(&c);

    // A shader of exactly 1 MiB loads; one byte more is refused by name.
    write_file(dir / "fx" / "big.glsl", std::string(PFX_MAX_SHADER_BYTES, ' '));
    // The loader checks size, not GLSL, so a file of nothing but spaces serves as a shader.
    write_file(dir / "big.pfx", "pfx 1\npass a\nshader fx/big.glsl\n");
    const std::string big = (dir / "big.pfx").string();
    ASSERT_EQ(pfx_chain_load_file(big.c_str(), &c, err, sizeof err), 1) << err;
    pfx_chain_free(&c);
    write_file(dir / "fx" / "big.glsl", std::string(PFX_MAX_SHADER_BYTES + 1, ' '));
    EXPECT_EQ(pfx_chain_load_file(big.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 3: '" + (dir / "fx" / "big.glsl").string() + "' too large");
    // The chain file itself is bounded the same way, without a line.
    write_file(dir / "huge.pfx", "pfx 1\n" + std::string(PFX_MAX_SHADER_BYTES, '#'));
    // The six bytes of "pfx 1" and its newline push the file that far over the limit. It is turned
    // down before its text is parsed, hence a message without a line.
    const std::string huge = (dir / "huge.pfx").string();
    EXPECT_EQ(pfx_chain_load_file(huge.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "'" + huge + "' too large");

    // A chain file that cannot be opened is reported bare, while a shader that cannot be opened
    // carries the line that refers to it.
    const std::string missing = (dir / "missing.pfx").string();
    EXPECT_EQ(pfx_chain_load_file(missing.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "cannot open '" + missing + "'");
    write_file(dir / "nofile.pfx", "pfx 1\npass a\nshader fx/none.glsl\n");
    const std::string nofile = (dir / "nofile.pfx").string();
    EXPECT_EQ(pfx_chain_load_file(nofile.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir / "fx" / "none.glsl").string() + "'");
}

TEST(PfxChain, ShaderPathsStayInTheChainsFolder) {
    fennrel_test::TempFolder tmp("pfx-confine-");
    ASSERT_FALSE(tmp.path().empty());
    // The chain gets a folder one level down, so a file can lie outside it and still inside the
    // temporary folder that is cleaned up.
    const std::filesystem::path dir = tmp.path() / "chains";
    std::filesystem::create_directories(dir);
    write_file(tmp.path() / "secret.glsl", "void main() { o = vec4(0.0); }\n");
    // The link's own path is inside the folder and only its target is outside; refusing it takes a
    // check on the resolved path, not on the text of the reference.
    std::filesystem::create_symlink(tmp.path() / "secret.glsl", dir / "link.glsl");
    ::mkfifo((dir / "fifo.glsl").c_str(), 0600);
    const struct {
        std::string ref, err;
    } cases[] = {
        {"../secret.glsl", "line 3: shader '../secret.glsl' lies outside the chain's folder"},
        {(tmp.path() / "secret.glsl").string(),
         "line 3: shader '" + (tmp.path() / "secret.glsl").string() + "' lies outside the chain's folder"},
        {"link.glsl", "line 3: shader 'link.glsl' lies outside the chain's folder"},
        // A FIFO is refused without waiting for a writer.
        {"fifo.glsl", "line 3: cannot open '" + (dir / "fifo.glsl").string() + "' (not a regular file)"},
    };
    for (const auto& c : cases) {
        write_file(dir / "c.pfx", "pfx 1\npass a\nshader " + c.ref + "\n");
        PfxChain chain{};
        // Larger than in the other tests because the messages quote whole temporary paths, and a
        // cut message would fail the comparison.
        char err[512] = "";
        const std::string path = (dir / "c.pfx").string();
        EXPECT_EQ(pfx_chain_load_file(path.c_str(), &chain, err, sizeof err), 0) << c.ref;
        EXPECT_EQ(std::string(err), c.err);
    }
}

TEST(PfxChain, MessagesAreCutToTheCallersBuffer) {
    PfxChain c{};
    char err[12];
    std::memset(err, 'x', sizeof err);
    EXPECT_EQ(pfx_chain_parse("pfx 2\n", nullptr, nullptr, nullptr, &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "line 1: exp");
    // A null name is allowed and reads back as an empty string.
    EXPECT_STREQ(c.name, "");
}

}  // namespace
