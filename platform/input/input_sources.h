// The source names of input.ini's mapping values ("a", "lefty-", "lt",
// "dpup" ...), one vocabulary for both its readers: the game's mapping and
// the launcher's binding store. A value lists sources separated by commas; a
// piece names one source, names none ("none", "disabled", an empty piece), or
// is not a source name at all (a misspelling, a stick axis without its sign).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fennrel::platform {

struct InputSource {
    uint32_t kind = 0;  // 1 button, 2 axis past the threshold positive, 3 negative
    int32_t index = 0;  // gamepad button or axis number
};

enum class InputSourcePiece { source, none, unknown };

// One piece of a source list, blanks around it and letter case ignored.
InputSourcePiece input_source_piece(std::string_view piece, InputSource& out);

// The pieces of a value, in order, each with blanks around it trimmed.
template <class Fn>
void for_each_source_piece(std::string_view value, Fn&& fn) {
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view piece = value.substr(pos, comma - pos);
        const size_t a = piece.find_first_not_of(" \t\r\n\f\v");
        piece = a == std::string_view::npos ? std::string_view() : piece.substr(a, piece.find_last_not_of(" \t\r\n\f\v") - a + 1);
        fn(piece);
        pos = comma + 1;
    }
}

}  // namespace fennrel::platform
