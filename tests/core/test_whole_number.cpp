// The reader of whole numbers behind the switches and request fields: each
// way of writing the digits, the signs, the stop characters and the range,
// with the text it leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/whole_number.h"

namespace {

TEST(WholeNumber, ReadWholeInItsBaseSignsAndRangeOrNotAtAll) {
    using B = PsxNumberBase;
    struct Case {
        const char* text;
        B base;
        const char* signs;
        long long least;
        unsigned long long most;
        const char* stops;
        bool ok;
        unsigned long long value;
        const char* rest;
    };
    constexpr unsigned long long kU32 = 0xFFFFFFFFull, kU64 = UINT64_MAX;
    const Case cases[] = {
        {"010", B::c_rules, "", 0, kU64, nullptr, true, 8, ""},
        {"010", B::decimal_or_hex, "", 0, kU64, nullptr, true, 10, ""},
        {"010", B::decimal, "", 0, kU64, nullptr, true, 10, ""},
        {"010", B::hex, "", 0, kU64, nullptr, true, 16, ""},
        {"0x1F", B::c_rules, "", 0, kU64, nullptr, true, 31, ""},
        {"0X1f", B::decimal_or_hex, "", 0, kU64, nullptr, true, 31, ""},
        {"0x1F", B::hex, "", 0, kU64, nullptr, true, 31, ""},
        {"0x1F", B::decimal, "", 0, kU64, nullptr, false, 0, nullptr},
        {"1f", B::hex, "", 0, kU64, nullptr, true, 31, ""},
        {"f1", B::hex, "", 0, kU64, nullptr, false, 0, nullptr},  // starts with a decimal digit
        {"1f", B::decimal_or_hex, "", 0, kU64, nullptr, false, 0, nullptr},
        {"08", B::c_rules, "", 0, kU64, nullptr, false, 0, nullptr},
        {"0x", B::c_rules, "", 0, kU64, nullptr, false, 0, nullptr},
        {"", B::c_rules, "", 0, kU64, nullptr, false, 0, nullptr},
        {" 5", B::c_rules, "", 0, kU64, nullptr, false, 0, nullptr},
        {"40x", B::c_rules, "", 0, kU64, nullptr, false, 0, nullptr},
        {"-5", B::c_rules, "", -10, kU64, nullptr, false, 0, nullptr},
        {"-5", B::c_rules, "-", -10, kU64, nullptr, true, static_cast<unsigned long long>(-5ll), ""},
        {"-0x10", B::decimal_or_hex, "+-", INT64_MIN, kU64, nullptr, true, static_cast<unsigned long long>(-16ll), ""},
        {"+5", B::c_rules, "-", 0, kU64, nullptr, false, 0, nullptr},
        {"+5", B::decimal_or_hex, "+-", 0, kU64, nullptr, true, 5, ""},
        {"-0", B::c_rules, "-", 0, kU64, nullptr, true, 0, ""},
        {"-1", B::c_rules, "-", 0, kU64, nullptr, false, 0, nullptr},
        {"-11", B::c_rules, "-", -10, kU64, nullptr, false, 0, nullptr},
        {"4294967295", B::c_rules, "", 0, kU32, nullptr, true, kU32, ""},
        {"4294967296", B::c_rules, "", 0, kU32, nullptr, false, 0, nullptr},
        {"18446744073709551615", B::decimal, "", 0, kU64, nullptr, true, kU64, ""},
        {"18446744073709551616", B::decimal, "", 0, kU64, nullptr, false, 0, nullptr},
        {"-9223372036854775808", B::decimal_or_hex, "+-", INT64_MIN, INT64_MAX, nullptr, true,
         static_cast<unsigned long long>(INT64_MIN), ""},
        {"-9223372036854775809", B::decimal_or_hex, "+-", INT64_MIN, INT64_MAX, nullptr, false, 0, nullptr},
        {"9223372036854775808", B::decimal_or_hex, "+-", INT64_MIN, INT64_MAX, nullptr, false, 0, nullptr},
        {"0x40-0x50", B::c_rules, "-", 0, kU32, "-", true, 0x40, "-0x50"},
        {"40 ", B::c_rules, "", 0, kU32, ",", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(int(c.base)));
        const char* p = c.text;
        unsigned long long v = 12345;
        EXPECT_EQ(psx_read_whole(&p, c.base, c.signs, c.least, c.most, c.stops, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345u) << "left alone when refused";
        EXPECT_STREQ(p, c.ok ? c.rest : c.text);
    }
}

}  // namespace
