#pragma once
// Paths become text by a conversion that never fails: bytes that are not valid UTF-8 become U+FFFD.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orbel {

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);

// Whether the bytes are valid UTF-8 as a whole.
bool is_valid_utf8(std::string_view bytes);

std::string path_to_text(const std::filesystem::path& path);

// The last component of a path, ignoring trailing separators and "." components ("a/b/" gives
// "b"); empty for a root, an empty path or one that ends in "..".
std::string final_component(const std::filesystem::path& path);

}  // namespace orbel
