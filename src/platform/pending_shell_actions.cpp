// Placeholders until the desktop actions land; removed then.
#include "platform/shell_actions.hpp"

namespace orbel {

// This and the actions below ignore their arguments and return a failure at once, so a caller gets
// a message and nothing on the desktop changes.
Status copy_files_to_clipboard(const std::vector<std::filesystem::path>&) {
    return fail("Not available yet.");
}
Status copy_paths_as_text(const std::vector<std::filesystem::path>&) {
    return fail("Not available yet.");
}
Status reveal_in_explorer(const std::vector<std::filesystem::path>&) {
    return fail("Not available yet.");
}
Status open_terminal_at(const std::filesystem::path&) { return fail("Not available yet."); }

}  // namespace orbel
