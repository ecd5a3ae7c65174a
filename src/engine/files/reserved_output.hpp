#pragma once
// How a step that fails cleans up after itself: its reserved output is taken back, also when an
// allocation fails inside it, and the failure is a sentence like any other.

#include <filesystem>
#include <new>
#include <string>
#include <utility>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

// A reserved output that is taken back unless the step writing it keeps it: a step that fails,
// or that an exception leaves, leaves no empty or cut-off file looking like a result.
class ReservedOutput {
  public:
    explicit ReservedOutput(std::filesystem::path path) : path_(std::move(path)) {}
    ~ReservedOutput() {
        if (!kept_)
            remove_reserved_output(path_);
    }
    ReservedOutput(const ReservedOutput&) = delete;
    ReservedOutput& operator=(const ReservedOutput&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The output is complete: it stays.
    const std::filesystem::path& keep() {
        kept_ = true;
        return path_;
    }

  private:
    std::filesystem::path path_;
    bool kept_ = false;
};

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
