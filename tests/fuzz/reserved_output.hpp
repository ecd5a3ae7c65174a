#pragma once
// The text writers write into an output reserved as a conversion reserves it: these give the
// fuzz targets one in the scratch folder and what a writer put into it.

#include <string>

#include "engine/files/output_names.hpp"
#include "fuzz_support.hpp"

namespace orbel::fuzz {

// Reserves `stem`.`extension` in the scratch folder, lets `write` write it (aborting when it
// fails) and gives what the file holds; the reservation is taken back afterwards.
template <class Write>
std::string written_output(const std::string& stem, const std::string& extension, Write&& write,
                           const char* what) {
    auto reserved = create_unique_output(scratch().file(""), stem, "", extension);
    expect(reserved.ok(), "an output name is reserved");
    const ReservedOutput output = std::move(*reserved);
    expect(write(output).ok(), what);
    return read_bytes(output.path());
}

}  // namespace orbel::fuzz
