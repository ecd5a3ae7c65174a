/*
 * Looks up front-end files in the GResource bundle linked into the program and picks a media type
 * from a name's ending. The lookup registers the bundle itself, so callers need no set-up call,
 * and it hands back its own copy of the bytes.
 */
#include "shell/assets.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <utility>

// Generated from frontend/ by the build.
extern "C" void orbel_frontend_register_resource(void);

namespace orbel::shell {

namespace {

constexpr std::string_view resource_root = "/orbel/frontend/";

void register_bundle() {
    // A local static is initialised once even when threads arrive together, so later lookups skip
    // the registration.
    static const bool registered = [] {
        orbel_frontend_register_resource();
        return true;
    }();
    (void)registered;
}

}  // namespace

std::optional<std::string> find_asset(std::string_view name) {
    register_bundle();
    // Any ".." refuses the name, even inside a plain file name such as "a..b.js".
    if (name.empty() || name.find("..") != std::string_view::npos)
        return std::nullopt;
    std::string path = std::string(resource_root) + std::string(name);
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr),
        &g_bytes_unref);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // Built from the size, not up to a terminator, so images and fonts keep their zero bytes.
    return std::string(data, size);
}

std::string_view asset_media_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".ico", "image/x-icon"},
    }};
    // The comparison is case-sensitive: "main.html" gives text/html, while "MAIN.HTML" falls
    // through to the default.
    for (const auto& [ending, type] : types)
        if (name.ends_with(ending))
            return type;
    return "application/octet-stream";
}

}  // namespace orbel::shell
