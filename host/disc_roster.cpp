/*
 * Reduces differently written disc serials to one key so that they can be compared as plain
 * strings.
 */
#include "host/disc_roster.h"

#include <cctype>

namespace FennrelV4 {

std::string disc_roster_serial_key(const std::string& serial) {
    std::string kept;
    for (unsigned char c : serial)
        if (std::isalnum(c)) kept.push_back(char(std::toupper(c)));
    auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(kept[i])) != 0; };
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(kept[i])) != 0; };
    // A fifth letter widens the prefix but is left out of the key: ABCDE-123.45 gives prefix 5 and
    // "ABCD-12345". Characters after the five digits are dropped too.
    const size_t prefix = kept.size() > 4 && alpha(4) ? 5 : 4;
    bool key = kept.size() >= prefix + 5;
    for (size_t i = 0; key && i < prefix; ++i) key = alpha(i);
    for (size_t i = prefix; key && i < prefix + 5; ++i) key = digit(i);
    if (key) return kept.substr(0, 4) + "-" + kept.substr(prefix, 5);
    std::string upper;
    for (unsigned char c : serial) upper.push_back(char(std::toupper(c)));
    return upper;
}

}  // namespace FennrelV4
