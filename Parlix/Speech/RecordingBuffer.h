// The recording buffer: every speech-format chunk of a recording, on disk in an unnamed
// spool file while it can be written, in memory after that (or when there is no spool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Audio/PcmBytes.h"
#include "Platform/Audio/PcmSpoolFile.h"

namespace parlix {

// The buffered audio is the spool's bytes followed by the memory part; once the memory
// part holds anything, later chunks go there too, so the order never changes. Owned by
// the recorder; main thread.
class RecordingBuffer {
 public:
  explicit RecordingBuffer(std::filesystem::path spoolDirectory = std::filesystem::temp_directory_path());

  // Empties the buffer and opens a new spool. Returns the reason when no spool could be
  // made (the recording is then kept in memory).
  std::optional<std::string> restart();
  // Returns the reason when the spool refused the chunk (it went to memory instead).
  std::optional<std::string> append(std::span<const uint8_t> chunk);
  int64_t byteCount() const;

  struct Contents {
    platform::PcmBytes bytes;
    // Set when part of the spool could not be read: `bytes` then holds what could be
    // (the memory part at least).
    std::optional<std::string> readError;
  };
  Contents read() const;
  void clear();

  const platform::PcmSpoolFile* spool() const { return spool_.get(); }

 private:
  std::filesystem::path spoolDirectory_;
  std::unique_ptr<platform::PcmSpoolFile> spool_;
  std::vector<uint8_t> memory_;
};

}  // namespace parlix
