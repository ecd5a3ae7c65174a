#pragma once
// One row of the table of hostile inputs: files made to crash, hang or swell the engines.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "domain/item_result.hpp"
#include "support/limited_child.hpp"

namespace orbel::test {

struct HostileCase {
    std::string name;  // letters, digits and underscores: it names the test
    // Writes the sources into `dir` and returns the ones to run on. Runs in the row's child, before
    // the step, so the test process itself never loads a codec.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& dir)> make;
    // The step under test. The child, sources made and step run, stays under `limits`.
    std::function<ItemResult(const std::vector<std::filesystem::path>& sources)> run;
    // Empty: the run must succeed. Otherwise its error sentence must contain this.
    std::string error_contains;
    ChildLimits limits{};
};

// Test names and failure messages show the row's name.
inline void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << hostile.name;
}

// Each area keeps its rows in a file of its own.
std::vector<HostileCase> image_hostile_cases();
std::vector<HostileCase> document_hostile_cases();
std::vector<HostileCase> system_hostile_cases();
std::vector<HostileCase> media_hostile_cases();

}  // namespace orbel::test
