// PDF page work against the qpdf command line, and the memory of rendering a long PDF.
//
// Merging 200 one-page PDFs and splitting a 300-page PDF run through merge_pdfs and split_pdf and,
// alternately, as `qpdf --empty --pages … --` and `qpdf --split-pages`; the medians are compared.
// Rendering a 300-page PDF to PNG pages at 1600 pixels runs in a child process whose peak resident
// memory is read when it ends. Goals: merge and split within 1.5 × qpdf's time; rendering below
// 300 MB whatever the page count.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/images.hpp"
#include "engine/pdf/pages.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "engine/pdf/read.hpp"
#include "synthetic_pdf.hpp"
#include "timing.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using orbel::bench::median;
using orbel::bench::seconds;

constexpr int kRounds = 5;
constexpr int kMergeInputs = 200;
constexpr int kLongPages = 300;

struct ChildRun {
    bool ok = false;
    long peak_kib = 0;
};

// Runs a command and reports whether it succeeded and its peak resident memory.
ChildRun run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return {};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

// A PDF of `pages` Letter pages, each with a line of text and a few shapes.
void write_text_pdf(const fs::path& path, int pages, int first_number) {
    orbel::bench::write_pdf(path, pages, [&](int i) {
        return "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(first_number + i) +
               " of the benchmark) Tj ET 0.2 0.4 0.8 rg 72 72 468 500 re f 1 0 0 RG 4 w 72 72 m "
               "540 572 l S";
    });
}

void fresh_folder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

void report(const char* what, double ours, double theirs) {
    std::printf("%-8s orbel %7.3f s   qpdf %7.3f s   ratio %.2f (goal <= 1.50)\n", what, ours,
                theirs, ours / theirs);
}

// Child mode: render every page of `input` to PNG files in `folder`, one page in memory at a time.
int render_child(const fs::path& self, const fs::path& input, const fs::path& folder) {
    const auto build = self.parent_path().parent_path();
    if (auto bound = orbel::pdfium_binding_from(build); !bound) {
        std::fprintf(stderr, "%s\n", bound.error().c_str());
        return 1;
    }
    auto rendered =
        orbel::render_pdf_pages(input, 1600, [&](size_t index, const orbel::Image& page) {
            auto output =
                orbel::create_unique_output(folder, "page-" + std::to_string(index + 1), "", "png");
            if (!output)
                return orbel::Status(output.failure());
            if (auto saved = orbel::save_image(page, *output, 0.85); !saved)
                return saved;
            auto kept = output->keep();
            return kept ? orbel::Status() : orbel::Status(kept.failure());
        });
    if (!rendered) {
        std::fprintf(stderr, "%s\n", rendered.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (argc == 4 && std::string(argv[1]) == "--render")
        return render_child(self, argv[2], argv[3]);

    const fs::path work =
        fs::temp_directory_path() / ("orbel-bench-pdf-" + std::to_string(getpid()));
    fs::create_directories(work / "inputs");
    std::vector<fs::path> inputs;
    for (int i = 0; i < kMergeInputs; ++i) {
        inputs.push_back(work / "inputs" / ("small-" + std::to_string(i) + ".pdf"));
        write_text_pdf(inputs.back(), 1, i + 1);
    }
    const fs::path long_pdf = work / "long.pdf";
    write_text_pdf(long_pdf, kLongPages, 1);

    std::vector<double> merge_ours, merge_qpdf, split_ours, split_qpdf;
    std::vector<std::string> merge_command = {"qpdf", "--empty", "--pages"};
    for (const auto& input : inputs)
        merge_command.push_back(input.string());
    merge_command.push_back("--");
    merge_command.push_back((work / "qpdf-merged.pdf").string());
    for (int round = 0; round < kRounds; ++round) {
        merge_ours.push_back(seconds([&] {
            // Each round reserves a new name beside the last, as the tool would.
            auto output = orbel::create_unique_output(work, "merged", "", "pdf");
            if (!output || !orbel::merge_pdfs(inputs, *output))
                std::fprintf(stderr, "merge failed\n");
        }));
        merge_qpdf.push_back(seconds([&] { run(merge_command); }));

        fresh_folder(work / "split");
        split_ours.push_back(seconds([&] {
            if (!orbel::split_pdf(long_pdf, work / "split"))
                std::fprintf(stderr, "split failed\n");
        }));
        fresh_folder(work / "split");
        split_qpdf.push_back(seconds([&] {
            run({"qpdf", "--split-pages", long_pdf.string(), (work / "split" / "p.pdf").string()});
        }));
    }
    std::printf("merge %d one-page PDFs, split a %d-page PDF (median of %d)\n", kMergeInputs,
                kLongPages, kRounds);
    report("merge", median(merge_ours), median(merge_qpdf));
    report("split", median(split_ours), median(split_qpdf));

    for (int pages : {30, kLongPages}) {
        const fs::path source = work / ("render-" + std::to_string(pages) + ".pdf");
        write_text_pdf(source, pages, 1);
        fresh_folder(work / "pages");
        ChildRun child;
        const double took = seconds([&] {
            child = run({self.string(), "--render", source.string(), (work / "pages").string()});
        });
        const auto written = std::distance(fs::directory_iterator(work / "pages"), {});
        std::printf(
            "render %3d pages at 1600 px: %s, %ld PNG files, %.1f s, peak %.0f MB "
            "(goal < 300 MB)\n",
            pages, child.ok ? "ok" : "FAILED", long(written), took, child.peak_kib / 1024.0);
    }
    fs::remove_all(work);
    return 0;
}
