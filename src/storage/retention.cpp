#include "storage/retention.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "storage/db.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace storage::retention {

std::mutex AUDIO_IO;

namespace fs = std::filesystem;

std::filesystem::path recording_path(const std::filesystem::path& audio_dir, std::string_view id) {
    return audio_dir / fmt::format("{}.wav", id);
}

std::optional<std::string> stored_audio_path(const std::filesystem::path& path) {
    std::string text = path.string();
    if (!util::unicode::valid_utf8(text)) return std::nullopt;
    return text;
}

std::string path_text(const std::filesystem::path& path) { return util::unicode::lossy_utf8(path.string()); }

std::filesystem::path resolve_recording(const std::filesystem::path& audio_dir, const std::filesystem::path& stored) {
    struct stat info {};
    if (::stat(stored.c_str(), &info) == 0 || !stored.has_filename()) return stored;
    std::filesystem::path moved = audio_dir / stored.filename();
    if (::stat(moved.c_str(), &info) == 0) return moved;
    return stored;
}

std::filesystem::path lossless_copy_path(const std::filesystem::path& recording) {
    std::filesystem::path copy = recording;
    return copy.replace_extension(".flac");
}

std::filesystem::path deletion_path(const std::filesystem::path& file, std::string_view mark) {
    return file.parent_path() / fmt::format(".{}.silinecek-{}", path_text(file.filename()), mark);
}

bool is_writer_temporary(const std::filesystem::path& name) {
    const std::string text = name.filename().string();
    if (text.ends_with(".flac.part")) return true;
    return text.ends_with(".wav") && text.find(".native-") != std::string::npos;
}

namespace {

constexpr std::uint64_t SECONDS_PER_DAY = 86'400;
constexpr std::uint64_t BYTES_PER_MIB = 1'048'576;

timespec now_realtime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

Age age_since(const timespec& start, const timespec& modified) {
    if (!before(modified, start)) return {};
    std::int64_t seconds = start.tv_sec - modified.tv_sec;
    std::int64_t nanoseconds = start.tv_nsec - modified.tv_nsec;
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += 1'000'000'000;
    }
    return {static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanoseconds)};
}

bool exceeds(const Age& age, std::uint64_t seconds) { return age > Age{seconds, 0}; }

std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// Metadata without following links.
util::Result<struct stat> link_status(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return util::fail(util::Error(util::errno_text(errno)));
    return info;
}

bool is_plain_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

fs::path with_extension(fs::path path, std::string_view extension) { return path.replace_extension(extension); }

// The entries of a folder, or the error that stopped the listing.
util::Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return util::fail(util::Error(error.message()));
    std::vector<fs::path> paths;
    while (entries != fs::directory_iterator()) {
        paths.push_back(entries->path());
        entries.increment(error);
        if (error) return util::fail(util::Error(error.message()));
    }
    return paths;
}

struct Orphan {
    std::optional<fs::path> wav;
    std::optional<fs::path> flac;
};

// The rows' paths as the sweep sees them: every stored text, and for a row whose path lies
// outside the audio folder and no longer exists, the file of the same name in the audio folder
// together with the texts the rows hold for it.
struct Referenced {
    std::unordered_set<std::string> texts;
    std::unordered_map<std::string, std::vector<std::string>> moved;
};

Referenced resolve_referenced(const fs::path& audio_dir, std::unordered_set<std::string> stored) {
    Referenced referenced;
    const fs::path folder = audio_dir.lexically_normal();
    for (const std::string& text : stored) {
        fs::path path(text);
        if (path.has_filename() && path.lexically_normal().parent_path() != folder && !path_exists(path)) {
            std::string here = path_text(audio_dir / path.filename());
            referenced.moved[here].push_back(text);
            referenced.texts.insert(std::move(here));
        }
    }
    referenced.texts.merge(stored);
    return referenced;
}

constexpr std::string_view DELETION_MARK = ".silinecek-";

// The recording's name inside a hidden deletion name ".{name}.silinecek-{uuid}".
std::optional<std::string> deleted_name(const std::string& file_name) {
    if (!file_name.starts_with('.')) return std::nullopt;
    auto mark = file_name.rfind(DELETION_MARK);
    if (mark == std::string::npos || mark < 2) return std::nullopt;
    return file_name.substr(1, mark - 1);
}

// Finishes what a killed run left in the audio folder: a recording or its lossless copy under
// its hidden deletion name goes back under its own name while a row still points at the
// recording (the deletion never committed) and is removed when no row does (the deletion
// committed but the file stayed); a writer's temporary is removed.
void finish_leftovers(const fs::path& audio_dir, const std::vector<fs::path>& paths,
                      const std::unordered_set<std::string>& referenced, Report& report) {
    for (const fs::path& path : paths) {
        if (!is_plain_file(path)) continue;
        const std::string file_name = path.filename().string();
        if (is_writer_temporary(path)) {
            if (::unlink(path.c_str()) == 0) report.removed_leftovers.push_back(path);
            continue;
        }
        auto name = deleted_name(file_name);
        if (!name) continue;
        const fs::path original = audio_dir / *name;
        // A copy goes with its recording.
        const fs::path recording = original.extension() == ".flac" ? with_extension(original, ".wav") : original;
        if (!referenced.contains(path_text(recording))) {
            if (::unlink(path.c_str()) == 0) report.removed_leftovers.push_back(path);
            continue;
        }
        struct stat info {};
        // A file under the name already is what the row points at; the hidden copy stays for
        // whoever looks, as it was.
        if (::lstat(original.c_str(), &info) == 0) continue;
        if (::rename(path.c_str(), original.c_str()) == 0) {
            report.restored_paths.push_back(original);
        } else {
            logging::write("ERROR", fmt::format("retention: yarım kalan silme geri alınamadı: {}: {}", path_text(path),
                                                util::errno_text(errno)));
        }
    }
}

struct Scan {
    std::vector<File> candidates;
    std::vector<Orphan> orphan_flacs;
    std::vector<Orphan> orphan_wavs;
};

util::Result<Scan> scan_audio_folder(const fs::path& audio_dir, const Referenced& referenced, const timespec& start) {
    Scan scan;
    for (const fs::path& path : TRY(list_folder(audio_dir))) {
        struct stat info = TRY(link_status(path));
        if (!S_ISREG(info.st_mode)) continue;
        // Deletions left hidden and writers' temporaries are never recordings.
        if (deleted_name(path.filename().string()) || is_writer_temporary(path)) continue;
        Age age = age_since(start, info.st_mtim);
        auto extension = path.extension();
        if (extension == ".wav") {
            if (referenced.texts.contains(path_text(path))) {
                std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
                auto flac = with_extension(path, ".flac");
                struct stat flac_info {};
                if (::lstat(flac.c_str(), &flac_info) == 0 && S_ISREG(flac_info.st_mode)) {
                    size += static_cast<std::uint64_t>(flac_info.st_size);
                }
                scan.candidates.push_back({path, age, size});
            } else if (exceeds(age, ORPHAN_AGE.count())) {
                scan.orphan_wavs.push_back({path, std::nullopt});
            }
        } else if (extension == ".flac") {
            // A FLAC copy belongs to its recording while that exists.
            if (path_exists(with_extension(path, ".wav"))) continue;
            if (exceeds(age, ORPHAN_AGE.count())) scan.orphan_flacs.push_back({std::nullopt, path});
        }
    }
    return scan;
}

void remove_links(const std::vector<fs::path>& links) {
    for (const auto& link : links) ::unlink(link.c_str());
}

// The file stem used for rescue names: "ses" when there is none or it is not UTF-8.
std::string rescue_stem(const fs::path& source) {
    std::string stem = source.stem().string();
    if (stem.empty() || !util::unicode::valid_utf8(stem)) return "ses";
    return stem;
}

// Hard-links the orphan's files into the recovery folder under the first free names; returns
// the links made.
util::Result<std::vector<fs::path>> link_into(const fs::path& recovery, const Orphan& orphan) {
    std::string stem = rescue_stem(orphan.wav ? *orphan.wav : *orphan.flac);
    for (std::uint32_t attempt = 1; attempt <= RESCUE_ATTEMPTS; ++attempt) {
        std::string suffix = attempt == 1 ? "" : fmt::format("-{}", attempt);
        std::vector<std::pair<fs::path, fs::path>> pairs;
        if (orphan.wav) pairs.emplace_back(*orphan.wav, recovery / fmt::format("{}{}.wav", stem, suffix));
        if (orphan.flac) pairs.emplace_back(*orphan.flac, recovery / fmt::format("{}{}.flac", stem, suffix));
        std::vector<fs::path> made;
        bool taken = false;
        for (const auto& [source, target] : pairs) {
            if (::link(source.c_str(), target.c_str()) == 0) {
                made.push_back(target);
                continue;
            }
            int error = errno;
            remove_links(made);
            if (error != EEXIST) return util::fail(util::Error(util::errno_text(error)));
            taken = true;
            break;
        }
        if (!taken) return made;
    }
    return util::fail("recovery adı üretilemedi");
}

// Moves one orphan (a WAV file with or without its FLAC copy, or a FLAC file alone) into the
// recovery folder by hard links, so that no moment exists in which the file is in neither
// place. Returns the number of files moved.
util::Result<std::uint64_t> rescue(const fs::path& recovery, Orphan orphan) {
    struct stat info {};
    if (::lstat(recovery.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return util::fail("recovery gerçek bir dizin değil (symlink/dosya)");
    } else if (::mkdir(recovery.c_str(), 0700) != 0) {
        return util::fail(util::Error(util::errno_text(errno)));
    }
    auto links = TRY(link_into(recovery, orphan));
    if (orphan.wav && ::unlink(orphan.wav->c_str()) != 0) {
        int error = errno;
        remove_links(links);
        return util::fail(util::Error(util::errno_text(error)));
    }
    if (orphan.flac && ::unlink(orphan.flac->c_str()) != 0) {
        logging::write("WARN",
                       fmt::format("retention: kurtarılan flac'ın kaynağı silinemedi: {}", util::errno_text(errno)));
    }
    return static_cast<std::uint64_t>(links.size());
}

void rescue_all(const fs::path& audio_dir, const std::vector<Orphan>& orphans, Report& report) {
    for (Orphan orphan : orphans) {
        // A WAV orphan takes its FLAC copy along only when that is a regular file.
        if (orphan.wav) {
            auto flac = with_extension(*orphan.wav, ".flac");
            if (is_plain_file(flac)) orphan.flac = flac;
        }
        auto moved = rescue(audio_dir / "recovery", orphan);
        if (!moved) {
            logging::write("ERROR", fmt::format("retention: yetim ses taşınamadı, dosya(lar) korundu: {}",
                                                moved.error().message()));
            continue;
        }
        report.rescued += *moved;
        if (orphan.wav) report.rescued_paths.push_back(*orphan.wav);
        if (orphan.flac) report.rescued_paths.push_back(*orphan.flac);
    }
}

void delete_planned(const db::Db& db, const std::vector<File>& planned, const Referenced& referenced, Report& report) {
    for (const File& file : planned) {
        // Taken for each file alone, so that a dictation's save waits for one deletion at most.
        std::scoped_lock audio_io(AUDIO_IO);
        // Rows of a data folder that has moved hold the file's old path.
        auto moved = referenced.moved.find(path_text(file.path));
        auto removed =
            db.remove_audio(file.path, moved == referenced.moved.end() ? std::vector<std::string>{} : moved->second);
        if (!removed) {
            logging::write("ERROR", fmt::format("retention: ses silinemedi: {}", removed.error().message()));
            continue;
        }
        report.deleted += 1;
        report.freed_bytes += file.size;
        report.deleted_paths.push_back(file.path);
    }
}

}  // namespace

void discard_unsaved(const db::Db& db, const std::filesystem::path& audio_dir, std::string_view id) {
    std::scoped_lock audio_io(AUDIO_IO);
    const fs::path wav = recording_path(audio_dir, id);
    const fs::path flac = with_extension(wav, ".flac");
    // Most failures end before anything is written: no question to the store then.
    if (!is_plain_file(wav) && !is_plain_file(flac)) return;
    auto pointed = db.entry_audio_path(std::string(id));
    if (!pointed || *pointed) return;
    for (const fs::path& path : {wav, flac}) {
        if (is_plain_file(path) && ::unlink(path.c_str()) != 0) {
            logging::write("WARN", fmt::format("retention: geçmişe girmeyen kayıt silinemedi: {}: {}", path_text(path),
                                               util::errno_text(errno)));
        }
    }
}

std::vector<File> plan(std::vector<File> candidates, std::uint64_t keep_days, std::uint64_t max_mb) {
    std::ranges::sort(candidates, [](const File& a, const File& b) {
        if (a.age != b.age) return a.age > b.age;
        return a.path < b.path;
    });
    std::uint64_t total = 0;
    for (const File& file : candidates) {
        total = file.size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + file.size;
    }
    std::vector<bool> marked(candidates.size(), false);
    std::vector<File> order;
    if (auto period = checked_product(keep_days, SECONDS_PER_DAY)) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!exceeds(candidates[i].age, *period)) continue;
            marked[i] = true;
            total -= std::min(total, candidates[i].size);
            order.push_back(candidates[i]);
        }
    }
    if (auto quota = checked_product(max_mb, BYTES_PER_MIB)) {
        for (std::size_t i = 0; i < candidates.size() && total > *quota; ++i) {
            if (marked[i]) continue;
            marked[i] = true;
            total -= std::min(total, candidates[i].size);
            order.push_back(candidates[i]);
        }
    }
    return order;
}

util::Result<Report> run(const db::Db& db, const std::filesystem::path& audio_dir, std::uint64_t keep_days,
                         std::uint64_t max_mb) {
    timespec start = now_realtime();
    Report report;
    Referenced referenced;
    Scan scan;
    {
        // What the history points at must not change while the orphans are told and moved.
        std::scoped_lock audio_io(AUDIO_IO);
        referenced = resolve_referenced(audio_dir, TRY(db.referenced_audio_paths()));
        struct stat folder {};
        if (::stat(audio_dir.c_str(), &folder) != 0) return report;
        finish_leftovers(audio_dir, TRY(list_folder(audio_dir)), referenced.texts, report);
        if (!report.restored_paths.empty() || !report.removed_leftovers.empty()) {
            logging::write("INFO",
                           fmt::format("retention: yarım kalan işler tamamlandı: {} kayıt geri konuldu, {} artık "
                                       "dosya silindi",
                                       report.restored_paths.size(), report.removed_leftovers.size()));
        }
        scan = TRY(scan_audio_folder(audio_dir, referenced, start));
        rescue_all(audio_dir, scan.orphan_flacs, report);
        rescue_all(audio_dir, scan.orphan_wavs, report);
    }
    // A recording the history pointed at stays pointed at until its own deletion, which
    // updates its row and moves the file together; no save writes an older recording.
    delete_planned(db, plan(std::move(scan.candidates), keep_days, max_mb), referenced, report);
    logging::write("INFO", fmt::format("retention: {} wav ({} MB) silindi, {} yetim dosya recovery/ altına kurtarıldı",
                                       report.deleted, report.freed_bytes / BYTES_PER_MIB, report.rescued));
    return report;
}

void prune_captures(const std::filesystem::path& screens_dir) {
    timespec cutoff = now_realtime();
    cutoff.tv_sec -= CAPTURE_AGE.count();
    std::error_code error;
    fs::directory_iterator entries(screens_dir, error);
    if (error) return;
    while (entries != fs::directory_iterator()) {
        struct stat info {};
        // unlink never removes a folder, so subfolders stay whatever their age.
        if (::lstat(entries->path().c_str(), &info) == 0 && before(info.st_mtim, cutoff)) {
            ::unlink(entries->path().c_str());
        }
        entries.increment(error);
        if (error) return;
    }
}

void sweep(const db::Db& db, const std::filesystem::path& audio_dir, const std::filesystem::path& screens_dir,
           std::uint64_t keep_days, std::uint64_t max_mb) {
    auto swept = run(db, audio_dir, keep_days, max_mb);
    if (!swept) logging::write("ERROR", fmt::format("retention: {}", swept.error().message()));
    prune_captures(screens_dir);
}

}  // namespace storage::retention
