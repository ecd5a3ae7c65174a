#pragma once
// Opening a PDF for the object library, and the compress and save steps that end every PDF this
// program writes from a document held in memory.
//
// Documents are written by our own writer rather than qpdf's: qpdf renumbers objects as it writes,
// while the documents built here keep the object numbers they were given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "domain/result.hpp"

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
// or table. `error_prefix` starts the failure sentence, followed by the system's text.
Status save_document(const OutputDocument& document, const std::filesystem::path& output);
Status write_document(const OutputDocument& document, const std::filesystem::path& output,
                      const std::string& error_prefix);

// Writes bytes through a buffer of 8192 bytes; on failure `error_prefix` and the system's text.
Status write_bytes(std::string_view bytes, const std::filesystem::path& output,
                   const std::string& error_prefix);

// Writing qpdf's objects: `RefMap` gives the written identity of a referenced object, or nothing
// when that object is not written (the reference then becomes null).
using RefMap = std::function<std::optional<QPDFObjGen>(QPDFObjGen)>;

void append_value(std::string& out, QPDFObjectHandle value, const RefMap& map);
// "/Key value" for each entry of a dictionary, in the library's key order, except `skip`.
std::string dictionary_entries(QPDFObjectHandle dictionary, const RefMap& map,
                               const std::set<std::string>& skip = {});
std::string reference_text(QPDFObjGen id);

// The object as written under `id`: a stream keeps its stored data, anything else its value.
OutputObject output_object(QPDFObjectHandle object, QPDFObjGen id, const RefMap& map,
                           const std::set<std::string>& skip = {});

// The type name of an object ("Page", "Catalog"…), for a stream that of its dictionary.
std::string type_name(QPDFObjectHandle object);

// Objects that describe how a file was stored (cross-reference and object streams) and are not
// part of the document itself.
bool is_file_structure(QPDFObjectHandle object);

}  // namespace orbel
