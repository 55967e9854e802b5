// The one form of audio path the storage accepts: "audio/<UUID>.<format>", relative to
// the storage folder. A path read from a stored record is checked before any file is
// opened, so a crafted record cannot make the storage read, export or delete elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Shared/Foundation/Uuid.h"

namespace parlix {

struct AudioPath {
  static constexpr std::string_view kFolder = "audio";

  std::string fileName;  // "<UUID>.<format>" exactly as stored

  // The formats the app records or imports: m4a, wav, caf, aac, mp3, flac, ogg, opus.
  static bool isKnownFormat(std::string_view format);
  // The path of a record's audio: the UUID in upper case.
  static std::string relativePath(const Uuid& id, std::string_view format);
  // nullopt unless the text is exactly the folder, one slash, a UUID, a dot and a known
  // format (no other separator, no "..", no absolute path, no NUL).
  static std::optional<AudioPath> parse(std::string_view relative);
};

}  // namespace parlix
