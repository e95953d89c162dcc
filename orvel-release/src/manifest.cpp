// The strict `latest.json` reader. It runs on nlohmann's event (SAX) parser so
// that it sees what a DOM would hide: repeated keys, whether a number was
// written as an unsigned integer, and the nesting depth. That parser is
// iterative, so skipped values nest as deep as they like without touching the
// stack; only "notes" is built into a value, and its depth is bounded.
#include <orvel/release.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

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

class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    // The record once the whole text has been read and every rule held.
    std::optional<Latest> result() {
        if (!complete_) return std::nullopt;
        return std::move(latest_);
    }

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool binary(binary_t&) override { return false; }

    bool number_unsigned(number_unsigned_t v) override {
        // Only an unsigned integer literal is a size: the parser reports "-0"
        // as a signed integer and "1.0", "1e3" and values past 64 bits as floats.
        if (depth_ == 1 && current_ == Field::size) {
            latest_.size = v;
            return element_done();
        }
        return scalar(Json(v));
    }

    bool string(string_t& v) override {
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
};

}  // namespace

std::expected<Latest, std::string> parse_latest(std::span<const std::uint8_t> body) {
    // The JSON parser would silently skip a UTF-8 byte-order mark; the format forbids one.
    constexpr std::array<std::uint8_t, 3> bom = {0xEF, 0xBB, 0xBF};
    if (body.size() >= bom.size() && std::equal(bom.begin(), bom.end(), body.begin())) {
        return std::unexpected(std::string(unreadable));
    }
    ManifestReader reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) return std::unexpected(std::string(unreadable));
    std::optional<Latest> latest = reader.result();
    if (!latest) return std::unexpected(std::string(unreadable));
    return std::move(*latest);
}

}  // namespace orvel
