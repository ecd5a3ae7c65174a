#pragma once
// PDFs made by the tests: objects written as text, then put in order and saved by qpdf.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "engine/files/output_names.hpp"
#include "engine/pdf/pdfium_binding.hpp"
#include "support/test_support.hpp"

namespace orbel::test {

// PDF pages are rendered with the build's own library for the length of a test.
struct PdfiumFromTheBuild {
    PdfiumFromTheBuild() {
        reset_pdfium_binding_for_tests();
        EXPECT_TRUE(pdfium_binding_from(binary_dir()).ok());
    }
    ~PdfiumFromTheBuild() { reset_pdfium_binding_for_tests(); }
};

// An output reserved at `path` for a writer under test, as the tools reserve theirs, and kept
// when the statement ends so that the test can read it. A file already there is replaced.
class OutputAt {
  public:
    explicit OutputAt(const std::filesystem::path& path);
    ~OutputAt() { (void)output_.keep(); }
    OutputAt(const OutputAt&) = delete;
    OutputAt& operator=(const OutputAt&) = delete;
    operator const ReservedOutput&() const { return output_; }

  private:
    ReservedOutput output_;
};

// "<< entries /Length n >>\nstream\n{data}\nendstream"
std::string pdf_stream(const std::string& entries, const std::string& data);

// Objects numbered from 1 in the order given; object 1 must be the catalog.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
               const std::optional<std::string>& user_password = std::nullopt,
               bool encrypt = false);

struct PageSpec {
    double width = 612;
    double height = 792;
    int rotate = 0;
    std::string content;  // the content stream; may use font /F1 (Helvetica, WinAnsi)
    std::string extra;    // more entries of the page dictionary
};

inline PageSpec content_page(std::string content, std::string extra = "") {
    PageSpec page;
    page.content = std::move(content);
    page.extra = std::move(extra);
    return page;
}

inline PageSpec sized_page(double width, double height, int rotate = 0, std::string extra = "") {
    PageSpec page;
    page.width = width;
    page.height = height;
    page.rotate = rotate;
    page.extra = std::move(extra);
    return page;
}

// A catalog, a flat page tree and the pages; `catalog_extra` adds entries to the catalog and
// `more_objects` are appended after the pages (numbered on from there).
void write_pages_pdf(const std::filesystem::path& path, const std::vector<PageSpec>& pages,
                     const std::string& catalog_extra = "",
                     const std::vector<std::string>& more_objects = {},
                     const std::optional<std::string>& user_password = std::nullopt,
                     bool encrypt = false);

// Object number of page i (from 0) in a file made by write_pages_pdf.
inline int fixture_page_number(size_t index) {
    return 4 + 2 * static_cast<int>(index);
}

// The document's pages as qpdf reads them.
std::shared_ptr<QPDF> read_pdf(const std::filesystem::path& path);
std::vector<QPDFObjectHandle> pdf_pages(QPDF& pdf);

}  // namespace orbel::test
