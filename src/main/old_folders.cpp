/*
 * Runs the folder moves of util::paths and turns their reports into log lines. Failure is handled
 * differently for the two folders: for the log folder it ends as a warning here, while for the
 * data folder it goes back to the caller as an error fit to show to the user. Both successful
 * paths end in the same helper, which writes only when a folder was moved or left unused.
 */
#include "main/old_folders.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/paths.hpp"

namespace main_entry {

namespace {

using util::folder_move::Outcome;
using util::folder_move::Report;

// What became of one folder, in the log: `what` names it ("veri", "günlük").
void log_report(std::string_view what, const Report& report, const std::optional<std::filesystem::path>& from,
                const std::optional<std::filesystem::path>& to) {
    // The lines below dereference both paths, so a report without them is dropped. Outcomes other
    // than Moved and Kept also leave no line.
    if (!from || !to) return;
    if (report.outcome == Outcome::Moved) {
        logging::write("INFO", fmt::format("[orlosayl] eski {} klasörü taşındı: {} → {} ({} dosya{})", what,
                                           from->string(), to->string(), report.files,
                                           report.copied ? ", başka bir dosya sistemine kopyalanarak" : ""));
    } else if (report.outcome == Outcome::Kept) {
        logging::write("WARN", fmt::format("[orlosayl] eski {} klasörü kullanılmıyor, olduğu gibi bırakıldı: {} "
                                           "(kullanılan: {})",
                                           what, from->string(), to->string()));
    }
}

}  // namespace

void move_old_log_folder() {
    auto moved = util::paths::move_old_log_dir();
    if (!moved) {
        logging::write("WARN", fmt::format("[orlosayl] eski günlük klasörü taşınamadı: {}", moved.error().chain()));
        return;
    }
    log_report("günlük", *moved, util::paths::old_log_dir(), util::paths::log_dir());
}

util::Result<> move_old_data_folder() {
    auto moved = util::paths::move_old_data_dir();
    // Looked up before the result is checked, because the error text and the log line both name
    // the folders. A path that cannot be determined appears as empty text in the error.
    auto from = util::paths::old_data_dir();
    auto to = util::paths::data_dir();
    if (!moved) {
        return util::fail(
            "Eski veri klasörü {} yeni yerine ({}) taşınamadı: {}. Eski klasörde hiçbir şey silinmedi; "
            "yeni yerin bulunduğu klasöre yazılabildiğinden ve diskte yer olduğundan emin olup yeniden "
            "deneyin.",
            from.value_or("").string(), to.value_or("").string(), moved.error().chain());
    }
    log_report("veri", *moved, from, to);
    return {};
}

util::Result<> move_old_folders() {
    // Gives back no result, so only the data folder decides whether this fails.
    move_old_log_folder();
    return move_old_data_folder();
}

}  // namespace main_entry
