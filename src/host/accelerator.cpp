/*
 * Turns shortcut text into a modifier mask plus one key code, and back. Parsing splits the text at
 * "+", tries each part as a modifier and then as a key, and insists on exactly one key, in last
 * place. Names match without regard to ASCII case, and aliases collapse to one code name, so
 * different spellings of a shortcut give the same result. The tables are constant and nothing is
 * kept between calls.
 */
#include "host/accelerator.hpp"

#include <array>
#include <optional>
#include <vector>

#include "util/unicode.hpp"

namespace host {

namespace {

struct ModifierName {
    std::string_view name;
    std::uint8_t bit;
};

// "CommandOrControl" and its short forms mean Control on this system, "Command" and "Meta"
// the Super key; "Option" is Alt.
constexpr std::array<ModifierName, 14> MODIFIERS{{
    {"shift", MOD_SHIFT},
    {"control", MOD_CONTROL},
    {"ctrl", MOD_CONTROL},
    {"commandorcontrol", MOD_CONTROL},
    {"commandorctrl", MOD_CONTROL},
    {"cmdorctrl", MOD_CONTROL},
    {"cmdorcontrol", MOD_CONTROL},
    {"alt", MOD_ALT},
    {"option", MOD_ALT},
    {"altgr", MOD_ALT},
    {"super", MOD_SUPER},
    {"command", MOD_SUPER},
    {"cmd", MOD_SUPER},
    {"meta", MOD_SUPER},
}};

// Code names of keys that are neither letters, digits nor function keys, with the short
// forms the settings may hold.
struct KeyName {
    // The spelling that `key` returns, whichever form the text used.
    std::string_view code;
    std::string_view alias;  // empty when none
};
constexpr std::array<KeyName, 37> KEYS{{
    {"Space", ""},         {"Enter", "Return"},    {"Tab", ""},
    {"Escape", "Esc"},     {"Backspace", ""},      {"Delete", "Del"},
    {"Insert", ""},        {"Home", ""},           {"End", ""},
    {"PageUp", ""},        {"PageDown", ""},       {"ArrowUp", "Up"},
    {"ArrowDown", "Down"}, {"ArrowLeft", "Left"},  {"ArrowRight", "Right"},
    {"Minus", "-"},        {"Equal", "="},         {"BracketLeft", "["},
    {"BracketRight", "]"}, {"Backslash", "\\"},    {"Semicolon", ";"},
    {"Quote", "'"},        {"Comma", ","},         {"Period", "."},
    {"Slash", "/"},        {"Backquote", "`"},     {"CapsLock", ""},
    {"PrintScreen", ""},   {"ScrollLock", ""},     {"Pause", ""},
    {"NumpadAdd", ""},     {"NumpadSubtract", ""}, {"NumpadMultiply", ""},
    {"NumpadDivide", ""},  {"NumpadDecimal", ""},  {"NumpadEnter", ""},
    {"NumLock", ""},
}};

// Lowers ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters stay as
// they are.
std::string fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Accepts lower case only, so callers fold the text first.
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

std::optional<std::uint8_t> modifier(std::string_view token) {
    std::string folded = fold(token);
    for (const auto& entry : MODIFIERS) {
        if (entry.name == folded) return entry.bit;
    }
    return std::nullopt;
}

// Maps a part to its code name, trying the patterned names before the table: "a" and "KeyA" both
// give "KeyA", "5" gives "Digit5", "numpad5" gives "Numpad5". None when nothing matches.
std::optional<std::string> key(std::string_view token) {
    std::string folded = fold(token);
    // Subtracting 32 turns a lower-case ASCII letter into its capital: 'a' is 97, 'A' is 65.
    if (folded.size() == 1 && is_letter(folded[0])) return "Key" + std::string(1, static_cast<char>(folded[0] - 32));
    if (folded.size() == 1 && is_digit(folded[0])) return "Digit" + folded;
    if (folded.size() == 4 && folded.starts_with("key") && is_letter(folded[3])) {
        return "Key" + std::string(1, static_cast<char>(folded[3] - 32));
    }
    if (folded.size() == 6 && folded.starts_with("digit") && is_digit(folded[5])) return "Digit" + folded.substr(5);
    if (folded.size() == 7 && folded.starts_with("numpad") && is_digit(folded[6])) return "Numpad" + folded.substr(6);
    // Function keys F1 to F24. A lone "f" was already taken as a letter above. "f12" gives "F12";
    // "f0" and "f05" fail on the leading zero, and "f25" passes the digit test but not the range.
    // At most two digits reach std::stoi, so it cannot overflow.
    if (folded.size() >= 2 && folded.size() <= 3 && folded[0] == 'f') {
        std::string_view digits = std::string_view(folded).substr(1);
        bool numeric =
            !digits.empty() && is_digit(digits[0]) && digits[0] != '0' && (digits.size() == 1 || is_digit(digits[1]));
        if (numeric) {
            int number = std::stoi(std::string(digits));
            if (number >= 1 && number <= 24) return "F" + std::string(digits);
        }
    }
    for (const auto& entry : KEYS) {
        // The alias is compared only when there is one; otherwise an empty token would match the
        // first entry without an alias.
        if (fold(entry.code) == folded || (!entry.alias.empty() && fold(entry.alias) == folded)) {
            return std::string(entry.code);
        }
    }
    return std::nullopt;
}

}  // namespace

// Succeeds only when the last part is a known key and all parts before it are modifiers; a key
// alone, such as "F5", is accepted. Errors quote the offending text.
util::Result<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // Always yields at least one token. Empty text gives a single empty token and a trailing "+"
    // an empty last one; both are refused below.
    for (;;) {
        std::size_t plus = text.find('+', start);
        // A "+" right after another separator is the key itself ("Control++" is not
        // accepted: the plus key is "Equal" with Shift on most layouts).
        tokens.push_back(util::unicode::trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator accelerator;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string_view token = tokens[i];
        if (token.empty()) return util::fail("boş tuş adı: \"{}\"", text);
        bool last = i + 1 == tokens.size();
        if (auto bit = modifier(token)) {
            if (last) return util::fail("tuş yok, yalnız değiştirici: \"{}\"", text);
            // A repeated modifier changes nothing: "Ctrl+Control+A" sets the same bit twice.
            accelerator.modifiers |= *bit;
            continue;
        }
        auto name = key(token);
        // Checked before the position, so "Foo+A" is reported as an unknown key and "A+Ctrl" as a
        // key followed by another name.
        if (!name) return util::fail("bilinmeyen tuş: \"{}\"", token);
        if (!last) return util::fail("tuştan sonra başka ad: \"{}\"", text);
        accelerator.key = *name;
    }
    // The key is set here: the last token was not empty, not a modifier and not unknown, or the
    // loop would have returned.
    return accelerator;
}

// Writes the modifiers in a fixed order, whatever order they were typed in: "shift+ctrl+a" parses
// and comes back as "Control+Shift+KeyA". The result of a parsed accelerator parses again to the
// same modifiers and key.
std::string to_string(const Accelerator& accelerator) {
    std::string out;
    auto add = [&](std::uint8_t bit, std::string_view name) {
        if ((accelerator.modifiers & bit) != 0) {
            out += name;
            // Each modifier brings its own separator, so the key can be appended directly, even
            // when there are no modifiers.
            out += '+';
        }
    };
    add(MOD_CONTROL, "Control");
    add(MOD_ALT, "Alt");
    add(MOD_SHIFT, "Shift");
    add(MOD_SUPER, "Super");
    return out + accelerator.key;
}

}  // namespace host
