#pragma once
// Handing files to the desktop: the clipboard, the file manager and a terminal. Safe to call from
// any thread; the desktop calls themselves happen on the main thread.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace orbel {

Status copy_files_to_clipboard(const std::vector<std::filesystem::path>& paths);
Status copy_paths_as_text(const std::vector<std::filesystem::path>& paths);
Status reveal_in_file_manager(const std::vector<std::filesystem::path>& paths);
// Gives the name of the terminal that was started, as the user knows it ("xterm").
Result<std::string> open_terminal_at(const std::filesystem::path& folder);

}  // namespace orbel
