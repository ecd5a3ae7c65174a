/*
 * Builds ItemResult values for the possible outcomes of an item and turns them into JSON. The _str
 * variants copy their text and pass it to the overloads that take it over by move.
 */
#include "domain/item_result.hpp"

#include <nlohmann/json.hpp>

#include "domain/path_text.hpp"

namespace orbel {
namespace {

std::vector<std::string> paths_as_text(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& path : paths)
        out.push_back(path_to_text(path));
    return out;
}

}  // namespace

ItemResult item_result_with_outputs(std::string&& status,
                                    const std::vector<std::filesystem::path>& outputs) {
    // The fields are filled by position: status, outputs, error, text_result, text_result_title.
    // The last three have the same type, so swapping them in the struct would still compile but
    // mix up their contents.
    return ItemResult{std::move(status), paths_as_text(outputs), {}, {}, {}};
}

ItemResult item_result_with_outputs_str(std::string_view status,
                                        const std::vector<std::filesystem::path>& outputs) {
    return item_result_with_outputs(std::string(status), outputs);
}

ItemResult item_result_failed(std::string&& message) {
    return ItemResult{"Failed", {}, std::move(message), {}, {}};
}

ItemResult item_result_failed_str(std::string_view message) {
    return item_result_failed(std::string(message));
}

ItemResult item_result_text(std::string_view title, std::string&& text) {
    return ItemResult{"Done", {}, {}, std::move(text), std::string(title)};
}

ItemResult action_result(const Status& outcome, std::string_view success) {
    if (!outcome)
        return item_result_failed_str(outcome.error());
    return ItemResult{std::string(success), {}, {}, {}, {}};
}

std::string item_result_to_json(const ItemResult& result) {
    // An absent value is written as null, so every key is present in the output.
    const auto optional = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // The ordered variant keeps the keys in the order they are added below.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = result.status;
    out["outputs"] = result.outputs;
    out["error"] = optional(result.error);
    out["text_result"] = optional(result.text_result);
    out["text_result_title"] = optional(result.text_result_title);
    // An indent of -1 puts everything on one line. With replace, invalid UTF-8 in a message
    // becomes U+FFFD; the default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orbel
