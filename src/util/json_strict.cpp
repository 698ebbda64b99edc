/*
 * Reads JSON text into a document while refusing repeated keys and keeping unsigned integers above
 * 64 bits whole, and writes such documents back as text. A wide integer travels inside the
 * document as a binary value of 16 bytes with a subtype of its own: the builder makes it with
 * wide_json during parsing, and write_value turns it back into digits. JSON text has no binary
 * type, so parsing yields a binary value only for such a number.
 */
#include "util/json_strict.hpp"

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace util {

namespace {

// The binary subtype that marks a wide integer: its 16 bytes, most significant first.
constexpr std::uint64_t WIDE_SUBTYPE = 128;
constexpr std::size_t WIDE_BYTES = 16;

// The digits of an unsigned integer literal as 128 bits; none when the text is not such a
// literal (a sign, a fraction, an exponent) or the number does not fit.
std::optional<u128> wide_literal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr u128 MAX = ~u128(0);
    u128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In small: were
        // MAX 255, then 25 followed by 5 passes, as (255 - 5) / 10 is 25, while 25 followed by 6
        // is refused, as 249 / 10 is 24.
        if (value > (MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Builds the document like the parser's own builder, refusing repeated keys and keeping
// integer literals above 64 bits whole.
class StrictBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    // With true, the base throws on a syntax error; parse_json_unique_keys catches it.
    explicit StrictBuilder(Json& root) : Base(root, true) {}

    bool start_object(std::size_t size) {
        open_objects_.emplace_back();
        return Base::start_object(size);
    }
    bool end_object() {
        if (!open_objects_.empty()) open_objects_.pop_back();
        return Base::end_object();
    }
    // Keys are compared within the innermost open object only, so {"a":{"a":1}} passes and
    // {"a":1,"a":2} does not. The first repeat is remembered and parsing goes on.
    bool key(std::string& name) {
        if (!open_objects_.empty() && !open_objects_.back().insert(name).second && !duplicate_) duplicate_ = name;
        return Base::key(name);
    }
    // The lexer also reports integers here that overflow its 64-bit types: 18446744073709551616
    // arrives as a double plus its text, and the text still has every digit. The bytes are copied
    // because Base::binary takes a modifiable reference.
    bool number_float(double value, const std::string& text) {
        if (auto wide = wide_literal(text)) {
            Json::binary_t bytes = wide_json(*wide).get_binary();
            return Base::binary(bytes);
        }
        return Base::number_float(value, text);
    }

    const std::optional<std::string>& duplicate() const { return duplicate_; }

private:
    std::vector<std::set<std::string>> open_objects_;
    std::optional<std::string> duplicate_;
};

void write_value(std::string& out, const Json& value, int indent, int depth) {
    const auto dump = [](const Json& scalar) { return scalar.dump(-1, ' ', false, Json::error_handler_t::replace); };
    // Must come before the scalar case: dump would write the binary value as an object listing its
    // bytes.
    if (is_wide(value)) {
        out += decimal(*wide_of(value));
        return;
    }
    if (!value.is_object() && !value.is_array()) {
        out += dump(value);
        return;
    }
    const bool object = value.is_object();
    if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    // With indent 2 at depth 1, members get 4 spaces and the closing bracket 2.
    const std::string inner(static_cast<std::size_t>(indent * (depth + 1)), ' ');
    out += object ? '{' : '[';
    out += '\n';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out += inner;
        if (object) {
            out += dump(Json(it.key()));
            out += ": ";
        }
        write_value(out, *it, indent, depth + 1);
    }
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
    out += object ? '}' : ']';
}

}  // namespace

Result<Json> parse_json_unique_keys(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of the input; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: NUL byte in the text");
    try {
        Json value;
        StrictBuilder builder(value);
        Json::sax_parse(text, &builder);
        // Looked at only after the whole text has parsed, so a syntax error further on is reported
        // in place of the duplicate.
        if (builder.duplicate()) return fail("duplicate field `{}`", *builder.duplicate());
        return value;
    } catch (const Json::exception& error) {
        return fail("{}", error.what());
    }
}

std::unexpected<Error> missing_field(std::string_view key) { return fail("missing field `{}`", key); }

Json wide_json(u128 value) {
    // Small values stay plain numbers, so that each number has a single form and StrictBuilder may
    // call get_binary on anything larger.
    if (value <= std::numeric_limits<std::uint64_t>::max()) return Json(static_cast<std::uint64_t>(value));
    std::vector<std::uint8_t> bytes(WIDE_BYTES);
    // Filled from the last byte backwards: 2^64 sets bytes[7] to 1 and leaves the others 0.
    for (std::size_t i = WIDE_BYTES; i-- > 0;) {
        bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return Json::binary(std::move(bytes), WIDE_SUBTYPE);
}

bool is_wide(const Json& value) {
    if (!value.is_binary()) return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == WIDE_SUBTYPE && bytes.size() == WIDE_BYTES;
}

std::optional<u128> wide_of(const Json& value) {
    // Goes by the stored type, not the sign: a 5 built from a signed int gives none, while a
    // parsed 5 is unsigned.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (!is_wide(value)) return std::nullopt;
    u128 number = 0;
    for (std::uint8_t byte : value.get_binary()) number = (number << 8) | byte;
    return number;
}

std::string decimal(u128 value) {
    std::string digits;
    // The body runs once even for 0, which gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::string write_json(const Json& value, int indent) {
    std::string out;
    write_value(out, value, indent, 0);
    return out;
}

}  // namespace util
