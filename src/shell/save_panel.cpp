/*
 * Asks the user where to save a file and hands the answer to a callback. A request takes one of
 * three ways: the test hook and a missing display answer at once on the calling thread, while the
 * normal way queues a main-loop source that runs a modal GTK dialog. The queued request is a heap
 * object owned by its source.
 */
#include "shell/save_panel.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/json.hpp"

namespace shell {

namespace {

constexpr std::string_view TEST_HOOK = "ORLO_TEST_SAVE_PANEL";

util::Result<std::optional<std::filesystem::path>> test_answer(std::string_view answer,
                                                               const SavePanelOptions& options) {
    util::Json request = util::Json::object();
    request["title"] = options.title;
    request["name"] = options.file_name;
    request["filter"] = options.filter_label;
    request["extension"] = options.extension;
    std::fprintf(stderr, "orlo-test-save-panel %s\n", request.dump().c_str());
    std::fflush(stderr);
    if (answer == "cancel") return std::optional<std::filesystem::path>();
    // "path:/tmp/a.txt" answers /tmp/a.txt; a value that is neither this nor "cancel" is an error,
    // not a cancellation.
    if (answer.starts_with("path:"))
        return std::optional<std::filesystem::path>(std::filesystem::path(answer.substr(5)));
    return util::fail("kaydetme panelinin yanıtı bir dosya yolu değil");
}

SavePanelAnswer run_dialog(const SavePanelOptions& options) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_İptal",
                                    GTK_RESPONSE_CANCEL, "_Kaydet", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter_label.c_str());
    // The extension comes without its dot: "txt" gives "*.txt". The filter only limits which files
    // are listed and adds nothing to a typed name.
    gtk_file_filter_add_pattern(filter, ("*." + options.extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter's reference

    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Starts as a cancelled answer, so closing the window counts as cancelling too.
    util::Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>();
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* filename = gtk_file_chooser_get_filename(chooser);
        if (filename == nullptr) {
            answer = util::fail("kaydetme panelinin yanıtı bir dosya yolu değil");
        } else {
            answer = std::optional<std::filesystem::path>(std::filesystem::path(filename));
            g_free(filename);
        }
    }
    gtk_widget_destroy(dialog);
    return answer;
}

struct Pending {
    SavePanelOptions options;
    std::function<void(SavePanelAnswer)> done;
};

gboolean open_panel(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->done(run_dialog(pending->options));
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, whether or not it ran, so the request is freed
// exactly once.
void drop_pending(gpointer data) { delete static_cast<Pending*>(data); }

}  // namespace

void request_save_panel(const SavePanelOptions& options, std::function<void(SavePanelAnswer)> done) {
    if (const char* hook = std::getenv(std::string(TEST_HOOK).c_str())) {
        done(test_answer(hook, options));
        return;
    }
    if (gdk_display_get_default() == nullptr) {
        done(util::fail("kaydetme paneli açılamadı: ekran yok"));
        return;
    }
    // Not sent through `post_to_main`: its drain source would stay busy during the nested loop of
    // `gtk_dialog_run`, and later posts would wait until the panel closed.
    g_idle_add_full(G_PRIORITY_DEFAULT, open_panel, new Pending{options, std::move(done)}, drop_pending);
}

}  // namespace shell
