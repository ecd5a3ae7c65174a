// The GIF frame walker behind the still-image test of the tool list: any bytes named .gif end the
// walk without a crash or a hang.
#include "engine/tools/list.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = fuzz::scratch().write("in.gif", fuzz::as_text(data, size));
    static_cast<void>(is_static_image(input));
    return 0;
}
