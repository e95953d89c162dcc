/*
 * Parses a file in the registry editor's export format into a list of changes and applies them to
 * a RegistryTree only once the whole file has parsed. parse_file decodes the bytes to UTF-16,
 * splits them into lines, joins wrapped value lines and checks the header. It then reads key lines
 * and value lines, recording changes only for keys under the two known roots. apply makes or
 * removes nodes through create_path, which keeps new nodes in the tree's store and indexes them by
 * folded name. The exported helpers fold names, split paths and find nodes for readers of the
 * tree.
 */
#include "platform/registry_files.hpp"

#include <memory>
#include <optional>

#include "unicode.hpp"

namespace orvel::platform {

// Only ASCII letters fold: that covers every name the program reads.
std::u16string fold_registry_name(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& u : out) {
        // Folding subtracts 0x20, so u'q' (0x71) becomes u'Q' (0x51). Letters outside ASCII keep
        // their case, so two such names that differ only in case stay distinct.
        if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - (u'a' - u'A'));
    }
    return out;
}

std::vector<std::u16string> split_registry_path(std::u16string_view path) {
    std::vector<std::u16string> parts;
    while (true) {
        // Empty pieces are dropped, so "\\SOFTWARE\\\\Foo\\" gives {"SOFTWARE", "Foo"}. When no
        // separator is left, substr(0, npos) takes the rest.
        const std::size_t sep = path.find(u'\\');
        const std::u16string_view part = path.substr(0, sep);
        if (!part.empty()) parts.emplace_back(part);
        if (sep == std::u16string_view::npos) return parts;
        path.remove_prefix(sep + 1);
    }
}

const RegistryNode* find_registry_node(const RegistryNode& from, const std::vector<std::u16string>& path) {
    const RegistryNode* node = &from;
    for (const auto& part : path) {
        // An empty path never enters the loop and returns `from` itself.
        const auto it = node->subkeys.find(fold_registry_name(part));
        if (it == node->subkeys.end()) return nullptr;
        node = it->second;
    }
    return node;
}

namespace {

enum class Root { local_machine, current_user, other };

// One change that a file makes, applied only once the whole file has parsed.
// Changes share their key's path: a file of many values under a deep key
// would otherwise hold one copy of the path a value.
using KeyPath = std::shared_ptr<const std::vector<std::u16string>>;
struct Change {
    enum class Kind { create_key, delete_key, set_value, delete_value } kind;
    Root root = Root::other;
    KeyPath path;
    std::u16string value_name;
    RegistryValue value;
};

constexpr std::u16string_view header = u"Windows Registry Editor Version 5.00";

std::optional<std::u16string> file_units(std::span<const std::uint8_t> bytes) {
    // A UTF-16LE byte-order mark selects little-endian pairs, so FF FE 41 00 gives u"A". An odd
    // byte count cannot hold whole units and is refused.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        if (bytes.size() % 2 != 0) return std::nullopt;
        std::u16string units;
        // The capacity excludes the unit that the mark occupies.
        units.reserve(bytes.size() / 2 - 1);
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        return units;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Anything without FF FE is read as UTF-8; a UTF-8 mark is dropped first, and the strict
    // conversion decides whether the text is accepted.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return utf8_to_utf16_strict(text);
}

bool is_blank(char16_t u) { return u == u' ' || u == u'\t'; }

std::u16string_view trim_blanks(std::u16string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::u16string_view> split_lines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    // A final line end adds no empty line, but "a\n\nb" keeps its empty middle line. Both CRLF and
    // LF end a line.
    while (!text.empty()) {
        const std::size_t end = text.find(u'\n');
        std::u16string_view line = text.substr(0, end);
        if (line.ends_with(u'\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::u16string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<unsigned> hex_digit(char16_t u) {
    if (u >= u'0' && u <= u'9') return static_cast<unsigned>(u - u'0');
    if (u >= u'a' && u <= u'f') return static_cast<unsigned>(u - u'a' + 10);
    if (u >= u'A' && u <= u'F') return static_cast<unsigned>(u - u'A' + 10);
    return std::nullopt;
}

// 1 to 8 hexadecimal digits.
std::optional<std::uint32_t> parse_hex_number(std::u16string_view s) {
    // At most eight digits, so the shifts cannot overflow 32 bits: "ffffffff" gives 0xFFFFFFFF.
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char16_t u : s) {
        const auto d = hex_digit(u);
        if (!d) return std::nullopt;
        v = (v << 4) | *d;
    }
    return v;
}

// A quoted text at the start of `s` with \" and \\ escapes; what follows it
// is left in `s`.
std::optional<std::u16string> take_quoted(std::u16string_view& s) {
    if (s.empty() || s.front() != u'"') return std::nullopt;
    std::u16string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u == u'"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (u == u'\\' && i + 1 < s.size() && (s[i + 1] == u'"' || s[i + 1] == u'\\')) {
            out.push_back(s[++i]);
        } else {
            out.push_back(u);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::u16string_view s) {
    std::vector<std::uint8_t> bytes;
    s = trim_blanks(s);
    if (s.empty()) return bytes;
    while (true) {
        const std::size_t comma = s.find(u',');
        const std::u16string_view piece = trim_blanks(s.substr(0, comma));
        // Each byte must be exactly two digits, so "de, ad,be" gives DE AD BE, while "a", "abc" or
        // the empty piece in ",," make the data malformed.
        if (piece.size() != 2) return std::nullopt;
        const auto hi = hex_digit(piece[0]);
        const auto lo = hex_digit(piece[1]);
        if (!hi || !lo) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>((*hi << 4) | *lo));
        if (comma == std::u16string_view::npos) return bytes;
        s.remove_prefix(comma + 1);
        // A trailing comma is what the editor leaves before a line break.
        if (trim_blanks(s).empty()) return bytes;
    }
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        // The low byte comes first: u'A' becomes 41 00.
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

// The data after "=": a quoted text, dword:, hex: or hex(T):. None when malformed.
std::optional<RegistryValue> parse_value_data(std::u16string_view s) {
    s = trim_blanks(s);
    if (s.starts_with(u'"')) {
        auto text = take_quoted(s);
        if (!text || !trim_blanks(s).empty()) return std::nullopt;
        text->push_back(u'\0');  // stored with its terminator, as Windows does
        // For example, "ab" is stored as 61 00 62 00 00 00.
        return RegistryValue{reg_sz, utf16le_bytes(*text)};
    }
    if (s.starts_with(u"dword:")) {
        const auto v = parse_hex_number(trim_blanks(s.substr(6)));
        if (!v) return std::nullopt;
        // Little-endian: dword:00000102 is stored as 02 01 00 00.
        return RegistryValue{reg_dword,
                             {static_cast<std::uint8_t>(*v & 0xFF), static_cast<std::uint8_t>((*v >> 8) & 0xFF),
                              static_cast<std::uint8_t>((*v >> 16) & 0xFF), static_cast<std::uint8_t>(*v >> 24)}};
    }
    std::uint32_t type = reg_binary;
    if (s.starts_with(u"hex:")) {
        s.remove_prefix(4);
    } else if (s.starts_with(u"hex(")) {
        // In hex(7): the digits between "hex(" and "):" give the type 7. With "hex():" the digits
        // are empty and the data is refused.
        const std::size_t close = s.find(u"):");
        if (close == std::u16string_view::npos) return std::nullopt;
        const auto t = parse_hex_number(s.substr(4, close - 4));
        if (!t) return std::nullopt;
        type = *t;
        s.remove_prefix(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = parse_hex_bytes(s);
    if (!bytes) return std::nullopt;
    return RegistryValue{type, std::move(*bytes)};
}

Root root_of(std::u16string_view name) {
    const std::u16string f = fold_registry_name(name);
    // Compared after folding, so "hkcu" matches too. Any other root, such as HKEY_CLASSES_ROOT, is
    // other.
    if (f == u"HKEY_LOCAL_MACHINE" || f == u"HKLM") return Root::local_machine;
    if (f == u"HKEY_CURRENT_USER" || f == u"HKCU") return Root::current_user;
    return Root::other;
}

// Joins the lines that a trailing backslash continues; only value lines are
// ever wrapped by the editor.
std::vector<std::u16string> logical_lines(const std::vector<std::u16string_view>& lines) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::u16string line(trim_blanks(lines[i]));
        const bool value_line = line.starts_with(u'"') || line.starts_with(u'@');
        // A value line ending in a backslash takes the next line's trimmed text: `"x"=hex:01,\`
        // followed by `  02` becomes `"x"=hex:01,02`. On the last line the backslash stays.
        while (value_line && line.ends_with(u'\\') && i + 1 < lines.size()) {
            line.pop_back();
            line += trim_blanks(lines[++i]);
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::optional<std::vector<Change>> parse_file(std::span<const std::uint8_t> bytes) {
    const auto units = file_units(bytes);
    if (!units) return std::nullopt;
    const auto lines = logical_lines(split_lines(*units));
    // The header must be the whole first line, apart from blanks and the byte-order mark that
    // file_units dropped.
    if (lines.empty() || lines.front() != header) return std::nullopt;

    std::vector<Change> changes;
    bool in_key = false;     // a key line has been seen
    bool key_known = false;  // ... and it names a key of one of our places
    Root root = Root::other;
    KeyPath path;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::u16string_view line = lines[i];
        if (line.empty() || line.starts_with(u';')) continue;
        if (line.starts_with(u'[')) {
            // One key line missing its closing bracket makes the whole file malformed.
            if (!line.ends_with(u']')) return std::nullopt;
            std::u16string_view inner = line.substr(1, line.size() - 2);
            const bool deletion = inner.starts_with(u'-');
            if (deletion) inner.remove_prefix(1);
            auto parts = split_registry_path(inner);
            // "[]" and "[\\]" name no root and are refused.
            if (parts.empty()) return std::nullopt;
            root = root_of(parts.front());
            // Paths are kept relative to their root, so "[HKCU]" gives an empty path.
            parts.erase(parts.begin());
            // Refused as Windows refuses it: the key and its values count for
            // nothing, the file's other keys still do.
            if (parts.size() > max_registry_key_depth) root = Root::other;
            // A new shared path for each key line; every change under this key points to it.
            path = std::make_shared<const std::vector<std::u16string>>(std::move(parts));
            in_key = true;
            // After "[-...]" the value lines below it must still parse, but they record nothing.
            key_known = root != Root::other && !deletion;
            if (root != Root::other) {
                changes.push_back({deletion ? Change::Kind::delete_key : Change::Kind::create_key, root, path, {}, {}});
            }
            continue;
        }
        // A value line before any key line makes the file malformed.
        if (!in_key) return std::nullopt;

        std::u16string value_name;
        std::u16string_view rest = line;
        // "@" names the default value, whose name is empty.
        if (rest.starts_with(u'@')) {
            rest.remove_prefix(1);
        } else {
            auto name = take_quoted(rest);
            if (!name) return std::nullopt;
            value_name = std::move(*name);
        }
        rest = trim_blanks(rest);
        if (!rest.starts_with(u'=')) return std::nullopt;
        rest.remove_prefix(1);

        // "=-" deletes the value instead of setting it.
        if (trim_blanks(rest) == u"-") {
            if (key_known) changes.push_back({Change::Kind::delete_value, root, path, value_name, {}});
            continue;
        }
        auto value = parse_value_data(rest);
        if (!value) return std::nullopt;
        if (key_known) changes.push_back({Change::Kind::set_value, root, path, value_name, std::move(*value)});
    }
    return changes;
}

RegistryNode& create_path(RegistryTree& tree, RegistryNode& root, const std::vector<std::u16string>& path) {
    RegistryNode* node = &root;
    for (const auto& part : path) {
        // operator[] inserts a null pointer for a new name, which is filled just below. A later
        // spelling that differs only in case reuses the node, keeping its first spelling.
        auto& child = node->subkeys[fold_registry_name(part)];
        if (!child) {
            // A deque's emplace_back leaves existing elements where they are, so pointers already
            // stored in subkeys stay valid.
            child = &tree.store.emplace_back();
            child->spelling = part;
        }
        node = child;
    }
    return *node;
}

void apply(RegistryTree& tree, Change& change) {
    // Changes are only recorded for the two known roots, so `other` never reaches here.
    RegistryNode& root = change.root == Root::local_machine ? tree.local_machine : tree.current_user;
    switch (change.kind) {
    case Change::Kind::create_key:
        create_path(tree, root, *change.path);
        break;
    case Change::Kind::delete_key: {
        const auto& path = *change.path;
        if (path.empty()) return;  // a root itself is never deleted
        RegistryNode* node = &root;
        // Walks to the parent of the last name; if an ancestor is missing, there is nothing to
        // delete.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const auto it = node->subkeys.find(fold_registry_name(path[i]));
            if (it == node->subkeys.end()) return;
            node = it->second;
        }
        // Erasing the link drops the whole subtree from the tree, though its nodes stay in the
        // store.
        node->subkeys.erase(fold_registry_name(path.back()));
        break;
    }
    case Change::Kind::set_value:
        // Setting a value creates any missing keys on its path and replaces a value whose name
        // folds the same. The data is moved out of the change, which is why the change is not
        // const.
        create_path(tree, root, *change.path).values[fold_registry_name(change.value_name)] = std::move(change.value);
        break;
    case Change::Kind::delete_value:
        // Deleting a value also creates its key when the key is missing.
        create_path(tree, root, *change.path).values.erase(fold_registry_name(change.value_name));
        break;
    }
}

}  // namespace

bool merge_registry_file(RegistryTree& tree, std::span<const std::uint8_t> bytes) {
    // Every change is parsed before any is applied, so a malformed file returns false with the
    // tree untouched. Changes apply in file order, so a later line wins: setting and then deleting
    // a value leaves none.
    auto changes = parse_file(bytes);
    if (!changes) return false;
    for (auto& change : *changes) apply(tree, change);
    return true;
}

}  // namespace orvel::platform
