// Reading the legacy all-records JSON file: its fingerprint, its text encoding and the
// byte ranges of its records, so each record is decoded (and may fail) on its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlix {

struct LegacyRecordsFile {
  // "size=<bytes> mtime=<seconds since 1970, shortest form>"; throws std::system_error
  // when the attributes cannot be read.
  static std::string fingerprint(const std::filesystem::path& file);
  // UTF-16 and UTF-32 (by byte-order mark or zero-byte pattern) re-encoded as UTF-8;
  // anything else, or text that does not decode, passes unchanged.
  static std::string normalizedToUTF8(std::string_view data);
  // [begin, end) byte ranges of the objects of the top-level array. Throws
  // SharedError::decodingFailed("Invalid session records JSON array") on a structural error.
  static std::vector<std::pair<std::size_t, std::size_t>> splitSessionRecordsArray(std::string_view data);
};

}  // namespace parlix
