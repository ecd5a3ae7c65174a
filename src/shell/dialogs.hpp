#pragma once
// The dialog facility: choosing files or a folder, and a message box.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orbel::shell {

struct DialogOptions {
    std::string title;       // empty: the toolkit's own title
    bool multiple = false;   // several entries may be chosen
    bool directory = false;  // folders instead of files
};

// The chosen entries, or nothing when the dialog was cancelled.
using DialogPaths = std::optional<std::vector<std::filesystem::path>>;

using DialogDone = std::function<void(DialogPaths)>;

}  // namespace orbel::shell
