// The settings file reader: any bytes give settings or a refusal, never a crash, and settings
// that were read survive being written in both layouts and read again.
#include "app/config.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto config = config_from_reader(fuzz::as_text(data, size));
    if (!config)
        return 0;
    const auto pretty = config_from_reader(config_to_pretty_json(*config));
    fuzz::expect(pretty && *pretty == *config, "the file layout reads back the same settings");
    const auto compact = config_from_reader(config_to_json(*config));
    fuzz::expect(compact && *compact == *config, "the compact form reads back the same settings");
    return 0;
}
