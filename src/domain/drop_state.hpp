#pragma once
// What the wheel window's drop target last saw of a drag passing over it, and what a drag does
// to it. The per-sample handler reads and resets it at every sample.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace orbel {

struct DropState {
    std::optional<std::pair<double, double>> cursor;  // screen position; none after a leave
    std::vector<std::filesystem::path> paths;         // of the last enter or drop
    bool dropped = false;                             // a drop since the last sample
    // Where the drag was released (screen position): the segment under it is the one that runs,
    // whatever the last sample saw on the way there.
    std::optional<std::pair<double, double>> drop_point;
    // The drag went away without a drop since the last sample: nothing is under it any more.
    bool left = false;
    // A drag is over the window, or its released files are on their way: a button release seen
    // now may still bring a drop.
    bool drop_awaited = false;
    // When the handler saw the button come up while a drop was awaited (sample time, seconds).
    std::optional<double> release_held_since;

    bool operator==(const DropState&) const = default;
};

// What the target answers the drag source.
enum class DropEffect { none, copy };

// A drag arrives with `paths` (empty when it carries no file list).
DropEffect drop_target_enter(DropState& state, std::vector<std::filesystem::path> paths,
                             std::pair<double, double> point);

// The drag moves; it is welcome only with files.
DropEffect drop_target_over(DropState& state, std::pair<double, double> point);

// The drag goes away; its paths and an unread drop stay. `dropping`: it goes away because it was
// released over the window, and its drop follows.
void drop_target_leave(DropState& state, bool dropping = false);

// The drag is released over the window at `point`; its file list is still to come.
void drop_target_drop_started(DropState& state, std::pair<double, double> point);

// The released drag's file list has come; it keeps the point of the release.
DropEffect drop_target_drop(DropState& state, std::vector<std::filesystem::path> paths);

}  // namespace orbel
