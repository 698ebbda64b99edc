#include <cstdio>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "main/entry.hpp"
#include "util/unicode.hpp"

int main(int argc, char** argv) {
    logging::ensure_standard_descriptors();
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Every argument must be text: one that is not valid UTF-8 stops the program
        // before any mode is chosen.
        if (!util::unicode::valid_utf8(arg)) {
            std::fprintf(stderr, "argüman geçerli UTF-8 değil: %d. argüman\n", i);
            return 101;
        }
        args.push_back(std::move(arg));
    }
    return main_entry::run(args);
}
