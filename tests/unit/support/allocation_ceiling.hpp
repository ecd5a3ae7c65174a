#pragma once
// A machine out of memory, on demand: while a ceiling is set, every allocation through operator
// new of that many bytes or more throws std::bad_alloc, wherever it is made (our code or a C++
// library's). Meant for a test's child process (run_limited), where nothing else shares it. Under
// AddressSanitizer it does nothing (see the source).

#include <cstddef>

namespace orbel::test {

// 0 lifts the ceiling.
void set_allocation_ceiling(std::size_t bytes);

}  // namespace orbel::test
