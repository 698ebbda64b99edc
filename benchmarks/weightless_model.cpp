// Writes the weightless whisper.cpp model that the engine's tests load, for the benchmarks that
// compare whole transcriptions: the header of a real model size, the mel filters and a
// vocabulary, no tensors. whisper.cpp allocates the tensors of that size, so encoding costs what
// a real model of that size costs; decoding ends after its first steps.
//
//   orlo-weightless-model FILE [tiny|base|small]     (base by default)

#include <cstdio>
#include <exception>
#include <string_view>

#include "support/test_model.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: orlo-weightless-model FILE [tiny|base|small]\n", stderr);
        return 2;
    }
    const std::string_view name = argc == 3 ? argv[2] : "base";
    test_support::ModelSize size = test_support::ModelSize::Base;
    if (name == "tiny") {
        size = test_support::ModelSize::Tiny;
    } else if (name == "small") {
        size = test_support::ModelSize::Small;
    } else if (name != "base") {
        std::fprintf(stderr, "unknown model size: %s\n", argv[2]);
        return 2;
    }
    try {
        test_support::write_weightless_model(argv[1], size);
    } catch (const std::exception& failed) {
        std::fprintf(stderr, "%s\n", failed.what());
        return 1;
    }
    return 0;
}
