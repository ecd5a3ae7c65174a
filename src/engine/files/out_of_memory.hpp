#pragma once
// An allocation that fails inside a step fails that step with a sentence, like any other fault.

#include <filesystem>
#include <new>
#include <string>

#include "domain/result.hpp"

namespace orbel {

// The sentence of a step that ran out of memory while working on `file`.
std::string not_enough_memory(const std::filesystem::path& file);

// A process that runs steps for another (the worker) tells it which file each step works on,
// so that a run that dies on the way can be reported against that file. Set once, before any
// step runs; none by default.
using FileStepObserver = void (*)(const std::filesystem::path& file);
void observe_file_steps(FileStepObserver observer);
void announce_file_step(const std::filesystem::path& file);

// Runs one file's step (returning a Result or a Status). An allocation that fails inside it, on
// a source far larger than memory, fails the step with a sentence naming the file; the step's
// reserved outputs have been taken back on the way out.
template <class Step>
auto within_memory(const std::filesystem::path& file, Step&& step) -> decltype(step()) {
    announce_file_step(file);
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory(file));
    }
}

}  // namespace orbel
