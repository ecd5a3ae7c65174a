/*
 * Records the events of a drag in the caller's DropState: an enter starts afresh, a leave either
 * ends the drag or keeps it awaiting its files, and a drop stores those files and sets dropped.
 */
#include "domain/drop_state.hpp"

namespace orbel {

DropEffect drop_target_enter(DropState& state, std::vector<std::filesystem::path> paths,
                             std::pair<double, double> point) {
    state.paths = std::move(paths);
    state.dropped = false;
    state.drop_awaited = true;
    state.cursor = point;
    // A release point kept from an earlier drag would otherwise be taken for this one's.
    state.drop_point.reset();
    state.left = false;
    return DropEffect::copy;
}

DropEffect drop_target_over(DropState& state, std::pair<double, double> point) {
    state.cursor = point;
    // Judged by the paths stored before, since a move brings none.
    return state.paths.empty() ? DropEffect::none : DropEffect::copy;
}

void drop_target_leave(DropState& state, bool dropping) {
    state.cursor.reset();
    state.drop_awaited = dropping;
    // The leave that precedes a drop does not take the drag off the wheel.
    state.left = !dropping;
}

void drop_target_drop_started(DropState& state, std::pair<double, double> point) {
    state.drop_awaited = true;
    state.drop_point = point;
}

DropEffect drop_target_drop(DropState& state, std::vector<std::filesystem::path> paths) {
    state.paths = std::move(paths);
    state.dropped = true;
    state.drop_awaited = false;
    return DropEffect::copy;
}

}  // namespace orbel
