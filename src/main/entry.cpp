#include "main/entry.hpp"

#include "logging/log.hpp"

namespace main_entry {

int run(const std::vector<std::string>& args) {
    (void)args;
    logging::write("ERROR", "[orlosayl] Uygulama kabuğu bu derlemede yok");
    return 1;
}

}  // namespace main_entry
