#include "domain/drop_state.hpp"

#include <gtest/gtest.h>

namespace orbel {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(DropTarget, EnterWithFilesRecordsThemAndMovingAnswersCopy) {
    DropState state;
    state.dropped = true;
    EXPECT_EQ(drop_target_enter(state, {"/a", "/b", "/c"}, {10, 20}), DropEffect::copy);
    EXPECT_EQ(state.cursor, (std::pair{10.0, 20.0}));
    EXPECT_EQ(state.paths, (Paths{"/a", "/b", "/c"}));
    EXPECT_FALSE(state.dropped);
    EXPECT_TRUE(state.drop_awaited);
    EXPECT_EQ(drop_target_over(state, {11, 21}), DropEffect::copy);
    EXPECT_EQ(state.cursor, (std::pair{11.0, 21.0}));
}

TEST(DropTarget, DragWithoutFilesIsEnteredButNotWelcomeWhileMoving) {
    DropState state;
    state.paths = {"/old"};
    EXPECT_EQ(drop_target_enter(state, {}, {1, 2}), DropEffect::copy);
    EXPECT_TRUE(state.paths.empty());
    EXPECT_EQ(drop_target_over(state, {3, 4}), DropEffect::none);
    // Released anyway: the drop is reported with its empty list.
    EXPECT_EQ(drop_target_drop(state, {}), DropEffect::copy);
    EXPECT_TRUE(state.dropped);
}

TEST(DropTarget, LeaveClearsOnlyTheCursorAndDropsMerge) {
    DropState state;
    drop_target_enter(state, {"/a"}, {1, 2});
    drop_target_leave(state);
    EXPECT_EQ(state.cursor, std::nullopt);
    EXPECT_EQ(state.paths, (Paths{"/a"}));
    EXPECT_FALSE(state.dropped);
    EXPECT_FALSE(state.drop_awaited);  // gone for good: no drop can follow
    EXPECT_TRUE(state.left);           // nothing is under the drag any more

    // Back in before a sample saw it go: it never left.
    drop_target_enter(state, {"/a"}, {3, 4});
    EXPECT_FALSE(state.left);

    drop_target_drop_started(state, {5, 6});
    drop_target_drop(state, {"/b"});
    drop_target_drop_started(state, {7, 8});
    drop_target_drop(state, {"/c", "/d"});
    EXPECT_EQ(state.paths, (Paths{"/c", "/d"}));
    EXPECT_TRUE(state.dropped);
    EXPECT_EQ(state.drop_point, (std::pair{7.0, 8.0}));
}

TEST(DropTarget, AReleaseAwaitsItsFilesUntilTheyComeAndKeepsItsPoint) {
    DropState state;
    drop_target_enter(state, {"/a"}, {1, 2});
    drop_target_leave(state, /*dropping=*/true);  // the leave that precedes a drop
    EXPECT_TRUE(state.drop_awaited);
    EXPECT_FALSE(state.left);
    drop_target_drop_started(state, {30, 40});
    EXPECT_TRUE(state.drop_awaited);
    EXPECT_FALSE(state.dropped);
    drop_target_drop(state, {"/b"});
    EXPECT_FALSE(state.drop_awaited);
    EXPECT_TRUE(state.dropped);
    EXPECT_EQ(state.drop_point, (std::pair{30.0, 40.0}));

    // The next drag starts without the last one's release point.
    drop_target_enter(state, {"/a"}, {1, 2});
    EXPECT_EQ(state.drop_point, std::nullopt);
}

}  // namespace
}  // namespace orbel
