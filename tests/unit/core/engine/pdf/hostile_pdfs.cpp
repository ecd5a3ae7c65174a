/*
 * Generates the objects of small PDFs whose fonts are costly to read carelessly: one map with
 * hundreds of overlapping wide ranges, and one page that selects the same inline font again and
 * again. Both go through cmap_program for the map and one_page for the document, and the resulting
 * list is ready for write_pdf.
 */
#include "core/engine/pdf/hostile_pdfs.hpp"

#include <cstdio>

#include "core/engine/pdf/fixtures.hpp"

namespace orbel::test {

namespace {

// `sections` has to end in white space, since "endcmap" is joined straight onto it.
std::string cmap_program(const std::string& code_space, const std::string& sections) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "1 begincodespacerange " +
           code_space + " endcodespacerange\n" + sections +
           "endcmap CMapName currentdict /CMap defineresource pop end end";
}

// Objects 1 to 4 are taken here, so `more` starts at object 5, the number the callers' resources
// refer to.
std::vector<std::string> one_page(const std::string& resources, const std::string& content,
                                  const std::vector<std::string>& more) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
            " /Contents 4 0 R >>",
        pdf_stream("", content),
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

}  // namespace

std::string wide_bfrange_cmap(int lines) {
    std::string ranges = std::to_string(lines) + " beginbfrange\n";
    char line[64];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "<%04X0000> <FFFFFFFF> <%04X>\n", i, 0x4E00 + i);
        ranges += line;
    }
    return cmap_program("<00000000> <FFFFFFFF>", ranges + "endbfrange\n");
}

std::vector<std::string> wide_bfrange_pdf(int lines) {
    return one_page("<< /Font << /W 5 0 R >> >>", "BT /W 1 Tf <0000000000050001FFFF0002> Tj ET",
                    {"<< /Type /Font /Subtype /Type0 /BaseFont /W /Encoding /Identity-H "
                     "/ToUnicode 6 0 R >>",
                     pdf_stream("", wide_bfrange_cmap(lines))});
}

std::vector<std::string> inline_font_pdf(int selections) {
    std::string content = "BT\n";
    for (int i = 0; i < selections; ++i)
        content += "/F 1 Tf <0041> Tj\n";
    content += "ET";
    return one_page(
        "<< /Font << /F << /Type /Font /Subtype /Type0 /BaseFont /F /Encoding "
        "/Identity-H /ToUnicode 5 0 R >> >> >>",
        content,
        {pdf_stream("", cmap_program("<0000> <FFFF>",
                                     "1 beginbfrange <0000> <FFFF> <0000> "
                                     "endbfrange\n"))});
}

}  // namespace orbel::test
