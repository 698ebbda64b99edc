// `orlo-voice`: the command-line modes, and the start of the desktop application, whose program
// (linked with GTK and WebKit) replaces this one.

#include "logging/log.hpp"
#include "main/entry.hpp"

int main(int argc, char** argv) {
    logging::ensure_standard_descriptors();
    // Every argument must be text: one that is not valid UTF-8 stops the program before any
    // mode is chosen.
    auto args = main_entry::text_arguments(argc, argv);
    if (!args) return 101;
    if (auto status = main_entry::run_command_line(*args)) return *status;
    return main_entry::exec_application(argv);
}
