#pragma once
// A temporary file of one run that has no name: it is reached only through its descriptor (and
// /proc/self/fd/N by a child that inherits it), so however the run ends, killed or quit, nothing
// of it stays behind in the temporary folder.

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

class ScratchFile {
  public:
    // In the system's temporary folder (TMPDIR, else /tmp).
    static Result<ScratchFile> create();

    // Open for reading and writing.
    int descriptor() const { return file_.get(); }

  private:
    explicit ScratchFile(FileDescriptor file) : file_(std::move(file)) {}

    FileDescriptor file_;
};

}  // namespace orbel
