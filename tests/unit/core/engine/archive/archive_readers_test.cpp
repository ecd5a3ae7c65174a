// Archives as the programs users open them with see them: unzip, Python's zipfile and tarfile,
// and tar. Names that are not UTF-8 come back byte for byte and distinct.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/engine/archive/archive_reading.hpp"
#include "support/test_support.hpp"

namespace orbel {
namespace {

namespace fs = std::filesystem;
using test::archive_to;
using test::file_names_in;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

const std::string kLatin1E = "caf\xE9.txt";  // café in Latin-1: not UTF-8
const std::string kLatin1F = "caf\xE8.txt";  // cafè in Latin-1
const std::string kUtf8 = "caf\xC3\xA9.txt";

// Bytes that compress somewhat, enough to fill the writer's buffer several times over.
std::string large_bytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>('a' + (state >> 16) % 16);
    }
    return bytes;
}

// A dropped folder with an empty file, a large one and names in three spellings of café.
fs::path make_drop(const TempDir& dir) {
    const fs::path drop = dir / "Drop";
    fs::create_directories(drop / "sub");
    write_file(drop / "empty.txt", "");
    write_file(drop / "sub" / "large.bin", large_bytes(5 << 20));
    write_file(drop / kLatin1E, "latin-e");
    write_file(drop / kLatin1F, "latin-f");
    write_file(drop / kUtf8, "utf-8");
    return drop;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// "name-in-hex utf8-flag size" for each entry, as Python's zipfile reads them after testing
// every entry's CRC.
constexpr const char* kPythonZip = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    assert bad is None, bad
    for i in z.infolist():
        raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(raw.hex(), 1 if i.flag_bits & 0x800 else 0, len(z.read(i)))
)";

constexpr const char* kPythonTar = R"(
import os, sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers():
        if m.isfile():
            print(os.fsencode(m.name).hex(), len(t.extractfile(m).read()))
)";

std::set<std::string> lines(const std::string& text) {
    std::set<std::string> found;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        found.insert(text.substr(start, end - start));
    return found;
}

TEST(ArchiveReaders, ZipPassesUnzipAndPython) {
    TempDir dir;
    ASSERT_TRUE(archive_to({make_drop(dir)}, dir / "out.zip", "zip").ok());

    const auto tested = run_tool({"unzip", "-t", "-qq", (dir / "out.zip").string()});
    EXPECT_EQ(tested.exit_code, 0) << tested.output;

    const auto python = run_tool({"python3", "-c", kPythonZip, (dir / "out.zip").string()});
    ASSERT_EQ(python.exit_code, 0) << python.output;
    // Names that are not UTF-8 keep their bytes and go without the UTF-8 flag.
    EXPECT_EQ(lines(python.output),
              (std::set<std::string>{hex("empty.txt") + " 1 0", hex("sub/large.bin") + " 1 5242880",
                                     hex(kLatin1E) + " 0 7", hex(kLatin1F) + " 0 7",
                                     hex(kUtf8) + " 1 5"}));

    // unzip gives back two files where there were two, each with its own bytes.
    const auto extracted =
        run_tool({"unzip", "-qq", (dir / "out.zip").string(), "-d", (dir / "unzipped").string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    const auto names = file_names_in(dir / "unzipped");
    EXPECT_EQ(names.size(), 5u);
    std::multiset<std::string> latin;
    for (const auto& name : names) {
        if (name.starts_with("caf") && name != kUtf8)
            latin.insert(read_file(dir / "unzipped" / name));
    }
    EXPECT_EQ(latin, (std::multiset<std::string>{"latin-e", "latin-f"}));
}

TEST(ArchiveReaders, TarKeepsNamesByteForByte) {
    for (const char* format : {"tar", "tgz"}) {
        TempDir dir;
        const fs::path drop = make_drop(dir);
        write_file(dir / kLatin1E, "dropped");
        const fs::path output = dir / (std::string("out.") + format);
        ASSERT_TRUE(archive_to({drop, dir / kLatin1E}, output, format).ok()) << format;

        const auto python = run_tool({"python3", "-c", kPythonTar, output.string()});
        ASSERT_EQ(python.exit_code, 0) << python.output;
        EXPECT_EQ(lines(python.output),
                  (std::set<std::string>{
                      hex("Drop/empty.txt") + " 0", hex("Drop/sub/large.bin") + " 5242880",
                      hex("Drop/" + kLatin1E) + " 7", hex("Drop/" + kLatin1F) + " 7",
                      hex("Drop/" + kUtf8) + " 5", hex(kLatin1E) + " 7"}))
            << format;

        fs::create_directory(dir / "untarred");
        const auto extracted =
            run_tool({"tar", "-xf", output.string(), "-C", (dir / "untarred").string()});
        ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
        EXPECT_EQ(read_file(dir / "untarred" / "Drop" / kLatin1E), "latin-e") << format;
        EXPECT_EQ(read_file(dir / "untarred" / "Drop" / kLatin1F), "latin-f") << format;
        EXPECT_EQ(read_file(dir / "untarred" / "Drop" / kUtf8), "utf-8") << format;
        EXPECT_EQ(read_file(dir / "untarred" / kLatin1E), "dropped") << format;
    }
}

}  // namespace
}  // namespace orbel
