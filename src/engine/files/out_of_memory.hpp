#pragma once
// An allocation that fails inside a step fails that step with a sentence, like any other fault.

#include <filesystem>
#include <new>
#include <string>

#include "domain/result.hpp"

namespace orbel {

// The sentence of a step that ran out of memory while working on `file`.
std::string not_enough_memory(const std::filesystem::path& file);

// Runs one file's step (returning a Result or a Status). An allocation that fails inside it, on
// a source far larger than memory, fails the step with a sentence naming the file; the step's
// reserved outputs have been taken back on the way out.
template <class Step>
auto within_memory(const std::filesystem::path& file, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory(file));
    }
}

}  // namespace orbel
