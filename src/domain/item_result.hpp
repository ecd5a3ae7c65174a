#pragma once
// The outcome of running one item, and the settings a run hands to the engines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

struct ItemResult {
    std::string status;
    std::vector<std::string> outputs;
    std::optional<std::string> error;
    std::optional<std::string> text_result;
    std::optional<std::string> text_result_title;

    bool failed() const { return error.has_value(); }
    bool operator==(const ItemResult&) const = default;
};

struct ConvertOptions {
    // Absent: each output goes beside its source.
    std::optional<std::filesystem::path> output_directory;
    double quality = 0.85;
    bool preserve_metadata = true;
};

ItemResult item_result_with_outputs(std::string&& status,
                                    const std::vector<std::filesystem::path>& outputs);
ItemResult item_result_with_outputs_str(std::string_view status,
                                        const std::vector<std::filesystem::path>& outputs);
ItemResult item_result_failed(std::string&& message);
ItemResult item_result_failed_str(std::string_view message);
ItemResult item_result_text(std::string_view title, std::string&& text);
ItemResult action_result(const Status& outcome, std::string_view success);

// One compact object, the five keys always present, absent values as null.
std::string item_result_to_json(const ItemResult& result);

}  // namespace orbel
