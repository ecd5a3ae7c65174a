#pragma once
// Running the FFmpeg that was found. It reads and writes only files it inherits, and it dies
// with the process that started it: a program killed in the middle of a conversion leaves no
// FFmpeg working on.

#include <span>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

struct InheritedFile {
    int descriptor;  // ours, still open after the run
    int number;      // the number FFmpeg has it under
};

// Runs FFmpeg with `args` to its end; its standard error becomes the failure's sentence.
Status run_ffmpeg(const std::vector<std::string>& args, std::span<const InheritedFile> files = {});

}  // namespace orbel
