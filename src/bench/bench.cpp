#include "bench/bench.hpp"

namespace bench {

// The benchmarks themselves are not part of this build yet; their usage errors already hold.
util::Result<void> run(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[1] == "--compare" && args.size() != 4) {
        return util::fail("Kullanım: --compare a.json b.json");
    }
    return util::fail("{}: bu derlemede yok", args.size() >= 2 ? args[1] : std::string("bench"));
}

}  // namespace bench
