// The personal-dictionary pass on the road between key release and paste: a 1,500-word
// Turkish transcript against 500 terms with 1,750 heard-as forms, some of them heard with a
// suffix chain glued on or spoken as two words.
//
//   apply_dictionary_full   the text pass alone (goal: under 2 ms)
//   correct_transcript      the store's correction: read the dictionary, run the pass, count the
//                           hits in the SQLite file (goal: under 5 ms)
//   store_*                 the correction's store steps one by one
//
// The workload is built from a fixed seed, so every run measures the same texts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/db.hpp"
#include "text/text_rules.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace {

constexpr std::size_t TERMS = 500;
constexpr std::size_t HEARD_AS_FORMS = 1'750;  // three or four per term
constexpr std::size_t TRANSCRIPT_WORDS = 1'500;

const std::vector<std::string> SYLLABLES = {
    "ka",  "ber", "ne",   "tis", "do",  "kır", "po",  "stg",  "res", "sql", "gra", "fa",  "na", "re",  "dis",
    "ter", "ra",  "form", "an",  "si",  "bıl", "jen", "kins", "pro", "me",  "te",  "us",  "vu", "sel", "te",
    "kaf", "ka",  "zu",   "kip", "ngi", "nks", "el",  "as",   "tik", "lo",  "gıs", "tas", "ş",  "mon", "go",
};

// Everyday words of a spoken Turkish text, some of which begin like a term would.
const std::vector<std::string> COMMON_WORDS = {
    "ve",      "bir",    "bu",        "için",      "çok",    "daha",       "olarak",    "sonra",    "gibi",
    "kadar",   "değil",  "şimdi",     "yani",      "ama",    "proje",      "sunucu",    "kurulum",  "toplantı",
    "yarın",   "bugün",  "ekip",      "müşteri",   "veri",   "dosya",      "sürüm",     "hata",     "çözüm",
    "test",    "ortam",  "ayar",      "kullanıcı", "istek",  "yanıt",      "süre",      "bence",    "aslında",
    "hemen",   "tekrar", "gerekiyor", "yapıyoruz", "baktım", "düzelttim",  "gönderdim", "kontrol",  "sayılı",
    "denizin", "kapıda", "kararlar",  "doğru",     "yanlış", "güncelleme", "yükleme",   "bağlantı",
};

const std::vector<std::string> SUFFIX_CHAINS = {
    "", "", "", "", "", "i", "ı", "da", "de", "ları", "leri", "lerinde", "larından", "nın", "ndaki", "yla", "sı",
};

struct Workload {
    std::vector<text::DictionaryPair> pairs;  // the store's order: each term, then its forms
    text::ThinTerms thin;
    std::vector<std::pair<std::string, std::string>> rows;  // (term, comma-separated forms)
    std::vector<std::string> thin_rows;
    std::string transcript;
};

class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return engine_() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    const std::string& pick(const std::vector<std::string>& list) { return list[below(list.size())]; }

private:
    std::mt19937 engine_;
};

std::string made_up_word(Random& random) {
    std::string word;
    for (std::size_t count = 2 + random.below(3); count > 0; --count) word += random.pick(SYLLABLES);
    return word;
}

// A heard-as form: the term's spelling with one vowel heard differently.
std::string mishear(Random& random, std::string word) {
    static const std::vector<std::pair<std::string, std::string>> swaps = {{"e", "i"}, {"a", "ı"}, {"o", "u"},
                                                                           {"i", "ı"}, {"u", "ü"}, {"c", "j"}};
    const auto& [from, to] = swaps[random.below(swaps.size())];
    auto at = word.find(from, random.below(word.size()));
    if (at == std::string::npos) at = word.find(from);
    if (at == std::string::npos) return word + "ı";
    return word.replace(at, from.size(), to);
}

Workload build_workload() {
    Random random(20'261'217);
    Workload workload;
    std::vector<std::vector<std::string>> forms_of_term;
    std::size_t forms_total = 0;
    for (std::size_t t = 0; t < TERMS; ++t) {
        std::string spelling = made_up_word(random);
        // One term in six is a two-word name; one in ten takes front-vowel suffixes (below).
        if (random.chance(16)) spelling += " " + made_up_word(random);
        // Most terms are names written with a capital.
        std::string term = spelling;
        if (random.chance(60) && term[0] >= 'a' && term[0] <= 'z') term[0] = static_cast<char>(term[0] - 'a' + 'A');
        std::vector<std::string> forms;
        for (std::size_t f = 0; f < 3 + t % 2; ++f) {
            std::string form = mishear(random, spelling);
            // Some forms are heard split in two.
            if (random.chance(10) && form.size() > 6) {
                std::size_t middle = form.size() / 2;
                while ((static_cast<unsigned char>(form[middle]) & 0xC0) == 0x80) ++middle;  // a character's start
                form.insert(middle, " ");
            }
            for (int attempt = 0; std::ranges::find(forms, form) != forms.end(); ++attempt)
                form = attempt < 20 ? mishear(random, form) : form + "ı";
            forms.push_back(form);
        }
        forms_total += forms.size();
        std::string joined;
        for (const auto& form : forms) joined += (joined.empty() ? "" : ", ") + form;
        workload.rows.emplace_back(term, joined);
        if (random.chance(10)) {
            workload.thin.insert(term);
            workload.thin_rows.push_back(term);
        }
        forms_of_term.push_back(forms);
    }
    if (forms_total != HEARD_AS_FORMS) std::abort();

    // The store lists terms case-insensitively by spelling, each followed by its forms.
    for (std::size_t t = 0; t < TERMS; ++t) {
        const auto& [term, variants] = workload.rows[t];
        workload.pairs.push_back({term, term});
        for (auto form : storage::db::split_variants(variants)) workload.pairs.push_back({std::string(form), term});
    }

    // Sentences of 8 to 16 words; about one word in twelve is a heard-as form of a term,
    // often with a suffix chain glued on or an apostrophe suffix.
    std::size_t words = 0;
    while (words < TRANSCRIPT_WORDS) {
        std::size_t length = 8 + random.below(9);
        for (std::size_t w = 0; w < length && words < TRANSCRIPT_WORDS; ++w, ++words) {
            std::string word;
            if (random.chance(8)) {
                const auto& forms = forms_of_term[random.below(TERMS)];
                word = forms[random.below(forms.size())];
                if (random.chance(10))
                    word += "'" + std::string(random.chance(50) ? "ta" : "nın");
                else
                    word += random.pick(SUFFIX_CHAINS);
            } else {
                word = random.pick(COMMON_WORDS) + (random.chance(20) ? random.pick(SUFFIX_CHAINS) : "");
            }
            if (w == 0) word[0] = static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 'a' + 'A' : word[0]);
            if (w > 0) workload.transcript += random.chance(7) ? ", " : " ";
            workload.transcript += word;
        }
        workload.transcript += random.chance(85) ? ". " : "? ";
    }
    return workload;
}

const Workload& workload() {
    static const Workload built = build_workload();
    return built;
}

void report_workload(benchmark::State& state, std::size_t hits) {
    state.counters["words"] = static_cast<double>(util::unicode::word_count(workload().transcript));
    state.counters["pairs"] = static_cast<double>(workload().pairs.size());
    state.counters["hits"] = static_cast<double>(hits);
}

void apply_dictionary_full(benchmark::State& state) {
    const auto& load = workload();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto result = text::apply_dictionary_full(load.transcript, load.pairs, load.thin);
        hits = result.hits.size();
        benchmark::DoNotOptimize(result);
    }
    report_workload(state, hits);
}
BENCHMARK(apply_dictionary_full)->Unit(benchmark::kMillisecond);

// A store in a folder of its own, holding the workload's dictionary.
class ScratchStore {
public:
    ScratchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orlo-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        auto opened = storage::db::Db::open(util::paths::store_in(folder_));
        if (!opened) std::abort();
        db_ = *opened;
        for (const auto& [term, variants] : workload().rows) {
            auto harmony = workload().thin.contains(term) ? std::optional<std::string>("ince") : std::nullopt;
            if (!db_->upsert_dict_word(term, variants, std::nullopt, harmony, std::nullopt)) std::abort();
        }
    }
    ~ScratchStore() {
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    const storage::db::Db& db() const { return *db_; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<storage::db::Db> db_;
};

// One store for all the store benchmarks: filling it is the slow part of a run. The counts the
// runs add to `hits` change nothing in the work the next run does.
const ScratchStore& scratch_store() {
    static const ScratchStore store;
    return store;
}

void correct_transcript(benchmark::State& state) {
    const ScratchStore& store = scratch_store();
    std::size_t hits =
        text::apply_dictionary_full(workload().transcript, store.db().dictionary_pairs(), store.db().thin_terms())
            .hits.size();
    for (auto _ : state) benchmark::DoNotOptimize(store.db().correct_transcript(workload().transcript));
    report_workload(state, hits);
}
BENCHMARK(correct_transcript)->Unit(benchmark::kMillisecond);

// The correction's steps one by one, to see where its time goes: the store's two dictionary
// reads and the hit count of the workload's corrections.
void store_dictionary_pairs(benchmark::State& state) {
    const ScratchStore& store = scratch_store();
    for (auto _ : state) benchmark::DoNotOptimize(store.db().dictionary_pairs());
}
BENCHMARK(store_dictionary_pairs)->Unit(benchmark::kMillisecond);

void store_thin_terms(benchmark::State& state) {
    const ScratchStore& store = scratch_store();
    for (auto _ : state) benchmark::DoNotOptimize(store.db().thin_terms());
}
BENCHMARK(store_thin_terms)->Unit(benchmark::kMillisecond);

void store_bump_dict_hits(benchmark::State& state) {
    const ScratchStore& store = scratch_store();
    auto hits =
        text::apply_dictionary_full(workload().transcript, store.db().dictionary_pairs(), store.db().thin_terms()).hits;
    for (auto _ : state) store.db().bump_dict_hits(hits);
}
BENCHMARK(store_bump_dict_hits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
