#pragma once
// The text writers write into an output reserved as a conversion reserves it; these run one on a
// fresh reservation and give back what it wrote.

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/files/output_names.hpp"
#include "support/test_support.hpp"

namespace orbel::test {

struct WrittenOutput {
    Status status;
    std::string bytes;
};

// Reserves `name` ("stem.extension") in `dir`, runs `write` on it and reads what it holds before
// the reservation, never kept, is taken back.
template <class Write>
WrittenOutput write_reserved(const std::filesystem::path& dir, std::string_view name,
                             Write&& write) {
    const std::filesystem::path file(name);
    auto reserved =
        create_unique_output(dir, file.stem().string(), "", file.extension().string().substr(1));
    if (!reserved)
        return {reserved.failure(), ""};
    const ReservedOutput output = std::move(*reserved);
    Status status = write(output);
    return {std::move(status), read_file(output.path())};
}

// An output named `name` in `dir` whose file is the full device: every write fails as on a full
// disk.
inline ReservedOutput full_disk_output(const std::filesystem::path& dir, std::string_view name) {
    // No folder descriptor: nothing is ever taken back from the folder for it.
    return ReservedOutput({dir, std::filesystem::path(name)}, FileDescriptor(),
                          FileDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
}

}  // namespace orbel::test
