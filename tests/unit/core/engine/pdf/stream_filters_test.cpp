// The bounded stream filters read what the object library's own filters read, byte for byte:
// the library's decoding is taken in a child process where the bounded filters were never
// installed, and compared with ours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>

#include "core/engine/pdf/fixtures.hpp"
#include "engine/pdf/inflation_guard.hpp"
#include "support/limited_child.hpp"
#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;

// Bytes that look random and are the same on every run.
std::string noise(size_t size, uint32_t seed) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += static_cast<char>(seed >> 23);
    }
    return out;
}

// Words repeated in a varying order: LZW codes of every width, and table clears.
std::string words(size_t size) {
    const char* const list[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta "};
    std::string out;
    for (uint32_t seed = 7; out.size() < size;) {
        seed = seed * 1103515245u + 12345u;
        out += list[(seed >> 16) % 6];
    }
    return out;
}

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// LZW codes of `data`, with the code width the decoder expects for `early_change`.
std::string lzw(const std::string& data, bool early_change) {
    std::string out;
    uint64_t bits = 0;
    int held = 0;
    int width = 9;
    uint32_t decoder_next = 258;
    bool after_clear = true;
    std::map<std::string, uint32_t> table;
    const auto put = [&](uint32_t code) {
        bits = (bits << width) | code;
        held += width;
        for (; held >= 8; held -= 8)
            out += static_cast<char>((bits >> (held - 8)) & 0xFF);
        if (code == 256) {
            width = 9;
            decoder_next = 258;
            after_clear = true;
            table.clear();
            return;
        }
        if (!after_clear) {
            const uint32_t added = decoder_next++ + (early_change ? 1 : 0);
            if (added == 511 || added == 1023 || added == 2047)
                ++width;
        }
        after_clear = false;
    };
    const auto code_of = [&](const std::string& s) {
        return s.size() == 1 ? static_cast<unsigned char>(s[0]) : table.at(s);
    };
    put(256);
    std::string word;
    for (const char c : data) {
        if (word.empty() || table.contains(word + c)) {
            word += c;
            continue;
        }
        put(code_of(word));
        table.emplace(word + c, 258 + static_cast<uint32_t>(table.size()));
        word = std::string(1, c);
        if (table.size() == 3800) {
            put(code_of(word));
            word.clear();
            put(256);
        }
    }
    if (!word.empty())
        put(code_of(word));
    put(257);
    if (held > 0)
        out += static_cast<char>((bits << (8 - held)) & 0xFF);
    return out;
}

// PNG rows of `row_bytes` data bytes, each led by a filter type cycling through 0 to 4 and an
// unknown one, the last row short.
std::string png_rows(size_t row_bytes, size_t rows, uint32_t seed) {
    std::string out;
    for (size_t row = 0; row < rows; ++row)
        out += static_cast<char>(row % 6 == 5 ? 9 : row % 6) + noise(row_bytes, seed + row);
    return out + '\2' + noise(row_bytes / 2, seed);
}

std::string run_length(const std::string& data) {
    std::string out;
    for (size_t at = 0; at < data.size();) {
        const auto byte = static_cast<unsigned char>(data[at]);
        const size_t run = std::min<size_t>(data.size() - at, 2 + byte % 127);
        if (byte % 2 == 0) {
            out += static_cast<char>(257 - run) + std::string(1, data[at]);
        } else {
            out += static_cast<char>(run - 1) + data.substr(at, run);
        }
        at += run;
    }
    return out + '\x80' + "after the end";
}

// Streams of every filter and predictor the bounded filters stand in for.
std::vector<std::string> filter_streams() {
    const std::string text = words(300000);
    std::string wrong_checksum = deflated(text.substr(0, 5000));
    wrong_checksum.back() = static_cast<char>(wrong_checksum.back() ^ 1);
    std::vector<std::string> streams = {
        pdf_stream("/Filter /FlateDecode", deflated(text)),
        pdf_stream("/Filter /FlateDecode", wrong_checksum),
        pdf_stream("/Filter [/FlateDecode /FlateDecode]", deflated(deflated(text))),
        pdf_stream("/Filter /LZWDecode", lzw(text, true)),
        pdf_stream("/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw(text, false)),
        // Codes read one width too early: the data cannot be decoded.
        pdf_stream("/Filter /LZWDecode /DecodeParms << /EarlyChange 1 >>", lzw(text, false)),
        pdf_stream("/Filter [/FlateDecode /LZWDecode]", deflated(lzw(text, true))),
        pdf_stream("/Filter /RunLengthDecode", run_length(noise(20000, 3))),
        pdf_stream("/Filter [/FlateDecode /RunLengthDecode]", deflated(run_length(text))),
        pdf_stream("/Filter /FlateDecode /DecodeParms << /Predictor 12 >>", deflated(text)),
    };
    struct Layout {
        int columns, colors, bits;
    };
    const Layout png[] = {{7, 1, 8}, {13, 3, 8}, {5, 3, 16}, {33, 1, 1}, {9, 2, 4}, {11, 4, 2}};
    for (const auto& [columns, colors, bits] : png) {
        const size_t row = (static_cast<size_t>(columns) * colors * bits + 7) / 8;
        const std::string parms = " /DecodeParms << /Predictor 15 /Columns " +
                                  std::to_string(columns) + " /Colors " + std::to_string(colors) +
                                  " /BitsPerComponent " + std::to_string(bits) + " >>";
        streams.push_back(pdf_stream("/Filter /FlateDecode" + parms,
                                     deflated(png_rows(row, 40, static_cast<uint32_t>(row)))));
        streams.push_back(
            pdf_stream("/Filter /LZWDecode" + parms, lzw(png_rows(row, 40, 11), true)));
    }
    const Layout tiff[] = {{9, 1, 8},  {7, 3, 8},  {5, 3, 16}, {33, 1, 1}, {9, 2, 4},
                           {11, 4, 2}, {13, 1, 3}, {6, 2, 12}, {4, 3, 5},  {3, 1, 32}};
    for (const auto& [columns, colors, bits] : tiff) {
        const std::string parms = " /DecodeParms << /Predictor 2 /Columns " +
                                  std::to_string(columns) + " /Colors " + std::to_string(colors) +
                                  " /BitsPerComponent " + std::to_string(bits) + " >>";
        const std::string rows =
            noise(2000 + static_cast<size_t>(bits), static_cast<uint32_t>(bits));
        streams.push_back(pdf_stream("/Filter /FlateDecode" + parms, deflated(rows)));
    }
    return streams;
}

// Each stream of the file decoded as for reading, as "{object} {size} {crc}", "{object} raw" when
// its filters cannot decode it, or "{object} failed".
std::string decoded_streams(const fs::path& path) {
    auto pdf = QPDF::create();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.c_str());
    std::string out;
    for (const auto& [id, entry] : pdf->getXRefTable()) {
        auto object = pdf->getObject(id);
        if (!object.isStream())
            continue;
        Pl_Buffer buffer("decoded");
        bool decoded = false;
        bool filtered = false;
        try {
            decoded = object.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_specialized, true);
        } catch (const std::exception&) {
        }
        out += object.getObjGen().unparse(' ');
        if (!decoded || !filtered) {
            out += decoded ? " raw\n" : " failed\n";
            continue;
        }
        auto data = buffer.getBufferSharedPointer();
        out += " " + std::to_string(data->getSize()) + " " +
               std::to_string(crc32(0, data->getBuffer(), static_cast<uInt>(data->getSize()))) +
               "\n";
    }
    return out;
}

// The objects as they are, numbered from 1, with a cross-reference table: the streams keep the
// filters they were given (the fixtures' writer would decode them).
void write_raw_pdf(const fs::path& path, const std::vector<std::string>& objects) {
    std::string text = "%PDF-1.5\n";
    std::string table = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t i = 0; i < objects.size(); ++i) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", text.size());
        table += line;
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t table_at = text.size();
    write_file(path, text + table + "trailer\n<< /Root 1 0 R /Size " +
                         std::to_string(objects.size() + 1) + " >>\nstartxref\n" +
                         std::to_string(table_at) + "\n%%EOF\n");
}

TEST(BoundedStreamFilters, DecodeWhatTheLibraryDecodes) {
    TempDir dir;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (auto& stream : filter_streams())
        objects.push_back(std::move(stream));
    write_raw_pdf(dir.path() / "filters.pdf", objects);

    // The library's own filters, in a process where ours were never installed.
    const ChildOutcome library =
        run_limited([&] { return decoded_streams(dir.path() / "filters.pdf"); },
                    ChildLimits{0, std::chrono::seconds(60)});
    ASSERT_TRUE(library.finished) << library.describe();

    InflationWatch watch;
    const std::string ours = decoded_streams(dir.path() / "filters.pdf");
    EXPECT_EQ(ours, library.output);
    EXPECT_NE(ours.find("raw"), std::string::npos) << "the predictor without /Columns";
    EXPECT_FALSE(watch.refusal());
}

}  // namespace
}  // namespace orbel::test
