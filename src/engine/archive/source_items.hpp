#pragma once
// What goes into an archive: the dropped items and everything inside dropped folders, each
// opened once and stored as it was opened. An item inside a folder is opened relative to its
// folder and never through a link, and its kind and size come from the open file, so a name
// switched meanwhile to a link cannot bring in what the link points to.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

struct SourceItem {
    std::filesystem::path path;  // names the item in sentences
    std::string relative;        // inside a walk: the path below the dropped folder, raw bytes
    // Open for reading when the item is a regular file or a folder; for anything else (a link, a
    // pipe, a device) a handle on the item itself, which reads nothing.
    FileDescriptor file;
    struct stat st {};  // of `file`
};

// "Could not read {path}: {cause}".
Failure read_failure(const std::filesystem::path& path, const std::string& cause);

// Opens a dropped item; a dropped link is followed.
Result<SourceItem> open_dropped(const std::filesystem::path& path);

// Visits everything below the dropped folder `folder` depth-first, in the order the file system
// lists it, each item before what it holds. Links are never followed, so a walk stays inside
// the dropped folder.
Status walk_folder(const SourceItem& folder,
                   const std::function<Status(const SourceItem& item)>& visit);

// The text of a link met in a walk.
Result<std::string> read_link_text(const SourceItem& link);

// Hands the first `size` bytes of a regular file to `take`, piece by piece. A file that ends
// before `size` fails the run rather than be stored short; what it gained since it was opened is
// left out.
Status read_contents(const SourceItem& file, off_t size,
                     const std::function<Status(std::string_view bytes)>& take);

}  // namespace orbel
