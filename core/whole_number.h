// The one reader of whole numbers from outside text (switches, request
// fields, lists): the number is read whole or not at all. Nothing is
// skipped before it, a number past its range is never clamped or wrapped,
// and text after it ends the read only at one of the stop characters.
#pragma once

#include <cstdint>
#include <cstring>

// How the digits are written.
enum class PsxNumberBase {
    c_rules,         // 0x and hex digits, a leading 0 and octal, else decimal
    decimal,         // decimal digits only
    hex,             // hex digits, with or without 0x before them
    decimal_or_hex,  // 0x and hex digits, else decimal (a leading 0 is decimal)
};

// The number at *p: one of `signs` ("" none, "-", "+-") may stand before its
// digits, which start right away with a decimal digit (so a hex number without
// 0x starts with 0-9 too). It ends at the text's end or at a
// character of `stops` (null: the end only), and lies within least..most
// (a negative number as its two's complement in *out). True with *p past
// the number; false with *p and *out left alone.
inline bool psx_read_whole(const char** p, PsxNumberBase base, const char* signs, long long least,
                           unsigned long long most, const char* stops, unsigned long long* out) {
    const char* s = *p;
    bool negative = false;
    if (*s && std::strchr(signs, *s)) negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    unsigned radix = base == PsxNumberBase::decimal ? 10 : 16;
    const bool prefixed = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (base != PsxNumberBase::decimal && prefixed) s += 2;
    else if (base == PsxNumberBase::c_rules) radix = s[0] == '0' ? 8 : 10;
    else if (base == PsxNumberBase::decimal_or_hex) radix = 10;
    unsigned long long v = 0;
    const char* digits = s;
    for (;; ++s) {
        unsigned d;
        if (*s >= '0' && *s <= '9') d = unsigned(*s - '0');
        else if (*s >= 'a' && *s <= 'f') d = unsigned(*s - 'a' + 10);
        else if (*s >= 'A' && *s <= 'F') d = unsigned(*s - 'A' + 10);
        else break;
        if (d >= radix) break;
        if (v > (~0ull - d) / radix) return false;  // past 64 bits
        v = v * radix + d;
    }
    if (s == digits || (*s && !(stops && std::strchr(stops, *s)))) return false;
    if (negative) {
        if (least >= 0 ? v != 0 : v > 0ull - static_cast<unsigned long long>(least)) return false;
        v = 0ull - v;
    } else if (v > most || (least > 0 && v < static_cast<unsigned long long>(least))) {
        return false;
    }
    *out = v;
    *p = s;
    return true;
}
