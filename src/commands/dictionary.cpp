/*
 * Answers the dictionary commands by turning them into store calls, and holds the built-in term
 * packs as compile-time tables. Words entered singly are checked for NUL and for the length limits
 * before they reach the store, while pack rows are handed over as they stand. A pack's id ties
 * everything together: it is looked up in the table, given to the store on install, and used again
 * to count and remove the rows. Renaming an id would therefore cut installed rows off from their
 * pack.
 */
#include "commands/dictionary.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "commands/es.hpp"
#include "storage/limits.hpp"
#include "storage/suggestions.hpp"

namespace commands {

namespace {

// The variants of a row are Turkish spellings of how the term is heard: phonetic forms, the
// term in lower case, split or spaced forms, abbreviations spelt out, at times a suffixed form.
// They are kept exactly as shipped, also where a variant is an ordinary Turkish word.
constexpr PackRow YAZILIM[] = {
    {"GitHub", "githab, git hab, gıthab"},
    {"GitLab", "gitlab, git lab"},
    {"Docker", "dokır, doker"},
    {"Kubernetes", "kubernetis, kubernetes, k8s"},
    {"Next.js", "nekst jeyes, nextjs, next js"},
    {"Node.js", "nod jeyes, nodejs, node js"},
    {"React", "riakt, reakt, react"},
    {"TypeScript", "tayp skript, typescript, tip skript"},
    {"JavaScript", "cava skript, javascript"},
    {"Python", "paytın, python, payton"},
    {"API", "eypiay, api, a p i"},
    {"SDK", "es di key, sdk"},
    {"OAuth", "o aut, oauth, o ot"},
    {"JSON", "ceyson, json, jeyson"},
    {"webhook", "veb huk, webhook, vebhuk"},
    {"endpoint", "end point, endpoint"},
    {"deploy", "diploy, deploy"},
    {"frontend", "front end, frontend"},
    {"backend", "bek end, backend"},
    {"PostgreSQL", "postgres, postgre, postgresql, postgreskuel"},
    {"Redis", "redis, rediz"},
    {"Figma", "figma, figmaya"},
    {"Notion", "noşın, notion"},
    {"Anthropic", "entropik, anthropic, antropik"},
    {"OpenAI", "open ey ay, openai, open a i"},
    {"ChatGPT", "çet cipiti, chatgpt, çet gpt"},
    {"Claude", "klod, klhod, kılod"},
    {"Gemini", "cemini, gemini"},
    {"LLM", "el el em, llm"},
    {"prompt", "prompt, prampt"},
    {"repository", "repository, repozitori"},
    {"commit", "komit, commit"},
    {"Cursor", "körsır, cursor"},
    {"Linux", "linuks, linux"},
    {"Vercel", "vörsel, vercel, versel"},
    {"Supabase", "supabeys, supabase, supabeyz"},
};

// Commas separate the variants, and a space inside one belongs to it: the Bitcoin row holds three,
// "bitkoin", "bitcoin" and "bit koin".
constexpr PackRow FINANS[] = {
    {"Bitcoin", "bitkoin, bitcoin, bit koin"},
    {"Ethereum", "itiriyım, ethereum, etheryum, eteryum"},
    {"blockchain", "blokçeyn, blockchain, blok zincir"},
    {"stablecoin", "steybıl koin, stablecoin"},
    {"staking", "steyking, staking"},
    {"DeFi", "difay, defi, de fi"},
    {"NFT", "en ef ti, nft"},
    {"airdrop", "er drop, airdrop"},
    {"Binance", "baynans, binance, binans"},
    {"Coinbase", "koin beys, coinbase"},
    {"likidite", "likidite, likidi te"},
    {"ETF", "i ti ef, etf"},
    {"EBITDA", "ebitda, e bit da"},
    {"portföy", "portföy, portfoy"},
    {"volatilite", "volatilite, volatilité"},
    {"arbitraj", "arbitraj, arbitraş"},
    {"temettü", "temettü, temettu"},
    {"bilanço", "bilanço, bilanco"},
};

// The first column is the spelling as it should be written, capitals included; the variants beside
// it may repeat the same word in lower case, as "midi" does for "MIDI".
constexpr PackRow MUZIK[] = {
    {"Ableton", "eybıltın, ableton, abletona"},
    {"Logic Pro", "lacik pro, logic pro, lojik pro"},
    {"FL Studio", "ef el studio, fl studio"},
    {"plugin", "plagin, plugin, pılagin"},
    {"mastering", "mastering, mastır ing"},
    {"mixing", "miksing, mixing, miks"},
    {"autotune", "ototün, autotune, oto tün"},
    {"BPM", "bi pi em, bpm"},
    {"sample", "sempıl, sample, sampıl"},
    {"loop", "lup, loop"},
    {"synth", "sint, synth, sent"},
    {"MIDI", "midi, mi di"},
    {"DAW", "dav, daw, di ey dabılyu"},
    {"reverb", "rivörb, reverb, riverb"},
    {"delay", "diley, delay"},
    {"kompresör", "kompresör, kompresor"},
    {"EQ", "iküu, eq, ekolayzır"},
    {"Spotify", "spotifay, spotify"},
    {"playlist", "pleyList, playlist, pley list"},
    {"stream", "sitrim, stream, strim"},
    {"vokal", "vokal, vocal"},
    {"beat", "bit, beat"},
};

// The number of rows is what get_dict_packs reports as the size of the pack, 18 here, so adding or
// removing a row changes that figure without any other edit.
constexpr PackRow SAGLIK[] = {
    {"kardiyoloji", "kardiyoloji, kardioloji"},
    {"tomografi", "tomografi, tomoğrafi"},
    {"MR", "emar, mr, em ar"},
    {"EKG", "ekg, e ka ge"},
    {"check-up", "çekap, check up, çek ap"},
    {"by-pass", "baypas, by pass, bay pas"},
    {"antibiyotik", "antibiyotik, anti biyotik"},
    {"diyabet", "diyabet, diabet"},
    {"hipertansiyon", "hipertansiyon, hiper tansiyon"},
    {"kolesterol", "kolesterol, kolestrol"},
    {"migren", "migren, mihren"},
    {"alerji", "alerji, allerji"},
    {"reçete", "reçete, recete"},
    {"endoskopi", "endoskopi, endeskopi"},
    {"ultrason", "ultrason, ultrasyon"},
    {"fizyoterapi", "fizyoterapi, fizyo terapi"},
    {"anestezi", "anestezi, anastezi"},
    {"patoloji", "patoloji, pataloji"},
};

// A row may hold a single variant equal to its term, as "gerekçeli karar" does; the second column
// is still filled in.
constexpr PackRow HUKUK[] = {
    {"Yargıtay", "yargıtay, yargitay"},
    {"istinaf", "istinaf, istinat"},
    {"tebligat", "tebligat, tebliğat"},
    {"vekalet", "vekalet, vekâlet"},
    {"KVKK", "kavekaka, kvkk, ka ve ka ka"},
    {"tazminat", "tazminat, tazminât"},
    {"arabuluculuk", "arabuluculuk, ara buluculuk"},
    {"icra takibi", "icra takibi, icra"},
    {"mütalaa", "mütalaa, mutalaa"},
    {"içtihat", "içtihat, ictihat"},
    {"gerekçeli karar", "gerekçeli karar"},
    {"bilirkişi", "bilirkişi, bilir kişi"},
    {"duruşma", "duruşma, durusma"},
    {"temyiz", "temyiz, temiz"},
    {"müvekkil", "müvekkil, muvekkil"},
    {"savcılık", "savcılık, savcilik"},
};

constexpr PackRow PAZARLAMA[] = {
    {"Instagram", "insta gram, instagram, insta"},
    {"TikTok", "tiktok, tik tok"},
    {"YouTube", "yutub, youtube, yu tub"},
    {"LinkedIn", "linkedin, linked in, linktin"},
    {"engagement", "engeycmınt, engagement"},
    {"influencer", "influensır, influencer, influenser"},
    {"hashtag", "heşteg, hashtag, haştag"},
    {"story", "stori, story"},
    {"Reels", "rils, reels, riils"},
    {"CTR", "si ti ar, ctr"},
    {"funnel", "fanıl, funnel"},
    {"branding", "brending, branding"},
    {"SEO", "seo, es i o, sio"},
    {"viral", "vayral, viral"},
    {"landing page", "lending peyc, landing page"},
    {"newsletter", "nyuzletır, newsletter"},
    {"podcast", "podkest, podcast, potkast"},
    {"kampanya", "kampanya, kampania"},
};

// Each entry is the id used with the store, the label for the page and the rows. The order here is
// the order of the list get_dict_packs returns. The size is written out: a seventh pack does not
// compile until it is raised, and a size too large would add an empty pack with an empty id.
constexpr std::array<BuiltinPack, 6> BUILTIN_DICT_PACKS = {{
    {"yazilim", "Yazılım & Teknoloji", YAZILIM},
    {"finans", "Finans & Kripto", FINANS},
    {"muzik", "Müzik & Prodüksiyon", MUZIK},
    {"saglik", "Sağlık & Tıp", SAGLIK},
    {"hukuk", "Hukuk", HUKUK},
    {"pazarlama", "Pazarlama & Sosyal Medya", PAZARLAMA},
}};

}  // namespace

// The span views a constant that lives as long as the process, so callers may keep it and have
// nothing to free.
std::span<const BuiltinPack> builtin_dict_packs() { return BUILTIN_DICT_PACKS; }

util::Result<util::Json> get_dictionary(const storage::db::Db& db) {
    // A failed read leaves through TRY as an error, so the page can tell it from an empty
    // dictionary.
    return util::json_list(TRY(db.list_dictionary()));
}

util::Result<> add_dict_word(const storage::db::Db& db, const std::string& term, const std::string& sounds_like) {
    // std::string can carry a NUL in the middle, and find sees it there, where a C string would
    // simply end. This and the two limit checks run before the store is touched, and the first
    // fault found is the one reported.
    if (term.find('\0') != std::string::npos || sounds_like.find('\0') != std::string::npos) {
        return util::fail("{}", TERM_HOLDS_NUL);
    }
    if (auto fault = storage::limits::dict_word_fault(term, sounds_like)) return util::fail("{}", *fault);
    // A second check for the variants alone: the one above judges the term and its variants
    // together, this one the text of the list.
    if (auto fault = storage::limits::variants_text_fault(sounds_like)) return util::fail("{}", *fault);
    return db.upsert_dict_word(term, sounds_like, std::nullopt, std::nullopt, std::nullopt);
}

util::Result<> delete_dict_word(const storage::db::Db& db, const std::string& id) {
    // A delete that matched no row is reported as an error naming the id, rather than passing as
    // done.
    return found_or(db.delete_dict_word(id), fmt::format("Sözlük kelimesi bulunamadı: {}", id));
}

util::Json get_dict_packs(const storage::db::Db& db) {
    std::vector<std::string> ids;
    for (const auto& pack : BUILTIN_DICT_PACKS) ids.emplace_back(pack.id);
    // All packs are counted in one call. The answer is matched to the packs by position, so ids
    // must be filled in table order and no pack may be skipped.
    const auto counts = db.count_pack_terms_each(ids);
    util::Json list = util::Json::array();
    for (std::size_t i = 0; i < BUILTIN_DICT_PACKS.size(); ++i) {
        const auto& pack = BUILTIN_DICT_PACKS[i];
        // Two figures go out for each pack: the rows shipped in the table and the rows the store
        // holds under its id. They can differ: for "finans", at index 1, the first is 18, while
        // counts[1] is 5 if only five of its terms are left in the store.
        list.push_back(to_json(storage::db::PackInfo{std::string(pack.id), std::string(pack.label),
                                                     static_cast<std::int64_t>(pack.rows.size()), counts[i]}));
    }
    return list;
}

util::Result<> apply_dict_pack(const storage::db::Db& db, const std::string& pack) {
    // The id must match exactly: "finans" is found, "Finans" is not. An unknown name fails here,
    // before anything is written.
    auto found = std::ranges::find(BUILTIN_DICT_PACKS, std::string_view(pack), &BuiltinPack::id);
    if (found == BUILTIN_DICT_PACKS.end()) return util::fail("bilinmeyen paket: {}", pack);
    std::vector<storage::db::PackTerm> terms;
    // The rows are copied into strings of their own because the store call takes a vector of
    // terms. The pack goes over as a whole in a single call, not word by word.
    for (const auto& row : found->rows) terms.emplace_back(std::string(row.term), std::string(row.sounds_like));
    return db.install_pack_terms(pack, terms);
}

util::Result<> remove_dict_pack(const storage::db::Db& db, const std::string& pack) {
    // The removal runs first for any name; the table lookup below only decides how an empty result
    // is reported. Removing "hukuk" a second time succeeds, while a name that is neither in the
    // table nor on any row gives "Paket bulunamadı".
    auto removed = db.remove_dict_pack(pack);
    // A built-in pack with no row left is simply not installed; any other name must be carried
    // by a row (a pack file's import) to be a pack at all.
    if (std::ranges::find(BUILTIN_DICT_PACKS, std::string_view(pack), &BuiltinPack::id) != BUILTIN_DICT_PACKS.end()) {
        // The number of removed rows is dropped, but a store error is passed on unchanged.
        return removed ? util::Result<>() : util::fail(removed.error());
    }
    return found_or(removed, fmt::format("Paket bulunamadı: {}", pack));
}

util::Result<util::Json> reapply_dictionary(const storage::db::Db& db, bool apply) {
    // The flag goes to the store as it is and the store's report comes back as JSON; a failure
    // leaves through TRY.
    return to_json(TRY(db.reapply_dictionary(apply)));
}

util::Result<util::Json> suggest_dictionary(const storage::db::Db& db) {
    // The suggestions are worked out afresh at each call from the recent corrections and the pairs
    // the dictionary holds now. Nothing here adds them to the dictionary: a word the user accepts
    // has to come back through a separate command.
    const auto records = TRY(db.recent_correction_records());
    const auto pairs = db.dictionary_pairs();
    util::Json list = util::Json::array();
    for (const auto& suggestion : storage::suggestions::from_records(records, pairs)) {
        list.push_back(storage::suggestions::to_json(suggestion));
    }
    return list;
}

}  // namespace commands
