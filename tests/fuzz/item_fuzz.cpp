// The item reader behind perform_item: any JSON value gives an item or a refusal, and an item
// that was read survives being written and read again.
#include <nlohmann/json.hpp>

#include "domain/items.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
    if (value.is_discarded())
        return 0;
    const auto item = wheel_item_from_json(value);
    if (!item)
        return 0;
    const auto again = wheel_item_from_json(nlohmann::json::parse(to_json(*item).dump()));
    fuzz::expect(again && *again == *item, "a written item reads back the same");
    return 0;
}
