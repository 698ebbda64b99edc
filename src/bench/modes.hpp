#pragma once
// The bodies of the two measuring modes, called by bench::run with the read-only store.

#include <filesystem>
#include <functional>
#include <memory>

#include "audio/streaming.hpp"
#include "bench/bench.hpp"
#include "bench/report.hpp"
#include "storage/db.hpp"
#include "util/error.hpp"

namespace bench {

// Loads the speech model of a run (path, flash attention) as the decoder the run measures.
using EngineLoader = std::function<util::Result<std::shared_ptr<const audio::streaming::Transcriber>>(
    const std::filesystem::path& model, bool flash_attn)>;

// The real engine: speech::stt::Stt::load_with.
util::Result<std::shared_ptr<const audio::streaming::Transcriber>> load_engine(const std::filesystem::path& model,
                                                                               bool flash_attn);

// The project's "tmp" folder: "--text-out" folders are made only inside it.
std::filesystem::path default_text_root();

// What the speech benchmark reaches outside the store; tests put scripted parts here.
struct SttSeams {
    EngineLoader loader = load_engine;
    std::filesystem::path text_root = default_text_root();
};

// "--bench": measures the speech engine on a sample of stored recordings and writes a report.
util::Result<void> bench_stt(const storage::db::Db& db, const std::filesystem::path& data_dir, const Args& args,
                             const SttSeams& seams = {});

// The folder that receives the transcripts of "--text-out": a new folder (mode 0700) whose
// parent lies inside `root`, the project's "tmp" folder.
util::Result<std::filesystem::path> prepare_text_out(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);

// Aggregates the rows, writes the report and prints the tables. Returns the report's path.
util::Result<std::filesystem::path> finish_stt_report(Meta meta, std::vector<Row> rows,
                                                      const std::optional<std::string>& out);

// One table row: label, n, p50 STT ms, p50 RTF and mean WER in percent.
std::string print_row(std::string_view label, const Metrics& metrics);

// The user's store, read-only, inside one deferred transaction that is never committed, so
// every read of the run sees the same snapshot.
util::Result<std::shared_ptr<storage::db::Db>> open_store(const std::filesystem::path& file);

// "--bench-enhance": measures the installed post-editing models and writes a report.
util::Result<void> bench_enhance(const storage::db::Db& db, const Args& args);

}  // namespace bench
