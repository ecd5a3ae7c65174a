#pragma once
// Writing a whole buffer to a descriptor: the one loop every writer of outputs goes through.

#include <string_view>

namespace orbel {

// Writes every byte, retrying after interruptions and short writes. Gives 0, or the error number
// of the failure (EIO when the system writes nothing and names no error).
int write_all(int fd, std::string_view bytes);

}  // namespace orbel
