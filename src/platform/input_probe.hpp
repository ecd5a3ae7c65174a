#pragma once
// Reading the input state for drag detection: the mouse button, the modifier keys, Escape, the
// selection sequence, the cursor and, while a file manager is in front, the dragged file list.
// The probe answers the single questions; sample_input puts them together in one Sample.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/sample.hpp"

namespace orbel::platform {

struct PointerReading {
    bool button_down = false;
    std::uint32_t modifier_mask = 0;                  // 1 Shift, 2 Ctrl, 4 Alt
    std::optional<std::pair<double, double>> cursor;  // none when it cannot be read
};

// Every question has a neutral answer for a failure: up, none, 0, no class, no files.
class InputProbe {
  public:
    virtual ~InputProbe() = default;
    virtual PointerReading pointer() = 0;
    virtual bool escape_down() = 0;
    // Counts every change of owner of the clipboard and of the drag-and-drop selection.
    virtual std::uint64_t clipboard_sequence() = 0;
    // The window class of the window in front.
    virtual std::optional<std::string> foreground_class() = 0;
    // The files of the drag in progress, in the source's order. Asked after pointer(), whose
    // reading (the cursor) a probe may use to reach a reluctant source.
    virtual std::vector<std::filesystem::path> dragged_files() = 0;
};

// Answers every question neutrally; stands in when the display cannot be reached.
class NoInputProbe final : public InputProbe {
  public:
    PointerReading pointer() override { return {}; }
    bool escape_down() override { return false; }
    std::uint64_t clipboard_sequence() override { return 0; }
    std::optional<std::string> foreground_class() override { return std::nullopt; }
    std::vector<std::filesystem::path> dragged_files() override { return {}; }
};

// One reading. The file list is asked for only while the button is down and a file manager is
// in front; otherwise it stays empty.
Sample sample_input(InputProbe& probe, std::chrono::system_clock::time_point now);

// The window classes of the file managers whose drags open the wheel.
bool is_file_manager_class(std::string_view window_class);

// The local files of a text/uri-list (lines of URIs, comments start with "#"); other URIs are
// left out.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text);

}  // namespace orbel::platform
