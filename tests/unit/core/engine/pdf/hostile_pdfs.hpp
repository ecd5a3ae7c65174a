#pragma once
// Small PDFs that once cost the text reader far more time or memory than their size: kept as
// generators so other tests and fuzzing seeds can make them too.

#include <string>
#include <vector>

namespace orbel::test {

// A ToUnicode map with a 4-byte code space and `lines` bfrange lines, line i mapping every code
// from i × 65536 up to FFFFFFFF to U+4E00 + i onwards (later lines win where they overlap).
std::string wide_bfrange_cmap(int lines = 400);

// The objects (for write_pdf) of a one-page PDF whose composite font uses that map; the page
// shows the codes 00000000, 00050001 and FFFF0002.
std::vector<std::string> wide_bfrange_pdf(int lines = 400);

// The objects of a one-page PDF that selects a font given inline in the page's resources
// `selections` times, each time showing "A" through the font's ToUnicode map.
std::vector<std::string> inline_font_pdf(int selections = 2000);

}  // namespace orbel::test
