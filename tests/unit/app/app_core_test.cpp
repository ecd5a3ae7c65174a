/*
 * Checks how the application's core state is loaded, changed and turned into JSON. Loading is
 * given good, malformed, missing and endless settings paths and has to return a usable core from
 * each. The snapshot test fills an AppCore by hand and compares the text made from it. The
 * selection tests drive set_core_files and look at the status and file list it sets and at the
 * fields it must leave alone.
 */
#include "app/app_core.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

TEST(LoadAppCore, FallsBackToDefaultsSilently) {
    test::TempDir dir;
    test::write_file(dir / "good.json", "{\"paused\": true}");
    // Both broken files hold text that a lenient reader might partly accept: a repeated key here,
    // and below it the byte E9, which is not valid UTF-8 on its own. As paused is false by
    // default, keeping the repeated value would show in the comparison.
    test::write_file(dir / "bad.json", "{\"paused\": true, \"paused\": true}");
    test::write_file(dir / "latin1.json", "{\"output_directory\": \"caf\xE9\"}");
    Config paused;
    paused.paused = true;

    EXPECT_EQ(load_app_core(dir / "good.json").config, paused);
    // The last name, a dot, makes the path the folder itself, which exists but is no settings
    // file.
    for (const char* name : {"bad.json", "latin1.json", "missing.json", "."})
        EXPECT_EQ(load_app_core(dir / name).config, Config{}) << name;

    const AppCore core = load_app_core(dir / "good.json");
    EXPECT_EQ(core.config_path, dir / "good.json");
    EXPECT_EQ(core.status, "Drop a file to get started");
    EXPECT_TRUE(core.files.empty());
    EXPECT_FALSE(core.busy);
}

TEST(LoadAppCore, SettingsThatAreNoPlainSmallFileGiveTheDefaultsAtOnce) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);  // open would wait for a writer
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");  // reads without end
    // Valid settings, but padded past the size a settings file can have.
    test::write_file(dir / "large.json",
                     "{\"paused\": true" + std::string(kMaxConfigFileSize, ' ') + "}");
    for (const char* name : {"pipe.json", "zero.json", "large.json"}) {
        // Each load runs in a child with 20 seconds and, where it can be set, a limit of 1 GiB of
        // address space, so that a blocked open or an endless read does not take the whole test
        // run with it.
        const auto outcome = test::run_limited(
            [&] { return load_app_core(dir / name).config == Config{} ? "defaults" : "read"; },
            test::ChildLimits{test::address_space_limit_available() ? rlim_t{1} << 30 : 0,
                              std::chrono::seconds(20)});
        EXPECT_TRUE(outcome.finished) << name << ": " << outcome.describe();
        EXPECT_EQ(outcome.output, "defaults") << name;
    }
}

TEST(StateSnapshot, FreshStartAsCompactJson) {
    AppCore core;
    core.config.paused = true;
    EXPECT_EQ(state_snapshot_to_json(snapshot_state(core)),
              R"({"files":[],"status":"Drop a file to get started","error":null,"busy":false,)"
              R"("mode":"convert","paused":true,"config":{"sound_enabled":true,)"
              R"("solid_style":false,"quality":0.85,"preserve_metadata":true,)"
              R"("output_directory":"","reveal_after_conversion":false,"convert_modifier":1,)"
              R"("tools_modifier":2,"actions_modifier":4,"paused":true}})");

    core.files = {"/t/a.png", "/t/b\xFF.png"};
    core.error = "Bad \"input\"";
    core.busy = true;
    core.mode = WheelMode::actions;
    // JSON text has to be valid UTF-8, so the lone byte FF in the second path comes out as EF BF
    // BD, the replacement character U+FFFD.
    const std::string json = state_snapshot_to_json(snapshot_state(core));
    EXPECT_TRUE(
        json.starts_with("{\"files\":[\"/t/a.png\",\"/t/b\xEF\xBF\xBD.png\"],"
                         "\"status\":\"Drop a file to get started\","
                         "\"error\":\"Bad \\\"input\\\"\",\"busy\":true,"
                         "\"mode\":\"actions\",\"paused\":true,"))
        << json;
}

TEST(SetCoreFiles, StatusNamesTheSelection) {
    struct Case {
        std::vector<std::filesystem::path> paths;
        std::string status;
    };
    // One path shows its last component: a trailing slash still gives "dir", while the root has no
    // name and gives an empty status. Several paths show only their count, and a, b, a makes 3
    // because duplicates are kept.
    const Case cases[] = {
        {{}, "Drop a file to get started"},
        {{"/home/u/photo.png"}, "photo.png"},
        {{"/home/u/dir/"}, "dir"},
        {{"/"}, ""},
        {{"/home/u/bad\xFFname.txt"}, "bad\xEF\xBF\xBDname.txt"},
        {{"a", "b", "a"}, "3 files selected"},
    };
    for (const auto& c : cases) {
        AppCore core;
        core.error = "Earlier failure";
        core.mode = WheelMode::tools;
        set_core_files(core, c.paths);
        EXPECT_EQ(core.status, c.status);
        EXPECT_EQ(core.files, c.paths);
        EXPECT_EQ(core.error, "Earlier failure");
        EXPECT_EQ(core.mode, WheelMode::tools);
    }
}

TEST(SetCoreFiles, IgnoredWhileBusy) {
    AppCore core;
    set_core_files(core, {"/a.png"});
    core.busy = true;
    core.status = "Converting…";
    set_core_files(core, {"/b.png", "/c.png"});
    const StateSnapshot snapshot = snapshot_state(core);
    EXPECT_EQ(snapshot.files, std::vector<std::string>{"/a.png"});
    EXPECT_EQ(snapshot.status, "Converting…");
}

}  // namespace
}  // namespace orbel
