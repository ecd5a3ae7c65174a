// Text of PDFs through their fonts' ToUnicode maps and encodings. An input that starts with
// "%PDF" is the whole file. Any other input is split at each line "~~" into a page's content
// stream, the font's ToUnicode map and further entries of the font's dictionary (such as an
// /Encoding with /Differences), and packed here into a well-formed one-page PDF, so that the
// mutations reach the text decoding instead of the cross-reference repair.
#include <string>
#include <vector>

#include "engine/pdf/read.hpp"
#include "fuzz_support.hpp"

using namespace orbel;

namespace {

std::vector<std::string_view> split_parts(std::string_view input) {
    constexpr std::string_view separator = "\n~~\n";
    std::vector<std::string_view> parts;
    while (parts.size() < 2) {
        const size_t at = input.find(separator);
        if (at == std::string_view::npos)
            break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    parts.push_back(input);
    parts.resize(3);
    return parts;
}

std::string stream_object(std::string_view data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
           "\nendstream";
}

std::string one_page_pdf(std::string_view content, std::string_view cmap,
                         std::string_view font_entries) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        stream_object(content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + std::string(font_entries) +
            (cmap.empty() ? "" : " /ToUnicode 6 0 R") + " >>",
    };
    if (!cmap.empty())
        objects.push_back(stream_object(cmap));
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        const std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::string pdf;
    if (input.starts_with("%PDF")) {
        pdf = input;
    } else {
        const auto parts = split_parts(input);
        pdf = one_page_pdf(parts[0], parts[1], parts[2]);
    }
    static_cast<void>(pdf_to_text(fuzz::scratch().write("in.pdf", pdf)));
    return 0;
}
