// The dialog facility over GtkFileChooserNative and GtkMessageDialog.
#include "shell/gtk_backend.hpp"

namespace orbel::shell {

namespace {

// Builds the chooser for both the blocking and the non-blocking path. The caller owns the returned
// reference and drops it after the response. When both flags are set, directory wins for title and
// action, while several folders may still be picked.
GtkFileChooserNative* make_chooser(const DialogOptions& options) {
    const char* fallback = options.directory  ? "Select Folder"
                           : options.multiple ? "Open Files"
                                              : "Open File";
    const char* title = options.title.empty() ? fallback : options.title.c_str();
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title, nullptr, action, options.directory ? "_Select" : "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    // The answer is made of file system paths, so the chooser is kept to local files.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    return chooser;
}

// A cancelled or closed dialog gives nullopt, which callers can tell apart from an accepted list
// that came out empty.
DialogPaths chosen_paths(GtkFileChooserNative* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT)
        return std::nullopt;
    std::vector<std::filesystem::path> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
    for (GSList* item = files; item; item = item->next) {
        auto* file = static_cast<GFile*>(item->data);
        // A file without a local path yields null here and is left out, so the result can be
        // shorter than the selection.
        if (char* path = g_file_get_path(file)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // The caller owns both the list and the reference on each file in it.
    g_slist_free_full(files, g_object_unref);
    return paths;
}

struct PendingChooser {
    DialogDone done;
};

// Takes back ownership of the PendingChooser that open_dialog released into the signal, so it is
// freed even if the callback throws.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    auto* chooser = GTK_FILE_CHOOSER_NATIVE(dialog);
    DialogPaths paths = chosen_paths(chooser, response);
    // The paths are read before the chooser is released, and the chooser is gone before the
    // callback runs.
    g_object_unref(chooser);
    pending->done(std::move(paths));
}

}  // namespace

void GtkBackend::open_dialog(const DialogOptions& options, DialogDone done) {
    GtkFileChooserNative* chooser = make_chooser(options);
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response),
                     new PendingChooser{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Blocks in a nested main loop until the user answers, so other events and handlers still run
// meanwhile.
DialogPaths GtkBackend::run_dialog(const DialogOptions& options) {
    GtkFileChooserNative* chooser = make_chooser(options);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    DialogPaths paths = chosen_paths(chooser, response);
    g_object_unref(chooser);
    return paths;
}

void GtkBackend::message_dialog(const std::string& title, const std::string& text) {
    // The text goes through "%s" so that a percent sign in it, as in "50% done", is not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Returns without waiting; any response, closing included, destroys the dialog, which GTK
    // itself owns as a toplevel.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace orbel::shell
