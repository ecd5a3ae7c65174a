// Text outputs are written through the file that reserved their name. Someone able to write in
// the output folder may swap the name for a link once it is reserved; the write must still land
// in the reserved file and leave the link's target as it was.
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "engine/files/output_names.hpp"
#include "engine/text/documents.hpp"
#include "engine/text/subtitles.hpp"
#include "engine/text/tables.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(TextOutputs, ALinkSwappedInAtTheNameLeavesItsTargetUntouched) {
    TempDir dir;
    write_file(dir / "cues.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    struct Case {
        const char* extension;
        std::function<Status(const ReservedOutput&)> write;
        std::string written;
    };
    const Case cases[] = {
        {"txt", [](auto& output) { return write_text_output("text", output); }, "text"},
        {"html", [](auto& output) { return text_to_html("text", output); }, "<pre>text</pre>"},
        {"rtf", [](auto& output) { return text_to_rtf("text", output); }, "text\\par"},
        {"tsv", [](auto& output) { return convert_delimited("a,b", ',', '\t', output); }, "a\tb\n"},
        {"vtt", [&](auto& output) { return convert_subtitles(dir / "cues.srt", output); },
         "00:00:01.000 --> 00:00:02.000\nHi"},
    };
    for (const auto& c : cases) {
        const fs::path victim = dir / "victim";
        write_file(victim, "keep");
        auto reserved = create_unique_output(dir.path(), "out", "", c.extension);
        ASSERT_TRUE(reserved.ok()) << reserved.error();
        const ReservedOutput output = std::move(*reserved);
        ASSERT_EQ(::unlink(output.path().c_str()), 0);
        fs::create_symlink(victim, output.path());

        const auto status = c.write(output);
        ASSERT_TRUE(status.ok()) << c.extension << ": " << status.error();
        EXPECT_EQ(read_file(victim), "keep") << c.extension;
        const std::string written =
            read_file("/proc/self/fd/" + std::to_string(output.descriptor()));
        EXPECT_NE(written.find(c.written), std::string::npos) << c.extension << ": " << written;
    }
}

}  // namespace
}  // namespace orbel
