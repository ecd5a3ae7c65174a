// Hostile inputs, each run in a child under an address-space and a time limit: every one must
// fail with a clear sentence and leave nothing behind, or succeed, with no signal and no hang.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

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

// What a folder holds, links not followed: each entry with its kind and, for regular files,
// size and a digest of the content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto status = entry.symlink_status();
        std::string what = std::to_string(static_cast<int>(status.type()));
        if (status.type() == fs::file_type::regular) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            what += " " + std::to_string(entry.file_size()) + " " +
                    std::to_string(std::hash<std::string>{}(bytes.str()));
        }
        entries[fs::relative(entry.path(), dir).string()] = what;
    }
    return entries;
}

std::vector<fs::path> make_sources(const HostileCase& hostile, const fs::path& dir) {
    const ChildOutcome made = run_limited(
        [&] {
            std::string listing;
            for (const auto& path : hostile.make(dir))
                listing += path.string() + '\n';
            return listing;
        },
        ChildLimits{0, std::chrono::seconds(120)});
    EXPECT_TRUE(made.finished) << "making the sources: " << made.describe() << " " << made.output;
    std::vector<fs::path> sources;
    std::istringstream lines(made.output);
    for (std::string line; std::getline(lines, line);)
        sources.emplace_back(line);
    return sources;
}

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, FailsCleanlyOrSucceeds) {
    if (!address_space_limit_available())
        GTEST_SKIP() << "the address-space limit that keeps these safe cannot be set here";
    const HostileCase& hostile = GetParam();
    TempDir dir;
    const std::vector<fs::path> sources = make_sources(hostile, dir.path());
    ASSERT_FALSE(HasFailure());
    const auto before = snapshot(dir.path());

    const ChildOutcome ran =
        run_limited([&] { return item_result_to_json(hostile.run(sources)); }, hostile.limits);
    ASSERT_TRUE(ran.finished) << ran.describe() << "\n" << ran.output;
    const auto result = nlohmann::json::parse(ran.output, nullptr, false);
    ASSERT_TRUE(result.is_object()) << ran.output;

    const auto after = snapshot(dir.path());
    for (const auto& [name, what] : before)
        EXPECT_EQ(after.count(name) ? after.at(name) : "gone", what) << "source changed: " << name;
    if (hostile.error_contains.empty()) {
        EXPECT_TRUE(result["error"].is_null()) << result["error"];
        return;
    }
    ASSERT_TRUE(result["error"].is_string()) << "the run succeeded: " << ran.output;
    EXPECT_NE(result["error"].get<std::string>().find(hostile.error_contains), std::string::npos)
        << result["error"];
    for (const auto& [name, what] : after)
        EXPECT_TRUE(before.count(name)) << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HostileInput);

}  // namespace
}  // namespace orbel::test
