// Memory of conversions whose inputs are large or made of many tiny records: a CSV of commas to
// TSV, an SRT of short cues to VTT, a text file to RTF, and the Details of a large PDF (read whole
// to count its pages). Each runs in a forked child whose peak resident size is read when it ends,
// and is printed against its input's size.
//
//   bench_text_memory [megabytes]     (default 100; the PDF is 20 times as large, mostly a hole)
//
// Goals: every conversion peaks below 3 times its input, the PDF below 1.25 times its size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "domain/items.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/tools/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using orbel::FileFamily;
using orbel::FileFormat;

struct Peak {
    bool ok = false;
    double seconds = 0;
    long kib = 0;
};

// Runs `work` in a forked child; its success, time and peak resident size.
Peak in_child(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return {};
    const auto took = std::chrono::steady_clock::now() - start;
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
            std::chrono::duration<double>(took).count(), usage.ru_maxrss};
}

// Writes `unit` repeated to `size` bytes, in pieces.
void write_repeated(const fs::path& path, const std::string& unit, size_t size) {
    std::string chunk;
    while (chunk.size() < (size_t{1} << 20))
        chunk += unit;
    chunk.resize(chunk.size() - chunk.size() % unit.size());
    FILE* file = std::fopen(path.c_str(), "wb");
    for (size_t written = 0; written < size; written += chunk.size())
        std::fwrite(chunk.data(), 1, chunk.size(), file);
    std::fclose(file);
}

// A one-page PDF with `hole` bytes of NULs (white space to a PDF reader) before its
// cross-reference table; the hole takes no disk space.
void write_large_pdf(const fs::path& path, off_t hole) {
    const std::string head =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n";
    const size_t second = head.find("2 0 obj");
    const size_t third = head.find("3 0 obj");
    char table[256];
    const off_t at = static_cast<off_t>(head.size()) + hole;
    const int length = std::snprintf(
        table, sizeof table,
        "xref\n0 4\n0000000000 65535 f \n%010d 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
        "trailer\n<< /Root 1 0 R /Size 4 >>\nstartxref\n%lld\n%%%%EOF\n",
        9, second, third, static_cast<long long>(at));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, head.data(), head.size()) < 0 || pwrite(fd, table, length, at) < 0)
        std::perror("write");
    close(fd);
}

void report(const char* what, const fs::path& input, const Peak& peak, double goal) {
    const double input_mb = static_cast<double>(fs::file_size(input)) / (1 << 20);
    const double peak_mb = static_cast<double>(peak.kib) / 1024;
    const double multiple = peak_mb / input_mb;
    std::printf("%-28s %s  input %8.0f MB  peak %8.0f MB  %5.2f x (goal < %.2f)  %6.1f s  %s\n",
                what, peak.ok ? "ok    " : "FAILED", input_mb, peak_mb, multiple, goal,
                peak.seconds, peak.ok && multiple < goal ? "met" : "MISSED");
}

bool converts(const fs::path& source, const FileFormat& target) {
    return !orbel::convert_files({source}, target, {}).failed();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t size = megabytes << 20;
    const fs::path dir =
        fs::temp_directory_path() / ("orbel-bench-text-" + std::to_string(getpid()));
    fs::create_directories(dir);

    write_repeated(dir / "commas.csv", ",", size);
    report("CSV of commas to TSV", dir / "commas.csv", in_child([&] {
               return converts(dir / "commas.csv", {"tsv", "TSV", FileFamily::spreadsheet});
           }),
           3);

    write_repeated(dir / "cues.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n", size);
    report("SRT of short cues to VTT", dir / "cues.srt", in_child([&] {
               return converts(dir / "cues.srt", {"vtt", "WebVTT", FileFamily::subtitle});
           }),
           3);

    write_repeated(dir / "empty.srt", "-->\n", size);
    report("SRT of empty cues to VTT", dir / "empty.srt", in_child([&] {
               return converts(dir / "empty.srt", {"vtt", "WebVTT", FileFamily::subtitle});
           }),
           3);

    write_repeated(dir / "text.txt", "a < b & {c} \xC3\xA9\n", size);
    report("Text to RTF", dir / "text.txt", in_child([&] {
               return converts(dir / "text.txt", {"rtf", "RTF", FileFamily::document});
           }),
           3);

    write_large_pdf(dir / "large.pdf", static_cast<off_t>(size) * 20);
    report("Details of a large PDF", dir / "large.pdf", in_child([&] {
               const auto result = orbel::run_tool("metadata", {dir / "large.pdf"}, {}, {});
               return result.text_result && result.text_result->ends_with("1 page(s)");
           }),
           1.25);

    fs::remove_all(dir);
    return 0;
}
