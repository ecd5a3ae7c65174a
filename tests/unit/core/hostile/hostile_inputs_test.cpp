// Hostile inputs, each made and run in a child under an address-space and a time limit: every one
// must fail with a clear sentence and leave nothing behind, or succeed, with no signal and no hang.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "core/hostile/hostile_case.hpp"
#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;

std::vector<HostileCase> all_cases() {
    std::vector<HostileCase> cases;
    for (auto&& area : {image_hostile_cases(), document_hostile_cases(), system_hostile_cases(),
                        media_hostile_cases()})
        cases.insert(cases.end(), area.begin(), area.end());
    return cases;
}

// A digest of a file's bytes, read in pieces: the folder is read in the row's child, under its
// limits.
std::string digest_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char buffer[1 << 16];
    uint64_t hash = 14695981039346656037u;  // FNV-1a
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            hash = (hash ^ static_cast<uint8_t>(buffer[i])) * 1099511628211u;
    }
    return std::to_string(hash);
}

constexpr int kDeepestLooked = 16;

// What a folder holds, links not followed: each entry with its kind and, for regular files,
// size and a digest of the content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::directory_entry& entry = *it;
        // What a row makes and changes lies near the top; below, a folder nested thousands of
        // levels deep would cost the walk the square of its depth and outgrow a path's length.
        if (it.depth() >= kDeepestLooked)
            it.disable_recursion_pending();
        const auto status = entry.symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type()));
        if (status.type() == fs::file_type::regular)
            what += " " + std::to_string(entry.file_size()) + " " + digest_of(entry.path());
        entries[entry.path().lexically_relative(dir).string()] = what;
    }
    return entries;
}

// The names in `after` that are not in `before` with the same content.
nlohmann::json changed(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& [name, what] : before) {
        if (!after.contains(name) || after.at(name) != what)
            names.push_back(name);
    }
    return names;
}

nlohmann::json added(const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& after) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& [name, what] : after) {
        if (!before.contains(name))
            names.push_back(name);
    }
    return names;
}

// In the row's child: its sources made in `dir`, its step run on them, and what became of the
// folder, as {"result": …, "changed": [sources changed or gone], "added": [new entries]}.
std::string make_and_run(const HostileCase& hostile, const fs::path& dir) {
    const std::vector<fs::path> sources = hostile.make(dir);
    const auto before = snapshot(dir);
    const ItemResult result = hostile.run(sources);
    const auto after = snapshot(dir);
    return nlohmann::json{{"result", nlohmann::json::parse(item_result_to_json(result))},
                          {"changed", changed(before, after)},
                          {"added", added(before, after)}}
        .dump();
}

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, FailsCleanlyOrSucceeds) {
    if (!address_space_limit_available())
        GTEST_SKIP() << "the address-space limit that keeps these safe cannot be set here";
    const HostileCase& hostile = GetParam();
    TempDir dir;

    const ChildOutcome ran =
        run_limited([&] { return make_and_run(hostile, dir.path()); }, hostile.limits);
    RecordProperty("peak_kib", std::to_string(ran.peak_kib));
    ASSERT_TRUE(ran.finished) << ran.describe() << "\n" << ran.output;
    const auto answer = nlohmann::json::parse(ran.output, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << ran.output;

    EXPECT_EQ(answer["changed"], nlohmann::json::array()) << "sources changed";
    const auto& result = answer["result"];
    if (hostile.error_contains.empty()) {
        EXPECT_TRUE(result["error"].is_null()) << result["error"];
        return;
    }
    ASSERT_TRUE(result["error"].is_string()) << "the run succeeded: " << ran.output;
    EXPECT_NE(result["error"].get<std::string>().find(hostile.error_contains), std::string::npos)
        << result["error"];
    EXPECT_EQ(answer["added"], nlohmann::json::array()) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HostileInput);

}  // namespace
}  // namespace orbel::test
