// Placeholders until archives land; removed then.
#include "engine/archive.hpp"

namespace orbel {

Status create_archive(const std::vector<std::filesystem::path>&, const std::filesystem::path&,
                      std::string_view) {
    return fail("Archives are not available yet.");
}
}  // namespace orbel
