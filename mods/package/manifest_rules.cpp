/*
 * Turns manifest text into typed values, tests selections against the declared options and
 * constraints, and reads package files under a size cap. Failure is reported by a false, null or
 * -1 result, with a message where the caller passed a string for it; no state is kept between
 * calls. parse_canonical_integer underlies both the option check and the constraint check, so the
 * two agree on what counts as a number. Both file readers go through open_regular and then
 * read_all, and the descriptor passes from one to the other. safe_archive_name judges a name as
 * text alone, while path_stays_inside asks the file system where links lead.
 */
#include "mods/package/manifest_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "core/checksums.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
        case ModChannel::experimental: return "experimental";
        case ModChannel::developer: return "developer";
        default: return "stable";
    }
}

bool mod_channel_from_name(const std::string& name, ModChannel& out) {
    if (name == "stable") out = ModChannel::stable;
    else if (name == "experimental") out = ModChannel::experimental;
    else if (name == "developer") out = ModChannel::developer;
    else return false;
    return true;
}

bool valid_mod_id(const std::string& id) {
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

bool is_legacy_package(const ModPackage& package) {
    // The size test comes first, so front() is not reached on an empty feature list.
    return package.features.size() == 1 && package.features.front().legacy;
}

size_t mod_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 1;
        case ModValueEncoding::u16le: return 2;
        case ModValueEncoding::u32le: return 4;
        // A lui/ori pair is two 4-byte MIPS instructions that each carry half of the value, so it
        // spans 8 bytes although the value itself has 32 bits.
        case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 1;
}

uint64_t mod_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 255;
        case ModValueEncoding::u16le: return 65535;
        // Covers u32le and the lui/ori pair alike: the wider patch site does not raise the limit.
        default: return 4294967295u;
    }
}

// The result points into package.options, so it dangles once that vector is changed or the package
// is destroyed. The two lookups below behave the same way.
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option) {
    for (const ModOption& o : package.options)
        if (o.feature == feature && o.id == option) return &o;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& resource) {
    for (const ModResource& r : package.resources)
        if (r.feature == feature && r.id == resource) return &r;
    return nullptr;
}

const ModFeature* find_feature(const ModPackage& package, const std::string& feature) {
    for (const ModFeature& f : package.features)
        if (f.id == feature) return &f;
    return nullptr;
}

bool parse_canonical_integer(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    size_t i = 0;
    const bool neg = text[0] == '-';
    if (neg) i = 1;
    if (i >= text.size()) return false;
    if (text[i] == '0' && (text.size() - i > 1 || neg)) return false;  // leading zero or "-0"
    // The magnitude is gathered unsigned because the negative side reaches one further:
    // 9223372036854775808 is accepted only after a minus sign.
    const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t d = uint64_t(c - '0');
        // Tests v * 10 + d > limit without computing it, as the product could wrap. With the
        // positive limit and v = 922337203685477580, a next digit 7 passes, while 8 lowers the
        // quotient to 922337203685477579 and is refused.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    // Negating while still unsigned keeps the lowest int64_t reachable; negating it as a signed
    // value would overflow.
    out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

bool valid_option_value(const ModOption& option, const std::string& value) {
    switch (option.type) {
        case ModOptionType::boolean: return value == "true" || value == "false";
        case ModOptionType::choice:
            for (const ModChoice& c : option.choices)
                if (c.value == value) return true;
            return false;
        case ModOptionType::integer: {
            int64_t v = 0;
            if (!parse_canonical_integer(value, v)) return false;
            // The step test also protects the modulo below from a zero divisor.
            if (v < option.min || v > option.max || option.step < 1) return false;
            // Steps count from min, not from zero: with min 3 and step 5, 13 is valid (distance
            // 10) and 15 is not (distance 12). The unsigned subtraction stays correct even when
            // min and v lie further apart than int64_t can express.
            const uint64_t distance = uint64_t(v) - uint64_t(option.min);
            return distance % uint64_t(option.step) == 0;
        }
    }
    return false;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value,
                          std::string* message) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    // With fewer than two options there is nothing to order, so the constraint holds without any
    // value being looked up.
    if (constraint.options.size() < 2) return true;
    auto display = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    // Comparing neighbours is enough, since the order carries along the list. Equal values pass
    // either direction; 3, 5, 4 under nondecreasing fails at the second pair, and the message
    // names just those two options.
    for (size_t i = 0; i + 1 < constraint.options.size(); ++i) {
        const std::string& a = constraint.options[i];
        const std::string& b = constraint.options[i + 1];
        int64_t va = 0, vb = 0;
        if (!parse_canonical_integer(value(a), va) || !parse_canonical_integer(value(b), vb)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModOrderDirection::nondecreasing;
        if (up ? !(va <= vb) : !(va >= vb)) {
            if (message)
                *message = display(a) + (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                           display(b);
            return false;
        }
    }
    return true;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        // Separators are dropped before pairing, so they may even split a byte: "1_2" yields 0x12.
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        if (hex_digit(c) < 0) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    // Cleared only once the whole text has proved valid, so a false result leaves the caller's
    // bytes untouched.
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(uint8_t(hex_digit(digits[i]) << 4 | hex_digit(digits[i + 1])));
    return true;
}

bool parse_value_encoding(const std::string& text, ModValueEncoding& out) {
    if (text == "u8") out = ModValueEncoding::u8;
    else if (text == "u16le") out = ModValueEncoding::u16le;
    else if (text == "u32le") out = ModValueEncoding::u32le;
    else if (text == "mips_lui_ori_u32") out = ModValueEncoding::mips_lui_ori_u32;
    else return false;
    return true;
}

bool parse_integer_op(const std::string& text, ModIntegerPredicateOp& out) {
    // The position of a name is cast to the enum value, so this order must match
    // ModIntegerPredicateOp: "le" at index 3 is le = 3. A new operator needs an entry here and a
    // larger loop bound.
    static const char* const names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (int i = 0; i < 6; ++i)
        if (text == names[i]) {
            out = ModIntegerPredicateOp(i);
            return true;
        }
    return false;
}

bool valid_web_url(const std::string& text) { return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0; }

bool is_lower_sha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

// Opens a regular file for reading without waiting on it: a FIFO or a
// device named like a package file would block the open (and every read)
// until something else writes to it. -1 with `error` otherwise.
int open_regular(const fs::path& path, struct stat& st, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = "cannot open " + path.string();
        return -1;
    }
    // fstat examines the opened descriptor rather than the path, so the file checked is the file
    // later read. Refusing a negative size lets callers cast st_size to unsigned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        if (error) *error = "not a regular file: " + path.string();
        return -1;
    }
    return fd;
}

// Takes over the descriptor and closes it on success and on a failed read alike, so callers must
// not close it again.
bool read_all(int fd, size_t size, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size measured at opening, for instance because it
        // was truncated meanwhile; the length check below turns that into a failure with `out`
        // unchanged.
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != bytes.size()) return false;
    out = std::move(bytes);
    return true;
}

}  // namespace

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error) {
    struct stat st {};
    const int fd = open_regular(path, st, error);
    if (fd < 0) return false;
    // Checked before read_all allocates the full size. This exit has to close the descriptor
    // itself, as read_all is not reached.
    if (uint64_t(st.st_size) > 268435456u) {
        ::close(fd);
        if (error) *error = path.string() + " is larger than 256 MiB";
        return false;
    }
    if (!read_all(fd, size_t(st.st_size), out)) {
        if (error) *error = "cannot read " + path.string();
        return false;
    }
    return true;
}

bool read_capped_text_file(const fs::path& path, uint64_t limit, std::string& out, std::string* error) {
    struct stat st {};
    std::string why;
    const int fd = open_regular(path, st, &why);
    if (fd < 0) {
        // Reduces the message to one without the path. The prefix must match the wording in
        // open_regular, or a folder would be reported as a file that cannot be opened.
        if (error) *error = why.rfind("not a regular file", 0) == 0 ? "not a regular file" : "cannot open the file";
        return false;
    }
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        // Shifting by 20 converts bytes to whole MiB, so kManifestFileLimit reads as 16; a limit
        // that is not a whole number of MiB is rounded down in the text.
        if (error) *error = "file is larger than " + std::to_string(limit >> 20) + " MiB";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_all(fd, size_t(st.st_size), bytes)) {
        if (error) *error = "cannot read the file";
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

std::string fingerprint_text(const uint8_t* data, size_t size) {
    unsigned char digest[32];
    psx_sha256_compute(data, size, digest);
    char hex[65];
    sha256_hex(digest, hex);
    // 32 digest bytes make 64 digits; the explicit length keeps the 65th byte of the buffer out of
    // the result.
    return std::string(hex, 64);
}

bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > 512) return false;
    // Backslashes and drive letters are refused on every platform, including those where they are
    // ordinary characters.
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
        name[1] == ':')
        return false;
    // A NUL or control byte would be cut off or mean something else to the
    // file system than it does here: refused as well.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    // Only the check sees the normal form; the caller's name is not rewritten. "a/../b" becomes
    // "b" and passes, "a/../../b" becomes "../b" and fails, and "dir/" fails because its trailing
    // slash leaves an empty last element.
    const fs::path normal = fs::path(name).lexically_normal();
    for (const fs::path& element : normal) {
        const std::string e = element.string();
        if (e.empty() || e == "." || e == "..") return false;
    }
    return true;
}

bool path_stays_inside(const fs::path& root, const fs::path& relative) {
    std::error_code ec;
    const fs::path candidate = root / relative;
    // symlink_status looks at the link itself and exists follows it, so both tests are needed to
    // tell a free name from a link whose target is missing.
    if (!fs::exists(fs::symlink_status(candidate, ec)) && !fs::exists(candidate, ec)) return true;
    if (!fs::exists(candidate, ec)) return false;  // a dangling link
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return false;
    // The root is resolved too, otherwise a root reached through a link would never match the
    // resolved candidate. canonical fails on an empty path, hence the ".".
    const fs::path real_root = fs::canonical(root.empty() ? fs::path(".") : root, ec);
    if (ec) return false;
    const fs::path rel = real.lexically_relative(real_root);
    if (rel.empty() || rel.has_root_directory()) return false;
    // Whole path elements are compared: against root /m/p, /m/p/a gives "a" and is inside, while
    // /m/pq gives "../pq" and is outside although the strings share a prefix.
    return *rel.begin() != "..";
}

}  // namespace FennrelV4
