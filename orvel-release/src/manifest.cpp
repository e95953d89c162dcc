// The strict `latest.json` reader. It runs on nlohmann's event (SAX) parser so
// that it sees what a DOM would hide: repeated keys, whether a number was
// written as an unsigned integer, and the nesting depth. That parser is
// iterative, so skipped values nest as deep as they like without touching the
// stack; only "notes" is built into a value, and its depth is bounded.
#include <orvel/release.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvel {

namespace {

using Json = nlohmann::json;

constexpr std::string_view unreadable = "error decoding response body";

// The reader allows this many levels of arrays and objects, the manifest's own
// object or array being the first.
constexpr std::size_t max_depth = 127;

// `unknown` is a key whose value is skipped; `none` is a place where no value may stand.
enum class Field { version, file, size, sha512, signature, notes, date, unknown, none };

// Keys in the order of the positional form.
constexpr std::array<std::string_view, 7> field_keys = {"version", "file", "size", "sha512",
                                                        "signature", "notes", "date"};
constexpr std::size_t required_fields = 5;

Field field_of_key(std::string_view key) {
    const auto it = std::ranges::find(field_keys, key);
    return it == field_keys.end() ? Field::unknown : static_cast<Field>(it - field_keys.begin());
}

// Builds the "notes" value from events; the depth limit is enforced by the caller.
class NotesBuilder {
public:
    bool done() const { return open_.empty(); }

    void value(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
        } else if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(v));
        } else {
            // Repeated keys inside the notes are well-formed JSON: the last one wins.
            (*open_.back())[key_] = std::move(v);
        }
    }

    void open(Json container) {
        Json* slot = nullptr;
        if (open_.empty()) {
            root_ = std::move(container);
            slot = &root_;
        } else if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(container));
            slot = &open_.back()->back();
        } else {
            slot = &((*open_.back())[key_] = std::move(container));
        }
        open_.push_back(slot);
    }

    void close() { open_.pop_back(); }
    void key(std::string k) { key_ = std::move(k); }
    Json take() { return std::move(root_); }

private:
    Json root_;
    std::vector<Json*> open_;
    std::string key_;
};

// The JSON parser refuses two things that are well-formed JSON: a number
// beyond the range of a double (1e400) and an escape that leaves a surrogate
// unpaired ("\ud800"). A value that is skipped unread may hold either, so
// before parsing such tokens are replaced by harmless ones of the same kind
// and their places noted; the reader refuses them wherever a value is kept.
struct PreparedText {
    std::vector<std::uint8_t> text;    // the rewritten text; empty when nothing was replaced
    // The replaced tokens, by their place among the tokens of their kind in
    // document order: strings with an unpaired surrogate (keys count as
    // strings), and numbers beyond a double.
    std::vector<std::size_t> strings;
    std::vector<std::size_t> numbers;
};

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
long unicode_escape(std::span<const std::uint8_t> text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A number as the JSON grammar writes it whose value a double cannot hold.
bool is_number_beyond_double(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    const std::size_t int_start = i;
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else {
        while (i < token.size() && is_digit(static_cast<std::uint8_t>(token[i]))) ++i;
    }
    const std::size_t int_end = i;
    if (int_end == int_start) return false;
    std::size_t frac_start = i;
    std::size_t frac_end = i;
    if (i < token.size() && token[i] == '.') {
        frac_start = ++i;
        while (i < token.size() && is_digit(static_cast<std::uint8_t>(token[i]))) ++i;
        frac_end = i;
        if (frac_end == frac_start) return false;
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        const std::size_t start = i;
        for (; i < token.size() && is_digit(static_cast<std::uint8_t>(token[i])); ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
        if (i == start) return false;
        if (negative) exponent = -exponent;
    }
    if (i != token.size()) return false;
    double value = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range both ways: only a value too large is refused; one too
    // small reads as zero. Which of the two follows from the power of ten of
    // the first significant digit.
    long long power = 0;
    const std::size_t first_int = token.find_first_not_of('0', int_start);
    if (first_int < int_end) {
        power = static_cast<long long>(int_end - first_int) - 1;
    } else {
        const std::size_t first_frac = token.find_first_not_of('0', frac_start);
        if (first_frac >= frac_end) return false;  // zero
        power = -static_cast<long long>(first_frac - frac_start) - 1;
    }
    return power + exponent > 0;
}

PreparedText prepare_text(std::span<const std::uint8_t> body) {
    static constexpr std::string_view replacement_escape = "\\uFFFD";
    static constexpr std::string_view replacement_number = "0.0";
    PreparedText prepared;
    std::vector<std::uint8_t> out;
    out.reserve(body.size());
    const auto append = [&out](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    std::size_t string_index = 0;
    std::size_t number_index = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        const std::uint8_t c = body[i];
        if (c == '"') {
            bool unpaired = false;
            out.push_back(c);
            ++i;
            while (i < body.size() && body[i] != '"') {
                if (body[i] != '\\' || i + 1 >= body.size()) {
                    out.push_back(body[i++]);
                    continue;
                }
                const long unit = unicode_escape(body, i);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const long next = unicode_escape(body, i + 6);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(i),
                                   body.begin() + static_cast<std::ptrdiff_t>(i + 12));
                        i += 12;
                        continue;
                    }
                }
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    unpaired = true;
                    append(replacement_escape);
                    i += 6;
                    continue;
                }
                out.push_back(body[i]);
                out.push_back(body[i + 1]);
                i += 2;
            }
            if (i < body.size()) out.push_back(body[i++]);
            if (unpaired) prepared.strings.push_back(string_index);
            ++string_index;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < body.size() && (is_digit(body[end]) || body[end] == '-' || body[end] == '+' ||
                                         body[end] == '.' || body[end] == 'e' || body[end] == 'E'))
                ++end;
            const std::string_view token(reinterpret_cast<const char*>(body.data()) + i, end - i);
            if (is_number_beyond_double(token)) {
                prepared.numbers.push_back(number_index);
                append(replacement_number);
            } else {
                append(token);
            }
            ++number_index;
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    if (!prepared.strings.empty() || !prepared.numbers.empty()) prepared.text = std::move(out);
    return prepared;
}

// Steps through the noted places of one kind of token as the parser reports them.
class TokenMarks {
public:
    explicit TokenMarks(const std::vector<std::size_t>& marks) : marks_(marks) {}
    // Whether the next token of this kind is one of the noted ones.
    bool next() {
        const bool marked = cursor_ < marks_.size() && marks_[cursor_] == count_;
        if (marked) ++cursor_;
        ++count_;
        return marked;
    }

private:
    const std::vector<std::size_t>& marks_;
    std::size_t cursor_ = 0;
    std::size_t count_ = 0;
};

class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    explicit ManifestReader(const PreparedText& prepared)
        : string_marks_(prepared.strings), number_marks_(prepared.numbers) {}

    // The record once the whole text has been read and every rule held.
    std::optional<Latest> result() {
        if (!complete_) return std::nullopt;
        return std::move(latest_);
    }

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override {
        if (number_marks_.next() && !skipped_value()) return false;
        return scalar(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (number_marks_.next() && !skipped_value()) return false;
        return scalar(Json(v));
    }
    bool binary(binary_t&) override { return false; }

    bool number_unsigned(number_unsigned_t v) override {
        if (number_marks_.next() && !skipped_value()) return false;
        // Only an unsigned integer literal is a size: the parser reports "-0"
        // as a signed integer and "1.0", "1e3" and values past 64 bits as floats.
        if (depth_ == 1 && current_ == Field::size) {
            latest_.size = v;
            return element_done();
        }
        return scalar(Json(v));
    }

    bool string(string_t& v) override {
        if (string_marks_.next() && !skipped_value()) return false;
        if (depth_ == 1) {
            switch (current_) {
                case Field::version: latest_.version = std::move(v); return element_done();
                case Field::file: latest_.file = std::move(v); return element_done();
                case Field::sha512: latest_.sha512 = std::move(v); return element_done();
                case Field::signature: latest_.signature = std::move(v); return element_done();
                case Field::date: latest_.date = std::move(v); return element_done();
                default: break;
            }
        }
        return scalar(Json(std::move(v)));
    }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // A key of the manifest's own object is compared, so it must decode;
        // one inside a skipped value is skipped with it.
        if (string_marks_.next() && !(depth_ > 1 && !in_notes_)) return false;
        if (depth_ > 1) {
            if (in_notes_) notes_.key(std::move(k));
            return true;
        }
        current_ = field_of_key(k);
        if (current_ == Field::unknown) return true;
        const auto index = static_cast<std::size_t>(current_);
        if (seen_[index]) return false;  // even with an equal value
        seen_[index] = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Whether a value that begins here is skipped unread.
    bool skipped_value() const {
        if (depth_ > 1) return !in_notes_;
        return depth_ == 1 && !is_array_ && current_ == Field::unknown;
    }

    // A scalar value anywhere in the document.
    bool scalar(Json v) {
        if (depth_ == 0) return false;  // the manifest itself must be an object or an array
        if (depth_ > 1) {
            if (in_notes_) notes_.value(std::move(v));
            return true;
        }
        switch (current_) {
            case Field::notes:
                latest_.notes = std::move(v);  // null is the same as absent
                return element_done();
            case Field::unknown: return element_done();
            default: return false;  // a value of the wrong type, or one value too many
        }
    }

    bool open(bool is_array) {
        if (depth_ == 0) {
            is_array_ = is_array;
            depth_ = 1;
            if (is_array_) next_position();
            return true;
        }
        if (depth_ == 1) {
            if (current_ != Field::notes && current_ != Field::unknown) return false;
            in_notes_ = current_ == Field::notes;
        }
        ++depth_;
        if (in_notes_) {
            if (depth_ > max_depth) return false;
            notes_.open(is_array ? Json::array() : Json::object());
        }
        return true;
    }

    bool close() {
        if (depth_ == 1) {
            depth_ = 0;
            return finish();
        }
        --depth_;
        if (!in_notes_) return depth_ > 1 || element_done();
        notes_.close();
        if (!notes_.done()) return true;
        in_notes_ = false;
        latest_.notes = notes_.take();
        return element_done();
    }

    // One value directly inside the manifest's own object or array has been read.
    bool element_done() {
        if (is_array_) {
            ++elements_;
            next_position();
        }
        return true;
    }

    // In the positional form the field follows from the element's position;
    // after the seventh element no further value is allowed.
    void next_position() {
        current_ = elements_ < field_keys.size() ? static_cast<Field>(elements_) : Field::none;
    }

    bool finish() {
        if (is_array_) {
            if (elements_ < required_fields) return false;
        } else if (!std::all_of(seen_.begin(), seen_.begin() + required_fields, [](bool b) { return b; })) {
            return false;
        }
        complete_ = true;
        return true;
    }

    Latest latest_;
    std::array<bool, field_keys.size()> seen_{};
    Field current_ = Field::unknown;
    std::size_t depth_ = 0;
    bool is_array_ = false;
    std::size_t elements_ = 0;
    bool in_notes_ = false;
    NotesBuilder notes_;
    bool complete_ = false;
    TokenMarks string_marks_;
    TokenMarks number_marks_;
};

}  // namespace

std::expected<Latest, std::string> parse_latest(std::span<const std::uint8_t> body) {
    // The JSON parser would silently skip a UTF-8 byte-order mark; the format forbids one.
    constexpr std::array<std::uint8_t, 3> bom = {0xEF, 0xBB, 0xBF};
    if (body.size() >= bom.size() && std::equal(bom.begin(), bom.end(), body.begin())) {
        return std::unexpected(std::string(unreadable));
    }
    // The JSON parser takes a 0x00 byte for the end of its input, so a valid
    // value followed by a NUL and anything at all would read. No JSON text can
    // hold one (inside strings it must be escaped).
    if (std::ranges::find(body, std::uint8_t{0}) != body.end()) {
        return std::unexpected(std::string(unreadable));
    }
    const PreparedText prepared = prepare_text(body);
    const std::span<const std::uint8_t> text = prepared.text.empty() ? body : std::span(prepared.text);
    ManifestReader reader(prepared);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) return std::unexpected(std::string(unreadable));
    std::optional<Latest> latest = reader.result();
    if (!latest) return std::unexpected(std::string(unreadable));
    return std::move(*latest);
}

}  // namespace orvel
