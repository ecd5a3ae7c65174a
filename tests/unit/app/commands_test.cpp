// The front-end commands through the shell, as a page calls them, against the real core.
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app_fixture.hpp"

namespace orbel::test {
namespace {

using json = nlohmann::ordered_json;

// Each case has one argument that is missing, of the wrong type or out of range. The checks after
// the loop cover the file, the settings, the selection and the events, so a command that acted
// before it refused would be caught.
TEST(Commands, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    AppFixture fixture;
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    };
    const Case cases[] = {
        {"set_config", R"({})", "config"},
        {"set_config", R"({"config": {"quality": "high"}})", "config"},
        {"set_config", R"({"config": {"tools_modifier": -2}})", "config"},
        {"set_files", R"({"paths": "a.png"})", "paths"},
        {"set_files", R"({"paths": ["a.png", null]})", "paths"},
        {"perform_item", R"({"promptValues": []})", "item"},
        {"perform_item", R"({"item": {"id": "float"}, "promptValues": []})", "item"},
        {"perform_item", R"({"item": {"id": "float", "title": "Float"}})", "promptValues"},
        {"prompt_spec", R"({"id": 3})", "id"},
        {"tool_items", R"({"paths": {}})", "paths"},
    };
    for (const auto& c : cases) {
        auto answer = fixture.shell.call(c.command, json::parse(c.args));
        ASSERT_FALSE(answer.ok()) << c.command << " " << c.args;
        // The message must name both the command and the offending key in quotes, for example
        // set_files and "paths", so a refusal for some other reason does not pass.
        EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
        EXPECT_NE(answer.error().find(std::string("\"") + c.key + "\""), std::string::npos)
            << answer.error();
    }
    EXPECT_FALSE(fixture.shell.call("wheel_of_fortune").ok());
    // The fixture loads the settings but does not save them, so this file would exist only if a
    // refused command had written it.
    EXPECT_FALSE(std::filesystem::exists(fixture.config_path()));
    EXPECT_EQ(fixture.core()->config, Config{});
    EXPECT_TRUE(fixture.core()->files.empty());
    EXPECT_EQ(fixture.reloads(), 0);
}

TEST(Commands, SetConfigReplacesEverySettingSavesAndTellsTheMainWindow) {
    AppFixture fixture;
    // Moved away from its default on purpose: the request below leaves this key out, so it has to
    // return to true instead of keeping false.
    fixture.core()->config.sound_enabled = false;
    auto answer = fixture.shell.call("set_config", {{"config", {{"paused", true}}}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->is_null());

    Config expected;
    expected.paused = true;  // the keys left out go back to their defaults
    EXPECT_EQ(fixture.core()->config, expected);
    EXPECT_EQ(read_file(fixture.config_path()), config_to_pretty_json(expected));
    // The count runs from the start of the fixture, so this is the only event of the whole test.
    EXPECT_EQ(fixture.reloads(), 1);
}

TEST(Commands, TogglePauseFlipsAndSavesEachTimeWithoutAnEvent) {
    AppFixture fixture;
    // The answer is the new value, not the old one. The file is read after each call because each
    // flip has to reach the disk, not just the last.
    EXPECT_EQ(*fixture.shell.call("toggle_pause"), true);
    EXPECT_NE(read_file(fixture.config_path()).find("\"paused\": true"), std::string::npos);
    EXPECT_EQ(*fixture.shell.call("toggle_pause"), false);
    EXPECT_NE(read_file(fixture.config_path()).find("\"paused\": false"), std::string::npos);
    EXPECT_EQ(fixture.reloads(), 0);
}

TEST(Commands, StateSnapshotsAndSelectionsWhileBusy) {
    AppFixture fixture;
    auto fresh = fixture.shell.call("get_state");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->dump(),
              R"({"files":[],"status":"Drop a file to get started","error":null,"busy":false,)"
              R"("mode":"convert","paused":false,"config":{"sound_enabled":true,)"
              R"("solid_style":false,"quality":0.85,"preserve_metadata":true,)"
              R"("output_directory":"","reveal_after_conversion":false,"convert_modifier":1,)"
              R"("tools_modifier":2,"actions_modifier":4,"paused":false}})");

    auto chosen = fixture.shell.call("set_files", {{"paths", {"/photos/a.png", "/photos/b.png"}}});
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ((*chosen)["files"], json({"/photos/a.png", "/photos/b.png"}));
    EXPECT_EQ((*chosen)["status"], "2 files selected");

    // The guard from core() is a temporary that ends with this statement, so the lock is free
    // again when the command below runs. Kept in a named variable, it could block that call.
    fixture.core()->busy = true;
    auto ignored = fixture.shell.call("set_files", {{"paths", {"/other.png"}}});
    // A selection made while busy is not an error: the answer is still a snapshot, with the two
    // earlier files in it.
    EXPECT_EQ((*ignored)["files"], json({"/photos/a.png", "/photos/b.png"}));
    EXPECT_EQ(fixture.reloads(), 0);
}

TEST(Commands, PerformItemWithoutFilesAnswersAndChangesNothing) {
    AppFixture fixture;
    // A marker: the call reports its own error in its answer, and this earlier one must still
    // stand in the core afterwards, as must the status.
    fixture.core()->error = "earlier";
    auto answer = fixture.shell.call(
        "perform_item",
        {{"item", {{"id", "float"}, {"title", "Float"}}}, {"promptValues", json::array()}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"status":"Failed","outputs":[],"error":"Select files first.",)"
                              R"("text_result":null,"text_result_title":null})");
    EXPECT_EQ(fixture.core()->status, "Drop a file to get started");
    EXPECT_EQ(fixture.core()->error, "earlier");
    EXPECT_EQ(fixture.reloads(), 0);
}

TEST(Commands, PerformItemRunsAndReloadsTheMainWindowTwice) {
    AppFixture fixture;
    fixture.core()->files = {"/photos/a.png"};
    // The item is given by position here, id and then title: braces around two plain strings build
    // a JSON array, where the test above builds an object from pairs.
    auto answer = fixture.shell.call(
        "perform_item", {{"item", {"float", "Float"}}, {"promptValues", json::array()}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["status"], "Done");
    EXPECT_EQ((*answer)["text_result"],
              "Float shelves file references. Open Float from the tray menu.");
    EXPECT_EQ((*answer)["text_result_title"], "Float");
    EXPECT_EQ(fixture.core()->status, "Done");
    EXPECT_EQ(fixture.reloads(), 2);
}

}  // namespace
}  // namespace orbel::test
