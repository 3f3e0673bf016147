/*
 * Loads the file's bytes under type and size checks, then cuts them into lines and keeps the pairs
 * of one section in file order. Nothing is printed here: what was skipped or refused goes back to
 * the caller as text in `problems`. Values remain plain text until keymap_split_list takes them
 * apart, and the two word functions carry the comma key through such a list.
 */
#include "platform/input/keymap_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace fennrel::input {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trim_blanks(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && (blank(t[b]) || t[b] == '\r' || t[b] == '\n')) ++b;
    while (e > b && (blank(t[e - 1]) || t[e - 1] == '\r' || t[e - 1] == '\n')) --e;
    return std::string(t.substr(b, e - b));
}

bool iequal(std::string_view a, std::string_view b) {
    // The size test comes first because the views need not end in a NUL; it bounds the comparison
    // for both.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value without its comment (see the header).
std::string strip_comment(const std::string& value) {
    // Starts at 1, as a '#' in first place is the key itself.
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] != '#' || !blank(value[i - 1])) continue;
        size_t next = i + 1;
        while (next < value.size() && blank(value[next])) ++next;
        // In "Keypad #, F1 # x" the first '#' stands before a comma and stays, the second starts
        // the comment, and "Keypad #, F1" is returned.
        if (next < value.size() && value[next] != ',') return trim_blanks(std::string_view(value).substr(0, i));
    }
    return value;
}

}  // namespace

KeyMapText keymap_parse(std::string_view text) {
    KeyMapText out;
    out.read = true;
    bool in_map = false;
    size_t start = 0;
    // Counting in the loop header includes lines left by `continue`, so reported numbers agree
    // with the file.
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Moves on before any `continue` below can run; otherwise a skipped line would be read
        // forever.
        start = end + 1;
        const auto problem = [&](const char* what) {
            out.problems.push_back("line " + std::to_string(number) + ": " + what);
        };
        if (line.find('\0') != std::string_view::npos) {
            problem("holds a NUL byte; skipped");
            continue;
        }
        size_t lead = 0;
        while (lead < line.size() && blank(line[lead])) ++lead;
        line.remove_prefix(lead);
        // Done before the empty test, so a blank CR LF line is not reported as lacking its '='.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) {
                problem("section header without ']'; the lines after it belong to no section");
                in_map = false;
                continue;
            }
            in_map = iequal(line.substr(1, close - 1), "KeyMap");  // "[ KeyMap ]" is another section
            continue;
        }
        if (!in_map) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem("no '=' in the KeyMap line; skipped");
            continue;
        }
        KeyMapLine l;
        l.key = trim_blanks(line.substr(0, eq));
        l.value = strip_comment(trim_blanks(line.substr(eq + 1)));
        // Repeated keys and empty values are kept; the caller settles which line wins.
        out.lines.push_back(std::move(l));
    }
    return out;
}

KeyMapText keymap_read_file(const char* path) {
    KeyMapText none;
    if (!path || !*path) return none;
    // Never waits on a FIFO or a device named config.ini.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) none.problems.push_back(std::string("cannot read it: ") + std::strerror(errno));
        return none;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        none.problems.push_back("not a regular file; not read");
        return none;
    }
    if (uint64_t(st.st_size) > kKeyMapFileMax) {
        ::close(fd);
        none.problems.push_back("larger than 1 MiB; not read");
        return none;
    }
    std::string text;
    char buffer[16384];
    // The file may grow after fstat, so the size is watched here too. The text can reach at most
    // 1048576 + 16384 bytes before the loop stops.
    while (text.size() <= kKeyMapFileMax) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may change errno.
            const int e = errno;
            ::close(fd);
            none.problems.push_back(std::string("cannot read it: ") + std::strerror(e));
            return none;
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    if (text.size() > kKeyMapFileMax) {
        none.problems.push_back("larger than 1 MiB; not read");
        return none;
    }
    return keymap_parse(text);
}

std::vector<std::string> keymap_split_list(const std::string& value) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        std::string item = trim_blanks(std::string_view(value).substr(pos, comma - pos));
        pos = comma + 1;
        // "F1,,None" yields just "F1". An empty result is valid and means no key.
        if (item.empty() || iequal(item, "(unbound)") || iequal(item, "None")) continue;
        items.push_back(std::move(item));
    }
    return items;
}

std::string keymap_key_word(const std::string& key_name) {
    if (key_name == ",") return "Comma";
    // "Keypad ," becomes "Keypad Comma", its blank kept.
    if (key_name.size() > 2 && key_name.compare(key_name.size() - 2, 2, " ,") == 0)
        return key_name.substr(0, key_name.size() - 1) + "Comma";
    return key_name;
}

std::string keymap_key_from_word(const std::string& word) {
    if (iequal(word, "Comma")) return ",";
    // The reverse: "Keypad Comma" keeps its first 12 - 5 = 7 characters, blank included, and gains
    // ",".
    if (word.size() > 6 && iequal(std::string_view(word).substr(word.size() - 6), " Comma"))
        return word.substr(0, word.size() - 5) + ",";
    return word;
}

}  // namespace fennrel::input
