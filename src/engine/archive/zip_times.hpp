#pragma once
// Setting the extended timestamp (the "UT" extra field) of every entry of a finished zip file.

#include <ctime>

#include "domain/result.hpp"

namespace orbel {

// Rewrites the modification time held in each entry's extended-timestamp field, in its local
// header and in the central directory, to `moment`. The zip is read and patched in place through
// `fd`, which must be open for reading and writing; its size does not change. Entries without the
// field are left as they are. A file that is not a zip as this program writes it gives a message.
Status set_zip_extended_times(int fd, std::time_t moment);

}  // namespace orbel
