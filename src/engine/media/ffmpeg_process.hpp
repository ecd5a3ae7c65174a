#pragma once
// Running the FFmpeg that was found. It reads and writes only files it inherits, and it dies
// with the process that started it: a program killed in the middle of a conversion leaves no
// FFmpeg working on.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

struct InheritedFile {
    int descriptor;  // ours, still open after the run
    int number;      // the number FFmpeg has it under
};

// Takes FFmpeg's standard output piece by piece as it comes.
using OutputReader = std::function<void(std::string_view)>;

// Runs FFmpeg with `args` to its end; the end of its standard error becomes the failure's
// sentence. Its standard output goes to `output`, or is dropped.
Status run_ffmpeg(const std::vector<std::string>& args, std::span<const InheritedFile> files = {},
                  const OutputReader& output = {});

}  // namespace orbel
