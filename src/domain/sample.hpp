#pragma once
// One reading of the input state, taken about 30 times a second while the program runs, and its
// JSON form, the payload of the event "orbel://sample".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "domain/items.hpp"
#include "domain/result.hpp"

namespace orbel {

inline constexpr const char* sample_event = "orbel://sample";

struct Sample {
    bool button_down = false;         // the left mouse button
    std::uint32_t modifier_mask = 0;  // 1 Shift, 2 Ctrl, 4 Alt, or-ed
    std::uint64_t clipboard_sequence = 0;
    double timestamp = 0;  // seconds since the Unix epoch
    bool escape_down = false;
    bool files_available = false;  // `files` is not empty
    std::pair<double, double> cursor{0, 0};
    std::vector<std::filesystem::path> files;

    bool operator==(const Sample&) const = default;
};

// Seconds since the Unix epoch with their fraction; 0 for a clock that reads earlier.
double seconds_since_epoch(std::chrono::system_clock::time_point now);

// One object with the eight keys in declared order. Fails when a path is not valid UTF-8, since
// JSON cannot carry it.
Result<OrderedJson> sample_to_json(const Sample& sample);

// Reads the object form (keys in any order, unknown keys ignored, all eight required) or an array
// of the eight values in declared order.
Result<Sample> sample_from_json(const OrderedJson& value);

}  // namespace orbel
