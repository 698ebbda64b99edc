// `orlo-voice-app`: the desktop application, started by `orlo-voice` when no command-line mode
// is chosen.

#include "logging/log.hpp"
#include "main/app.hpp"
#include "main/entry.hpp"

int main(int argc, char** argv) {
    logging::ensure_standard_descriptors();
    auto args = main_entry::text_arguments(argc, argv);
    if (!args) return 101;
    main_app::start_application(*args);
}
