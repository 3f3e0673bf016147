/*
 * Scans cue sheet text for the first FILE line that yields a name and returns that name as
 * written, without resolving a path. Lines that are malformed or name nothing are skipped, so a
 * later one can still supply it.
 */
#include "mods/runtime/cue_source.h"

namespace FennrelV4 {

bool cue_first_file_name(const std::string& text, std::string& name) {
    name.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this lands past the end and stops the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (line.size() - i <= 3) continue;
        std::string key = line.substr(i, 4);
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (key != "FILE") continue;
        i += 4;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) continue;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            // For FILE "a b.bin", i is 5 and close 13: seven characters from 6.
            name = line.substr(i + 1, close - i - 1);
        } else {
            size_t e = i;
            while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
            name = line.substr(i, e - i);
        }
        if (name.empty()) continue;  // names no file
        return true;
    }
    return false;
}

}  // namespace FennrelV4
