#pragma once
// Opening a PDF for the object library, and the compress and save steps that end every PDF this
// program writes from a document held in memory.
//
// Documents are written by our own writer rather than qpdf's: qpdf renumbers objects as it writes,
// while the documents built here keep the object numbers they were given.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>

#include "domain/result.hpp"
#include "engine/files/output_names.hpp"

namespace orbel {

// A parsed PDF together with the bytes it was parsed from (qpdf reads them lazily).
struct OpenedPdf {
    std::shared_ptr<std::string> bytes;
    std::shared_ptr<QPDF> pdf;
};

// Reads the whole file and parses it without a password; "Could not open {}: {}" on failure.
Result<OpenedPdf> open_pdf(const std::filesystem::path& path);

// The text of a caught library or system error, for the user's sentence.
std::string describe_exception(const std::exception& error);

// One object of a document to be written.
struct OutputObject {
    uint32_t number = 0;
    uint16_t generation = 0;
    // A serialized value; for a stream, its dictionary's entries ("/Key value…") without "Length".
    std::string body;
    // The stream's data as stored (already encoded by its filters); absent for other objects.
    std::optional<std::string> stream;
    // Whether the stream's dictionary names a filter.
    bool filtered = false;
};

struct OutputDocument {
    std::string version = "1.5";
    std::vector<OutputObject> objects;
    // Entries of the trailer ("/Root 5 0 R"); the writer adds what the cross-reference needs.
    std::string trailer;
};

// Deflates every stream without a filter when that saves more than 19 bytes.
void compress_document(OutputDocument& document);

// Writes the objects in ascending number, then a cross-reference stream (version 1.5 and later)
// or table, through the file that reserved the output. `error_prefix` starts the failure
// sentence, followed by the system's text.
Status save_document(const OutputDocument& document, const ReservedOutput& output);
Status write_document(const OutputDocument& document, const ReservedOutput& output,
                      const std::string& error_prefix);

}  // namespace orbel
