#include "core/hostile/hostile_case.hpp"

namespace orbel::test {

std::vector<HostileCase> document_hostile_cases() {
    return {};
}

}  // namespace orbel::test
