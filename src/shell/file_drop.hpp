#pragma once
// Files dropped on the main window. WebKitGTK gives a page no file paths and would navigate to
// a dropped file; the shell takes the drop on the web view itself instead and tells the page
// through its drag events: "drag-enter" {paths, position}, "drag-over" {position},
// "drag-drop" {paths, position} and "drag-leave" (null).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

typedef struct _GtkWidget GtkWidget;

namespace shell {

// The local paths of a "text/uri-list" text: one URI a line, comment lines ("#") and blank
// lines skipped, only "file:" URIs of absolute paths on this machine kept, percent-escapes
// decoded.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Sends one drag event to the window's page.
using DropEmitter = std::function<void(std::string_view event, util::Json payload)>;

// Takes every file drag and drop on `view` (normally the main window's web view) before its own
// handlers see it, so the page never navigates to the file, and reports it through `emit`.
// Runs on the main thread; the handlers live as long as the widget.
void take_file_drops(GtkWidget* view, DropEmitter emit);

}  // namespace shell
