// `orlo-voice-app`: the desktop application, started by `orlo-voice` when no command-line mode
// is chosen, and the command-line modes that `orlo-voice` hands over.

#include <cstdlib>

#include "logging/log.hpp"
#include "main/app.hpp"
#include "main/entry.hpp"

int main(int argc, char** argv) {
    // WebKit's memory-pressure watch reads the system's memory figures several times a second in
    // the application and in each web process for as long as they run, which was most of what the
    // application cost while it waited; its two small pages have no caches worth shedding. Set
    // before any thread starts (WebKit reads it once); a value the user set is kept.
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    logging::ensure_standard_descriptors();
    auto args = main_entry::text_arguments(argc, argv);
    if (!args) return 101;
    // The modes that `orlo-voice` hands over run here without starting the window.
    if (auto status = main_entry::run_any_command_line(*args)) return *status;
    main_app::start_application(*args);
}
