/*
 * Builds the sentence for a step that ran out of memory, and holds the process-wide observer that
 * announce_file_step calls, if one is set, with the step's file.
 */
#include "engine/files/out_of_memory.hpp"

#include "domain/path_text.hpp"

namespace orbel {

namespace {

FileStepObserver file_step_observer = nullptr;

}  // namespace

std::string not_enough_memory(const std::filesystem::path& file) {
    return "Could not finish " + path_to_text(file) + ": there is not enough memory.";
}

void observe_file_steps(FileStepObserver observer) {
    file_step_observer = observer;
}

void announce_file_step(const std::filesystem::path& file) {
    if (file_step_observer)
        file_step_observer(file);
}

}  // namespace orbel
