/*
 * Runs the UTF-8 check over a table of short byte strings, each with the verdict it must get.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/settings/toml_text.h"

using namespace FennrelV4;

namespace {

struct Utf8Case {
    const char* what;
    std::string bytes;
    bool valid;
};

}  // namespace

// The one UTF-8 check behind settings.toml and the mods' state.toml: every
// malformed form is refused, every well-formed one up to U+10FFFF passes.
TEST(TomlText, Utf8CheckRefusesEveryMalformedForm) {
    // The three overlong rows all spell "/" (0x2F) in more bytes than it needs. The NUL row passes
    // an explicit length, since a plain literal would end at the NUL. "\xC3" "a" is split because
    // a hex escape would otherwise take the "a" as another digit.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "abc = \"x\"", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"nul inside", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"cut short at the end", "ab\xE2\x82", false},
        {"cut short lead only", "\xC3", false},
        {"continuation missing", "\xC3" "a", false},
        {"overlong two", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"overlong four", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"latin-1 byte", "caf\xE9", false},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.what;
}
