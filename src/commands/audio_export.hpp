#pragma once
// Audio export of one dictation: which choices it offers (whether the lossless copy at the
// microphone's own rate exists, at which rate, whether an MP3 encoder is installed, which format
// to preselect), and the export itself: a save panel for the destination, then a copy or a
// conversion through hidden temporary files that are moved onto the destination at the end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace storage::db {
class Db;
}

namespace commands {

struct ExportInfo {
    bool native = false;                       // the lossless copy exists as a regular file
    std::optional<std::uint32_t> native_rate;  // its sample rate from the FLAC header
    bool mp3 = false;                          // lame or ffmpeg was found
    std::string format;                        // the format to preselect
};

// {"native":…, "native_rate":…, "mp3":…, "format":…} in that order.
util::Json to_json(const ExportInfo& info);

// Fails with "Kayıt bulunamadı: {id}" when no entry has the id.
util::Result<ExportInfo> audio_export_info(const storage::db::Db& db, const std::string& entry_id);

// What the save panel shows: its title, the proposed file name and its one filter.
struct SavePanelRequest {
    std::string title;
    std::string file_name;
    std::string filter_label;
    std::string extension;
};

// Asks the user for a destination: the chosen path, or nothing when the panel was cancelled;
// an error when no answer arrived or the answer is no plain file path.
using SavePanel = std::function<util::Result<std::optional<std::filesystem::path>>(const SavePanelRequest&)>;

struct ExportRequest {
    std::string entry_id;
    std::optional<std::string> format;
    std::optional<std::string> quality;
    std::optional<std::string> file_stem;
};

// The written file's path, or nothing when the user cancelled the panel.
util::Result<std::optional<std::filesystem::path>> export_audio(const storage::db::Db& db, const ExportRequest& request,
                                                                const SavePanel& save_panel);

// The page's proposed file name made safe: letters, digits, "-" and "_" stay, white space and
// "." become "-", everything else is dropped; outer "-" removed, at most 40 characters kept;
// "OrloSayl-dikte" when nothing is left.
std::string clean_file_stem(std::optional<std::string_view> stem);

}  // namespace commands
