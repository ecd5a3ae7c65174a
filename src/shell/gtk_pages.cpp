// The embedded front end served on the program's own scheme: orbel://app/NAME answers the
// bytes of frontend/NAME as built into the program.
#include "shell/assets.hpp"
#include "shell/gtk_backend.hpp"

namespace orbel::shell {

namespace {

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    auto bytes = find_asset(path);
    if (!bytes) {
        // The view carries its own length, so it is printed with a precision instead of relying on
        // a terminator.
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No page %.*s.",
                                    static_cast<int>(path.size()), path.data());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gssize>(bytes->size());
    // WebKit reads the stream after this function has returned, so the stream gets its own copy
    // and frees it with g_free.
    gpointer copy = g_memdup2(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_data(copy, size, g_free);
    std::string type(asset_media_type(path));
    webkit_uri_scheme_request_finish(request, stream, size, type.c_str());
    // WebKit keeps its own reference to the stream; this drops the local one.
    g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
    // Each new window comes through here, but a scheme may be registered only once per context.
    // The flag does not look at the context: only the first one passed gets the scheme.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    webkit_web_context_register_uri_scheme(context, page_scheme, serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
}

}  // namespace orbel::shell
