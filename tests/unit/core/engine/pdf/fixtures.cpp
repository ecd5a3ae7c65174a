/*
 * Builds PDF files for tests from object bodies written as text, and opens saved files for
 * inspection. write_pages_pdf lays out a catalog, a page tree, one font and the pages as strings,
 * then hands the list to write_pdf, which numbers the strings by position and has qpdf parse and
 * save them. References inside the strings therefore have to agree with places in the list.
 */
#include "core/engine/pdf/fixtures.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

namespace orbel::test {

namespace {

ReservedOutput reserve_at(const std::filesystem::path& path) {
    // The name has to be free before it is reserved, so that the output can take exactly this
    // path.
    std::filesystem::remove(path);
    auto extension = path.extension().string();
    // path::extension() gives ".pdf" with its dot, while the reservation is given the bare "pdf".
    if (!extension.empty())
        extension.erase(0, 1);
    auto reserved = create_unique_output(path.parent_path(), path.stem().string(), "", extension);
    if (!reserved)
        throw std::runtime_error(reserved.error());
    return std::move(reserved).value();
}

}  // namespace

OutputAt::OutputAt(const std::filesystem::path& path) : output_(reserve_at(path)) {}

std::string pdf_stream(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
               const std::optional<std::string>& user_password, bool encrypt) {
    std::string text = "%PDF-1.4\n";
    for (size_t i = 0; i < objects.size(); ++i)
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    // /Size is one more than the highest object number, because number 0 counts too: three objects
    // give /Size 4.
    text += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " >>\n%%EOF\n";
    // qpdf rebuilds the cross-reference table the text lacks.
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so `text` is declared before `pdf` and
    // outlives it.
    pdf.processMemoryFile("fixture", text.data(), text.size());
    QPDFWriter writer(pdf, path.c_str());
    writer.setStaticID(true);
    writer.setCompressStreams(false);
    // A user password turns encryption on by itself. With `encrypt` alone the user password is
    // empty, so the file is encrypted yet opens without asking.
    if (encrypt || user_password) {
        writer.setR6EncryptionParameters(user_password.value_or("").c_str(), "owner", true, true,
                                         true, true, true, true, qpdf_r3p_full, true);
    }
    writer.write();
}

void write_pages_pdf(const std::filesystem::path& path, const std::vector<PageSpec>& pages,
                     const std::string& catalog_extra, const std::vector<std::string>& more_objects,
                     const std::optional<std::string>& user_password, bool encrypt) {
    std::vector<std::string> objects;
    // The order of the pushes fixes the numbers: 1 catalog, 2 page tree, 3 font, then a page and
    // its content in turn. Page 0 is object 4 with content 5; after three pages, `more_objects`
    // start at 10.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(fixture_page_number(i)) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    objects.push_back(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                           std::to_string(page.width) + " " + std::to_string(page.height) + "]" +
                           (page.extra.find("/Resources") == std::string::npos
                                ? " /Resources << /Font << /F1 3 0 R >> >>"
                                : "") +
                           " /Contents " + std::to_string(fixture_page_number(i) + 1) + " 0 R";
        if (page.rotate != 0)
            dict += " /Rotate " + std::to_string(page.rotate);
        objects.push_back(dict + " " + page.extra + " >>");
        objects.push_back(pdf_stream("", page.content));
    }
    objects.insert(objects.end(), more_objects.begin(), more_objects.end());
    write_pdf(path, objects, user_password, encrypt);
}

std::shared_ptr<QPDF> read_pdf(const std::filesystem::path& path) {
    auto pdf = QPDF::create();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.c_str());
    return pdf;
}

std::vector<QPDFObjectHandle> pdf_pages(QPDF& pdf) {
    return pdf.getAllPages();
}

}  // namespace orbel::test
