#pragma once
// PDFs the benchmarks write for themselves: Letter pages in Helvetica, each with the content the
// benchmark gives it.
#include <filesystem>
#include <functional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace orbel::bench {

// Writes `pages` pages; `content(i)` is the content stream of page i (from 0).
inline void write_pdf(const std::filesystem::path& path, int pages,
                      const std::function<std::string(int)>& content) {
    std::string text = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    text += "2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
            " >>\nendobj\n";
    text += "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
    for (int i = 0; i < pages; ++i) {
        const std::string page = content(i);
        text += std::to_string(4 + 2 * i) +
                " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                "<< /F1 3 0 R >> >> /Contents " +
                std::to_string(5 + 2 * i) + " 0 R >>\nendobj\n";
        text += std::to_string(5 + 2 * i) + " 0 obj\n<< /Length " + std::to_string(page.size()) +
                " >>\nstream\n" + page + "\nendstream\nendobj\n";
    }
    text += "trailer\n<< /Root 1 0 R /Size " + std::to_string(4 + 2 * pages) + " >>\n%%EOF\n";
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("bench", text.data(), text.size());
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

}  // namespace orbel::bench
