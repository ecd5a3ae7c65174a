/*
 * Checks the settings as text, as parsed JSON values and as a file on disk. The writers
 * config_to_pretty_json and config_to_json are compared with exact text and then fed back through
 * config_from_reader, which must return an equal Config. The tables of accepted and rejected input
 * mark the borders of the format: one bad spot refuses the whole input instead of giving partly
 * read settings. The save tests go through an AppCore, whose config_path says where the file goes,
 * and look at what is left in the folder afterwards.
 */
#include "app/config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app_core.hpp"
#include "app/json_text.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

TEST(ConfigFile, PrettyLayoutMatchesByteForByte) {
    Config config;
    config.output_directory = "C:\\Out \"new\"\n";
    // A whole number must still be written with a fraction, as 1.0. The folder above brings in the
    // escapes for backslash, quote and newline.
    config.quality = 1;
    EXPECT_EQ(config_to_pretty_json(config),
              "{\n"
              "  \"sound_enabled\": true,\n"
              "  \"solid_style\": false,\n"
              "  \"quality\": 1.0,\n"
              "  \"preserve_metadata\": true,\n"
              "  \"output_directory\": \"C:\\\\Out \\\"new\\\"\\n\",\n"
              "  \"reveal_after_conversion\": false,\n"
              "  \"convert_modifier\": 1,\n"
              "  \"tools_modifier\": 2,\n"
              "  \"actions_modifier\": 4,\n"
              "  \"paused\": false\n"
              "}");
    EXPECT_EQ(config_to_json(Config{}),
              R"({"sound_enabled":true,"solid_style":false,"quality":0.85,)"
              R"("preserve_metadata":true,"output_directory":"","reveal_after_conversion":false,)"
              R"("convert_modifier":1,"tools_modifier":2,"actions_modifier":4,"paused":false})");
}

TEST(ConfigFile, WrittenSettingsReadBackUnchanged) {
    Config config;
    config.sound_enabled = false;
    // As a double this sum is 0.30000000000000004, so a writer that shortened it to 0.3 would fail
    // the comparison.
    config.quality = 0.1 + 0.2;
    config.output_directory = "D:\\a\\b \xC3\xA9\t\x01 \"q\" /";
    // The largest value that fits in 32 bits, 2^32 - 1. The rejection tests use the next one up,
    // 4294967296.
    config.convert_modifier = 4294967295u;
    config.tools_modifier = 0;
    config.paused = true;
    for (const auto& text : {config_to_pretty_json(config), config_to_json(config)}) {
        const auto read = config_from_reader(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, config);
    }
}

// Builds arrays inside arrays, as many levels as depth says: 2 gives [[]].
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ConfigFile, ReaderAcceptsObjectsArraysAndIgnoredKeys) {
    struct Case {
        std::string text;
        // Applied to a default Config to get the expected result, so a case states only what
        // differs from the defaults.
        void (*change)(Config&);
    };
    // An array gives the fields in the order in which they are written, and a short one leaves the
    // rest at their defaults: [false, true, 0.5] sets sound_enabled, solid_style and quality. A
    // key the settings do not know may hold other JSON and may even repeat. The reader does not
    // hold quality to a range, as -3e0 is taken as -3.0.
    const Case cases[] = {
        {R"({"paused": true})", [](Config& c) { c.paused = true; }},
        {"{\"quality\": 1}", [](Config& c) { c.quality = 1.0; }},
        {R"({"quality": -3e0})", [](Config& c) { c.quality = -3.0; }},
        {" \t\r\n{}\n\n", [](Config&) {}},
        {R"({"other": {"a": [1, {"b": null}]}, "other": 2, "solid_style": true})",
         [](Config& c) { c.solid_style = true; }},
        {R"({"actions_modifier": 4294967295, "convert_modifier": 0})",
         [](Config& c) {
             c.actions_modifier = 4294967295u;
             c.convert_modifier = 0;
         }},
        {"[]", [](Config&) {}},
        {"[false, true, 0.5]",
         [](Config& c) {
             c.sound_enabled = false;
             c.solid_style = true;
             c.quality = 0.5;
         }},
        {R"([true, false, 1, true, "x", true, 3, 2, 1, true])",
         [](Config& c) {
             c.quality = 1;
             c.output_directory = "x";
             c.reveal_after_conversion = true;
             c.convert_modifier = 3;
             c.tools_modifier = 2;
             c.actions_modifier = 1;
             c.paused = true;
         }},
        // 128 levels in all: the settings object and 127 inside an ignored value.
        {"{\"deep\": " + nested(127) + "}", [](Config&) {}},
    };
    for (const auto& c : cases) {
        Config expected;
        c.change(expected);
        const auto read = config_from_reader(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, expected) << c.text;
    }
}

TEST(ConfigFile, ReaderRejectsTheWholeFile) {
    // Known keys may not repeat, modifiers must be plain integers that fit in 32 bits (1.0, 1e2
    // and 4294967296 fail), and bad UTF-8 counts even under an ignored key. nested(128) inside the
    // object makes 129 levels, one too many, and the array of 11 values has one more than there
    // are fields. Strings with a raw NUL are given with their length, as they would otherwise end
    // at the NUL: 16 characters of JSON, the NUL and 7 more make 24.
    const std::string cases[] = {
        "",
        "\xEF\xBB\xBF{}",
        "{} x",
        "{}{}",
        "{\"paused\": true} // done",
        R"({"paused": true, "paused": true})",
        R"({"convert_modifier": 1.0})",
        R"({"tools_modifier": -2})",
        R"({"actions_modifier": 4294967296})",
        R"({"actions_modifier": 1e2})",
        R"({"paused": null})",
        R"({"paused": 1})",
        R"({"quality": "0.5"})",
        R"({"output_directory": 5})",
        R"({"output_directory": ["a"]})",
        R"({"quality": 1e400})",
        "{\"output_directory\": \"\xFF\"}",
        "{\"other\": \"\xC3\"}",
        "{\"deep\": " + nested(128) + "}",
        R"({"paused": true,})",
        "{/* note */}",
        "true",
        "null",
        R"("text")",
        "[true, false, 0.85, true, \"\", false, 1, 2, 4, false, 1]",
        "[null]",
        std::string("{\"paused\": true}\0garbage", 24),
        std::string("{\"paused\": true}\0", 17),
        std::string("{\"paused\":\0 true}", 17),
        std::string("\0{}", 3),
        // An escaped NUL is rejected as a raw one is, wherever it stands.
        R"({"output_directory": "a\u0000b"})",
        R"({"other": ["\u0000"]})",
        R"({"a\u0000": 1})",
    };
    for (const auto& text : cases)
        EXPECT_FALSE(config_from_reader(text)) << text;
}

TEST(ConfigValue, AcceptsParsedValuesByTheSameRules) {
    using nlohmann::json;
    // A repeated key has already collapsed to its last value.
    auto read = config_from_value(json::parse(R"({"paused": true, "paused": false, "x": null})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Config{});

    read = config_from_value(json::parse(R"({"quality": 1, "tools_modifier": 7})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->quality, 1.0);
    EXPECT_EQ(read->tools_modifier, 7u);
    EXPECT_TRUE(read->sound_enabled);  // missing keys take their defaults

    read = config_from_value(json::array({false, true}));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->sound_enabled);
    EXPECT_TRUE(read->solid_style);

    // These 201 levels pass although the text reader stops after 128: the depth limit belongs to
    // reading text, not to taking a value that is already parsed.
    read = config_from_value(json{{"deep", json::parse(nested(200))}});
    EXPECT_TRUE(read);

    const char* rejected[] = {
        R"({"convert_modifier": 1.0})",
        R"({"tools_modifier": -2})",
        R"({"actions_modifier": 4294967296})",
        R"({"sound_enabled": null})",
        R"({"output_directory": false})",
        R"({"output_directory": "a\u0000b"})",
        R"([1,2,3,4,5,6,7,8,9,10,11])",
        "7",
        "null",
    };
    for (const char* text : rejected)
        EXPECT_FALSE(config_from_value(json::parse(text))) << text;
    // The braces build an object whose paused key holds another object, where true or false is
    // expected.
    EXPECT_FALSE(config_from_value(json{{"paused", json::object()}}));
}

TEST(JsonFloat, ShortestRoundTripWithFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // In these cases numbers from 0.00001 up to 1e15 are written out, with .0 added to whole ones,
    // while 1e16 and 0.000001 switch to an exponent. The comparison is on text, which also tells
    // -0.0 from 0.0; as numbers the two are equal.
    const Case cases[] = {
        {0.85, "0.85"},
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.25e17, "1.25e17"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_float(c.value), c.text) << c.text;
}

TEST(SaveConfig, CreatesTheFolderAndReplacesTheFile) {
    test::TempDir dir;
    AppCore core;
    // Neither of the two folders exists yet, so the save has to create both.
    core.config_path = dir / "settings" / "nested" / "config.json";
    core.config.paused = true;
    save_config(core);
    EXPECT_EQ(test::read_file(core.config_path), config_to_pretty_json(core.config));

    test::write_file(core.config_path, std::string(4000, 'x'));  // longer than the settings
    // With paused back at false the settings equal the defaults, hence Config{} in the check
    // below. Any x left over from the longer file would break the match.
    core.config.paused = false;
    save_config(core);
    EXPECT_EQ(test::read_file(core.config_path), config_to_pretty_json(Config{}));

    // A folder in the settings' place: the save fails, says so, and takes its draft back.
    std::filesystem::create_directories(dir / "taken" / "inside");
    // A folder that is not empty cannot be replaced by a file. The message has to carry the
    // system's reason, and the names listed at the end show that no draft stayed beside the
    // folder.
    core.config_path = dir / "taken";
    testing::internal::CaptureStderr();
    save_config(core);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not save the settings to " +
                                                          (dir / "taken").string() +
                                                          ": Is a directory (os error 21)\n");
    EXPECT_EQ(test::file_names_in(dir.path()), (std::vector<std::string>{"settings", "taken"}));
}

// Saving never makes the settings more readable than the user left them, whatever the umask.
TEST(SaveConfig, KeepsTheModeOfTheFileItReplaces) {
    test::TempDir dir;
    AppCore core;
    core.config_path = dir / "config.json";
    for (const mode_t mode : {0600, 0640, 0644}) {
        test::write_file(core.config_path, "{}");
        ASSERT_EQ(::chmod(core.config_path.c_str(), mode), 0);
        // With an empty umask a new file gets exactly the mode it is created with, so a
        // replacement made with wider rights than the old file would show. The umask belongs to
        // the whole process, so it is put back right after the save, before a failing check can
        // leave the test.
        const mode_t umask_before = ::umask(0);
        save_config(core);
        ::umask(umask_before);
        struct stat saved {};
        ASSERT_EQ(::stat(core.config_path.c_str(), &saved), 0);
        // The mask keeps the permission bits and drops the file type, which st_mode also holds.
        EXPECT_EQ(saved.st_mode & 0777, mode);
        EXPECT_EQ(test::read_file(core.config_path), config_to_pretty_json(core.config));
    }
}

TEST(SaveConfig, ReplacesWhatSitsAtThePathWithoutOpeningIt) {
    for (const char* kind : {"pipe", "link to /dev/zero"}) {
        // Runs in a child with 20 seconds, since opening the pipe or reading the link to its end
        // would not return. The child answers with a word for what it found, so a wrong result can
        // be told from a hang.
        const auto outcome = test::run_limited(
            [&] {
                test::TempDir dir;
                AppCore core;
                core.config_path = dir / "config.json";
                core.config.quality = 0.5;
                if (kind == std::string_view("pipe"))
                    ::mkfifo(core.config_path.c_str(), 0600);  // opening it would wait for ever
                else
                    std::filesystem::create_symlink("/dev/zero", core.config_path);
                save_config(core);
                // symlink_status looks at the path itself and does not follow a link. This check
                // has to come before read_file, which would hang on a pipe or link that is still
                // in place.
                if (!std::filesystem::is_regular_file(
                        std::filesystem::symlink_status(core.config_path)))
                    return std::string("still there");
                if (test::read_file(core.config_path) != config_to_pretty_json(core.config))
                    return "written: " + test::read_file(core.config_path);
                // A single name in the folder means that only config.json is left; a forgotten
                // draft would be a second one.
                return test::file_names_in(dir.path()).size() == 1 ? std::string("replaced")
                                                                   : std::string("draft left");
            },
            test::ChildLimits{0, std::chrono::seconds(20)});
        EXPECT_TRUE(outcome.finished) << kind << ": " << outcome.describe();
        EXPECT_EQ(outcome.output, "replaced") << kind;
    }
}

}  // namespace
}  // namespace orbel
