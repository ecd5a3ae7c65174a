#pragma once
// The system's description of an error number, as users see it inside messages.

#include <string>
#include <system_error>

namespace orbel {

// "{description} (os error {number})", e.g. "Permission denied (os error 13)".
inline std::string os_error_text(int errnum) {
    return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace orbel
