// A recording's bytes on disk in a file without a name: made unlinked (or unlinked at
// once), private to its owner, gone when the owner closes it or the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "Platform/Audio/PcmBytes.h"

namespace parlix::platform {

// Owned by one recorder; not thread-safe (one caller at a time).
class PcmSpoolFile {
 public:
  // In `directory` (the temporary folder by default), mode 0600: an O_TMPFILE file, else a
  // mkstemp file removed right after it is opened. Throws AudioError(fileFailed).
  explicit PcmSpoolFile(const std::filesystem::path& directory = std::filesystem::temp_directory_path());
  ~PcmSpoolFile();
  PcmSpoolFile(const PcmSpoolFile&) = delete;
  PcmSpoolFile& operator=(const PcmSpoolFile&) = delete;

  // Writes at the end of what was written successfully; byteCount() grows only when all of
  // `bytes` made it. Throws AudioError(fileFailed) with the system's error.
  void append(std::span<const uint8_t> bytes);
  // byteCount() bytes from the start, mapped privately (changes never reach the file).
  // Throws AudioError(fileFailed) when the mapping fails.
  PcmBytes readAll() const;
  // The same bytes read into memory, for when mapping fails. Throws AudioError(fileFailed).
  PcmBytes readCopy() const;
  int64_t byteCount() const { return byteCount_; }
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  int64_t byteCount_ = 0;
};

}  // namespace parlix::platform
