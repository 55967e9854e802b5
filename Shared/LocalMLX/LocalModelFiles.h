// Bounded reads of model files that come from the disk, where other tools (or a broken
// download) may have left anything: small text files and the headers of weight files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace parlix {

// Stateless; blocking file reads. Any thread.
class LocalModelFiles {
 public:
  static constexpr std::size_t kMaxSafetensorsHeaderBytes = 100u << 20;

  // The whole file when it is a regular file (links followed) of at most maxBytes;
  // nullopt when it is missing, larger, or cannot be read.
  static std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

  // The size a .safetensors file declares: 8 + its header's length + the end of its last
  // tensor's data. nullopt when the header is missing, longer than the file or
  // kMaxSafetensorsHeaderBytes, not JSON, or names offsets that are not a valid range.
  static std::optional<int64_t> declaredSafetensorsSize(const std::filesystem::path& path);

  // A weight file is whole when its size on disk equals the size its header declares, so
  // a download cut short is never taken for a finished one.
  static bool isCompleteSafetensors(const std::filesystem::path& path);

  // Lower-case hexadecimal SHA-256 of the whole file (links followed), read in chunks so
  // any size works; nullopt when it is not a regular file or a read fails. Reads every
  // byte: meant for once after a download or before a first load, not for status checks.
  static std::optional<std::string> sha256Hex(const std::filesystem::path& path);
};

}  // namespace parlix
