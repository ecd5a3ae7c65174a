#pragma once
// The front end built into the program (frontend/, compiled in as a GResource bundle).

#include <optional>
#include <string>
#include <string_view>

namespace orbel::shell {

// The bytes of an embedded file of the front end ("main.html", "bridge.js"), or nothing.
std::optional<std::string> find_asset(std::string_view name);

// The media type a page is served with, chosen by the name's extension.
std::string_view asset_media_type(std::string_view name);

}  // namespace orbel::shell
