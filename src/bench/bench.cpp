/*
 * Turns a benchmark command line into checked options and starts the speech measurement or the
 * report comparison. parse_args fills in the defaults, walks the arguments through take_switch and
 * take_option, and leaves ranges and rules between options to check, which runs after the last
 * argument, so the order of the options does not matter. The first failure ends the parse and
 * travels up through TRY as a util::Result. run_speech then opens the store for reading and hands
 * it to bench_stt together with the options.
 */
#include "bench/bench.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>

#include "bench/compare.hpp"
#include "bench/modes.hpp"
#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "util/decimal.hpp"
#include "util/paths.hpp"

namespace bench {

namespace {

// Why a number does not parse, in the words of the option messages they follow.
constexpr std::string_view EMPTY_INTEGER = "boş metinden tamsayı okunamaz";
constexpr std::string_view INVALID_DIGIT = "metinde geçersiz rakam var";
constexpr std::string_view TOO_LARGE = "sayı hedef türe sığmayacak kadar büyük";
constexpr std::string_view TOO_SMALL = "sayı hedef türe sığmayacak kadar küçük";
constexpr std::string_view EMPTY_FLOAT = "boş metinden sayı okunamaz";
constexpr std::string_view INVALID_FLOAT = "geçersiz ondalık sayı";

// A strict decimal integer: an optional sign ("-" only for signed types) and one or more
// ASCII digits, nothing else, no overflow.
template <class T>
util::Result<T> parse_integer(std::string_view text) {
    const auto value = util::parse_decimal<T>(text);
    if (value) return *value;
    switch (value.error()) {
        case util::DecimalFault::Empty: return util::fail("{}", EMPTY_INTEGER);
        case util::DecimalFault::NotDigits: return util::fail("{}", INVALID_DIGIT);
        case util::DecimalFault::TooSmall: return util::fail("{}", TOO_SMALL);
        case util::DecimalFault::TooLarge: return util::fail("{}", TOO_LARGE);
    }
    // Reached only if the fault is none of the four cases above, each of which returns; it keeps
    // the function from ending without a value.
    return util::fail("{}", INVALID_DIGIT);
}

// A decimal floating-point literal with optional sign, fraction and exponent, or the words
// for infinity and NaN; too large a number reads as an infinity.
util::Result<float> parse_float(std::string_view text) {
    if (text.empty()) return util::fail("{}", EMPTY_FLOAT);
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    // from_chars takes "nan(...)" and no leading "+"; neither belongs to the grammar here.
    if (body.empty() || body.front() == '+' || body.front() == '-' || body.find('(') != std::string_view::npos) {
        return util::fail("{}", INVALID_FLOAT);
    }
    float value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Tested before the error code: from_chars stops at the first character it cannot use, so
    // "0.5x" fails here, and so does text with no number at all, where the end stays at the start.
    if (end != body.data() + body.size()) return util::fail("{}", INVALID_FLOAT);
    // A number out of range is still consumed whole, so "1e50" passes the test above and becomes
    // an infinity here, which check later refuses for --temp-inc.
    if (error == std::errc::result_out_of_range) {
        // strtof gives the rounded value (an infinity or a tiny number) where from_chars refuses.
        value = std::strtof(std::string(body).c_str(), nullptr);
    } else if (error != std::errc()) {
        return util::fail("{}", INVALID_FLOAT);
    }
    // The sign was cut off before parsing, so it is put back here; "-0.2" is read as 0.2 and then
    // negated.
    return text.front() == '-' ? -value : value;
}

// Parses a value; a failure becomes `message` with the parser's text as its cause.
template <class T>
util::Result<T> with_message(util::Result<T> parsed, std::string_view message) {
    if (!parsed) return util::fail(util::Error(std::string(message), std::move(parsed).error()));
    return parsed;
}

// A single dash does not count, so "-5" can still be a value and reaches the number parser, while
// "--" alone counts as an option.
bool looks_like_option(std::string_view argument) { return argument.size() >= 2 && argument.starts_with("--"); }

util::Error invalid(std::string_view option) { return util::Error(fmt::format("Geçersiz bayrak/değer: {}", option)); }

// A switch of the speech mode; true when `argument` was one.
bool take_switch(Args& parsed, std::string_view argument) {
    if (argument == "--flash-attn") {
        parsed.stt.flash_attn = true;
    } else if (argument == "--streaming-sim") {
        parsed.streaming_sim = true;
    } else if (argument == "--audio-ctx-short") {
        parsed.audio_ctx_short = true;
    } else if (argument == "--short-clip-prompt") {
        parsed.stt.short_clip_prompt = true;
    } else {
        return false;
    }
    return true;
}

// Stores the value of one option; options of the other mode are refused like unknown ones.
util::Result<void> take_option(Args& parsed, std::string_view option, const std::string& value) {
    const bool stt = parsed.mode == Mode::Stt;
    if (option == "--out") {
        parsed.out = value;
    } else if (option == "--ids-from") {
        parsed.ids_from = value;
    } else if (option == "--seed") {
        parsed.seed = TRY(with_message(parse_integer<std::uint64_t>(value), "seed tamsayı olmalı"));
    } else if (option == "--timeout" && !stt) {
        parsed.timeout_secs =
            TRY(with_message(parse_integer<std::uint64_t>(value), "timeout saniye olarak tamsayı olmalı"));
    } else if (option == "--enhance-model" && !stt) {
        parsed.enhance_model = value;
    } else if (option == "--model" && stt) {
        parsed.model = value;
    } else if (option == "--lang" && stt) {
        if (value != "tr" && value != "auto") return util::fail(invalid(option));
        parsed.lang = value;
    } else if (option == "--text-out" && stt) {
        parsed.text_out = value;
    } else if (option == "--temp-inc" && stt) {
        parsed.stt.temperature_inc = TRY(with_message(parse_float(value), "temp-inc sayı olmalı"));
    } else if (option == "--threads" && stt) {
        parsed.stt.threads = TRY(with_message(parse_integer<std::int32_t>(value), "threads tamsayı olmalı"));
    } else if (option == "--audio-ctx" && stt) {
        parsed.stt.audio_ctx = TRY(with_message(parse_integer<std::int32_t>(value), "audio-ctx tamsayı olmalı"));
    } else if (option == "--streaming-profile" && stt) {
        const auto profile = audio::segmenter::parse_profile(value);
        if (!profile) return util::fail("Profil legacy, long, context veya pause olmalı");
        parsed.streaming_profile = *profile;
    } else {
        return util::fail(invalid(option));
    }
    return {};
}

// The checks that need the whole command line, first failure only.
util::Result<void> check(const Args& parsed) {
    // Context is the default, so this cannot tell an explicit "--streaming-profile context" from
    // no option at all; both pass without --streaming-sim.
    if (parsed.streaming_profile != audio::segmenter::StreamingProfile::Context && !parsed.streaming_sim) {
        return util::fail("Profil için --streaming-sim gerekli");
    }
    if (parsed.audio_ctx_short && !parsed.stt.audio_ctx)
        return util::fail("--audio-ctx-short için --audio-ctx değeri gerekli");
    if (parsed.n == 0) return util::fail("N sıfır olamaz");
    if (parsed.timeout_secs < 1 || parsed.timeout_secs > 300) return util::fail("timeout 1–300 saniye olmalı");
    if (parsed.stt.threads && *parsed.stt.threads < 1) return util::fail("threads pozitif olmalı");
    if (parsed.stt.audio_ctx && (*parsed.stt.audio_ctx < 1 || *parsed.stt.audio_ctx > 1500)) {
        return util::fail("audio-ctx 1–1500 arasında olmalı");
    }
    // The isfinite test is needed because parse_float accepts infinity and NaN, and NaN would slip
    // through the comparison with zero.
    if (const auto increment = parsed.stt.temperature_inc;
        increment && (!std::isfinite(*increment) || *increment < 0)) {
        return util::fail("temp-inc sonlu ve negatif olmayan sayı olmalı");
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link whose target is missing also counts as an
    // existing file.
    if (parsed.out && ::lstat(parsed.out->c_str(), &info) == 0) {
        return util::fail("--out zaten var; yeni bir dosya adı kullan");
    }
    if (!util::paths::home()) return util::fail("HOME bulunamadı");
    return {};
}

}  // namespace

util::Result<std::shared_ptr<storage::db::Db>> open_store(const std::filesystem::path& file) {
    auto connection = TRY(storage::sqlite::Connection::open(file, storage::sqlite::Connection::READ_ONLY_FLAGS));
    // In SQLite a deferred transaction takes no lock until the first read; from then on the reads
    // see one snapshot, even if another process writes meanwhile. The transaction is still open
    // when the connection moves into the Db.
    TRY(connection.execute_batch("BEGIN DEFERRED"));
    return storage::db::Db::from_connection(std::move(connection));
}

std::int32_t default_threads() {
    constexpr int CAP = 8;
    constexpr std::int32_t UNKNOWN = 4;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Process id 0 means the caller. The affinity mask respects limits such as taskset, which a
    // count of installed processors would miss: 16 allowed processors give 8 threads, 3 give 3.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return UNKNOWN;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return UNKNOWN;
    return std::min(count, CAP);
}

util::Result<Args> parse_args(const std::vector<std::string>& args) {
    Args parsed;
    // Anything but "--bench-enhance", even a missing mode word, is parsed as the speech mode.
    parsed.mode = args.size() > 1 && args[1] == "--bench-enhance" ? Mode::Enhance : Mode::Stt;
    parsed.n = parsed.mode == Mode::Enhance ? 5 : 30;
    // Set before the options are read, so --threads and --temp-inc can replace these values.
    parsed.stt.threads = default_threads();
    parsed.stt.temperature_inc = speech::stt::DEFAULT_TEMPERATURE_INC;
    parsed.stt.no_context = true;

    std::size_t at = 2;
    // N is accepted only directly after the mode word; a bare number further on is taken for an
    // option name.
    if (args.size() > 2 && !looks_like_option(args[2])) {
        parsed.n = TRY(with_message(parse_integer<std::size_t>(args[2]), "N pozitif tamsayı olmalı"));
        at = 3;
    }
    while (at < args.size()) {
        const std::string& argument = args[at];
        // Switches take no value, so they are tried before the next argument is required. In the
        // enhance mode they are not recognised and fall through to the value options.
        if (parsed.mode == Mode::Stt && take_switch(parsed, argument)) {
            ++at;
            continue;
        }
        // Comes before the name is looked up, so an unknown option at the end is reported as
        // lacking a value. A value starting with "--" cannot be given.
        if (at + 1 >= args.size() || looks_like_option(args[at + 1])) return util::fail("{}: değer eksik", argument);
        // A repeated option overwrites the earlier value, so the last one counts.
        TRY(take_option(parsed, argument, args[at + 1]));
        at += 2;
    }
    TRY(check(parsed));
    return parsed;
}

util::Result<void> run_speech(const std::vector<std::string>& args) {
    // Must come before parse_args, which would read "--compare" as a speech run and its arguments
    // as N and options.
    if (args.size() > 1 && args[1] == "--compare") return compare(args);
    const Args parsed = TRY(parse_args(args));
    if (parsed.mode == Mode::Enhance) return util::fail("--bench-enhance bu programda çalışmaz");
    // parse_args has already refused a missing HOME by the time this result is dereferenced.
    const std::filesystem::path data_dir = *util::paths::data_dir();
    const auto db = TRY(open_store(util::paths::store_in(data_dir)));
    return bench_stt(*db, data_dir, parsed);
}

}  // namespace bench
