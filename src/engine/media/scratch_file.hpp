#pragma once
// A temporary file of one run: created new (never an existing file or link) in a folder of its
// own that only this user can enter, and removed with that folder when the run is done.

#include <filesystem>

#include "domain/result.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel {

class ScratchFile {
  public:
    // In the system's temporary folder (TMPDIR, else /tmp).
    static Result<ScratchFile> create();
    ~ScratchFile();
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&&) = delete;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Open for reading and writing.
    int descriptor() const { return file_.get(); }

  private:
    ScratchFile(std::filesystem::path folder, FileDescriptor file);

    std::filesystem::path folder_;
    FileDescriptor file_;
};

}  // namespace orbel
