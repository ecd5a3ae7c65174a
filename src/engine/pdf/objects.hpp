#pragma once
// qpdf's objects as the text our PDF writer puts in a file, with references renumbered.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/pdf/document.hpp"

namespace orbel {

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
