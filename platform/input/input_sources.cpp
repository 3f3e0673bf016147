/*
 * Turns one written name into a button, or an axis with a direction. The text is lowered, trimmed
 * and freed of a trailing sign, then tried against the aliases here before the general gamepad
 * name lookups. `out` is written only when the result is `source`, so a caller must check the
 * result before using it.
 */
#include "platform/input/input_sources.h"

#include <cctype>

#include "platform/input/gamepad_names.h"

namespace fennrel::platform {

InputSourcePiece input_source_piece(std::string_view text, InputSource& out) {
    std::string piece;
    piece.reserve(text.size());
    for (const char c : text) piece += char(std::tolower(static_cast<unsigned char>(c)));
    const size_t a = piece.find_first_not_of(" \t\r\n\f\v");
    piece = a == std::string::npos ? std::string() : piece.substr(a, piece.find_last_not_of(" \t\r\n\f\v") - a + 1);
    if (piece.empty() || piece == "none" || piece == "disabled") return InputSourcePiece::none;
    // A name is whole: a NUL byte inside it ends no name early.
    if (piece.find('\0') != std::string::npos) return InputSourcePiece::unknown;
    constexpr uint32_t kButton = 1, kPositive = 2, kNegative = 3;
    char sign = 0;
    if (piece.size() >= 2 && (piece.back() == '+' || piece.back() == '-')) {
        const unsigned char before = static_cast<unsigned char>(piece[piece.size() - 2]);
        // The sign is taken off only after a letter, digit or underscore: "lefty-" becomes "lefty"
        // with '-', while "lefty--" stays whole and matches no stick.
        if (std::isalnum(before) || before == '_') {
            sign = piece.back();
            piece.pop_back();
        }
    }
    // No sign counts as positive, so "lt" and "lt+" are the same source.
    const uint32_t dir = sign == '-' ? kNegative : kPositive;
    static const struct { const char* name; int button; } kButtons[] = {
        {"a", 0}, {"b", 1}, {"x", 2}, {"y", 3}, {"back", 4}, {"view", 4}, {"select", 4}, {"guide", 5},
        {"start", 6}, {"menu", 6}, {"leftstick", 7}, {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},
        {"l1", 9}, {"rightshoulder", 10}, {"rb", 10}, {"r1", 10}, {"dpup", 11}, {"dpadup", 11},
        {"dpdown", 12}, {"dpaddown", 12}, {"dpleft", 13}, {"dpadleft", 13}, {"dpright", 14}, {"dpadright", 14},
    };
    static const struct { const char* name; uint32_t kind; int axis; } kFixedAxes[] = {
        {"lsright", kPositive, 0}, {"lsleft", kNegative, 0}, {"lsdown", kPositive, 1}, {"lsup", kNegative, 1},
        {"rsright", kPositive, 2}, {"rsleft", kNegative, 2}, {"rsdown", kPositive, 3}, {"rsup", kNegative, 3},
    };
    // Buttons have no direction, so a sign taken off before is ignored here: "a-" is still button
    // 0.
    for (const auto& b : kButtons)
        if (piece == b.name) return out = {kButton, b.button}, InputSourcePiece::source;
    if (piece == "lefttrigger" || piece == "lt" || piece == "l2") return out = {dir, 4}, InputSourcePiece::source;
    if (piece == "righttrigger" || piece == "rt" || piece == "r2") return out = {dir, 5}, InputSourcePiece::source;
    // A stick axis needs its direction: "leftx" alone names no source.
    static const char* const kSticks[] = {"leftx", "lefty", "rightx", "righty"};
    // The position in kSticks is the axis number, so "righty-" gives kind 3, axis 3.
    for (int s = 0; s < 4; ++s)
        if (piece == kSticks[s]) {
            if (!sign) return InputSourcePiece::unknown;
            return out = {dir, s}, InputSourcePiece::source;
        }
    // These names carry their own direction, which wins over a written sign.
    for (const auto& f : kFixedAxes)
        if (piece == f.name) return out = {f.kind, f.axis}, InputSourcePiece::source;
    if (const int b = gamepad_button_from_name(piece.c_str()); b >= 0) return out = {kButton, b}, InputSourcePiece::source;
    // An axis known only to this lookup may go unsigned and is then positive, unlike the four
    // stick names above.
    if (const int x = gamepad_axis_from_name(piece.c_str()); x >= 0) return out = {dir, x}, InputSourcePiece::source;
    return InputSourcePiece::unknown;
}

}  // namespace fennrel::platform
