#pragma once
// Showing a file in the desktop's file manager.

#include <string>

#include "util/error.hpp"

namespace platform {

// Asks the file manager that owns `bus_name` on the session bus to show the file selected
// (org.freedesktop.FileManager1.ShowItems with the file's URI). When no such service answers,
// starts `opener` (found on the search path) on the file's folder. Neither waits for the
// window. Fails with the system's text when the opener cannot be started either.
util::Result<void> show_in_file_manager(const std::string& absolute_path, const std::string& bus_name,
                                        const std::string& opener);

}  // namespace platform
