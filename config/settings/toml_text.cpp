#include "config/settings/toml_text.h"

#include <cstdio>
#include <sstream>

#include <toml.hpp>

namespace FennrelV4 {

std::string toml_quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

bool toml_number_literal(const std::string& text) {
    if (text.find_first_of("\r\n#") != std::string::npos) return false;
    std::istringstream in("v = " + text + "\n");
    try {
        const toml::value doc = toml::parse(in, "value");
        const toml::value& v = toml::find(doc, "v");
        return v.is_integer() || v.is_floating();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace FennrelV4
