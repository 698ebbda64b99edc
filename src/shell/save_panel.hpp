#pragma once
// The native save panel: a GTK file chooser in save mode with a title, a proposed file name and
// one filter of a single extension, run from a main-loop source of its own so that the shell's
// other main-loop work goes on while the modal panel is open.
//
// Tests answer it without a dialog (a modal panel cannot be driven headless reliably): when
// ORLO_TEST_SAVE_PANEL is set, "cancel" answers as a cancelled panel and "path:P" as the path P;
// the request is then written to standard error as one line
// `orlo-test-save-panel {"title":…,"name":…,"filter":…,"extension":…}`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace shell {

struct SavePanelOptions {
    std::string title;
    std::string file_name;
    std::string filter_label;
    std::string extension;
};

// The chosen path, or nothing when the user cancelled; an error when the panel cannot open or
// its answer is no local file path.
using SavePanelAnswer = util::Result<std::optional<std::filesystem::path>>;

// Opens the panel on the main loop; callable from any thread. `done` is called once with the
// answer on the main thread (at once on the calling thread under the test hook or without a
// display), or dropped uncalled when the main loop ends before the panel ran.
void request_save_panel(const SavePanelOptions& options, std::function<void(SavePanelAnswer)> done);

}  // namespace shell
