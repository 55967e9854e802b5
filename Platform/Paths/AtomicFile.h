// Whole-file writes that a crash can never leave half done, and reads that never follow
// a symbolic link planted in place of one of our files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlix::platform {

// Stateless; any thread. Errors are std::system_error with the errno of the failing call.
class AtomicFile {
 public:
  // Writes `bytes` to a new temporary file in the target's folder (created with `mode`,
  // never following a link), forces it to disk, renames it over the target and forces
  // the folder entry to disk. Readers see the old file or the whole new one. On failure
  // the temporary file is removed and the target is untouched.
  static void write(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

  // The whole file, opened without following a link at its last component; nullopt when
  // it does not exist. Throws when it is a link, not a regular file, larger than
  // `maxBytes`, or unreadable.
  static std::optional<std::string> read(const std::filesystem::path& path,
                                         std::size_t maxBytes = std::size_t(64) << 20);

  // Forces a folder's entries (creations, renames, removals) to disk; errors are ignored.
  static void syncDirectory(const std::filesystem::path& dir);

  // Whether a name was made by write() for its temporary file (".<name>.tmp-XXXXXX").
  static bool isTemporaryName(std::string_view fileName);
};

}  // namespace parlix::platform
