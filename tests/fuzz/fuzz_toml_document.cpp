// The one guarded TOML parse every configuration reader goes through: the
// guard must refuse whatever the TOML library cannot read safely.
#include <exception>
#include <string>

#include "config/toml_guard.h"
#include "fuzz/fuzz_target.h"

// A parsed document and a std::exception both count as a pass, and the value is not inspected.
// What fails is a crash or a throw of another type, which the handler lets through.
FENNREL_FUZZ_TARGET(toml_document) {
    try {
        // The length is passed because the input has no terminator and may contain zero bytes,
        // which stay in the text.
        const toml::value root = FennrelV4::parse_toml_text(std::string(reinterpret_cast<const char*>(data), size),
                                                             "fuzz.toml");
        (void)root;
    } catch (const std::exception&) {
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(toml_document) {
    using fennrel_fuzz::bytes_of;
    return {
        {"tables.toml", bytes_of("# comment [[ {{\n[game]\nname = \"a.b [[ 99\"\n'quoted.key' = 'x.y'\n"
                                 "[[arr.of.tables]]\nv = 9223372036854775807\n[a.\"b c\".d]\ne = -1\n")},
        {"values.toml", bytes_of("i = [0x7FFF_FFFF, 0o755, 0b1101, -17, +3, 1_000]\n"
                                 "f = [1.5, 2.5e10, -0.0, +inf, nan]\nb = [true, false]\n"
                                 "d = 1979-05-27T07:32:00Z\nld = 1979-05-27\nt = 07:32:00.5\n")},
        {"strings.toml", bytes_of("s = \"tab\\t \\u00e9 \\U0001F600\"\nl = 'C:\\path'\n"
                                  "ml = \"\"\"\nline \\\n  joined\"\"\"\nmll = '''\nraw ''\n'''\nu = \"\xc3\xa9\"\n")},
        {"nested.toml", bytes_of("n = [[1, 2], [3, [4]], {a.b = 1}]\nx.y.z = {p.q = [1, {r = 2}]}\n"
                                 "inline = { name = \"n\", list = [ \"a\", \"b\", ], t = { u = 1 } }\n")},
    };
}
