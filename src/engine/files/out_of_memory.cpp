#include "engine/files/out_of_memory.hpp"

#include "domain/path_text.hpp"

namespace orbel {

std::string not_enough_memory(const std::filesystem::path& file) {
    return "Could not finish " + path_to_text(file) + ": there is not enough memory.";
}

}  // namespace orbel
