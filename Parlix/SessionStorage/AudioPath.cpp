// Validation of stored audio paths.
#include "Parlix/SessionStorage/AudioPath.h"

#include <array>

namespace parlix {

bool AudioPath::isKnownFormat(std::string_view format) {
  static constexpr std::array<std::string_view, 8> kFormats = {"m4a", "wav", "caf", "aac", "mp3", "flac", "ogg", "opus"};
  for (auto known : kFormats) {
    if (format == known) return true;
  }
  return false;
}

std::string AudioPath::relativePath(const Uuid& id, std::string_view format) {
  return std::string(kFolder) + "/" + id.uuidString() + "." + std::string(format);
}

std::optional<AudioPath> AudioPath::parse(std::string_view relative) {
  if (relative.size() <= kFolder.size() + 1 || relative.substr(0, kFolder.size()) != kFolder ||
      relative[kFolder.size()] != '/') {
    return std::nullopt;
  }
  const std::string_view name = relative.substr(kFolder.size() + 1);
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!Uuid::parse(name.substr(0, dot))) return std::nullopt;
  if (!isKnownFormat(name.substr(dot + 1))) return std::nullopt;
  return AudioPath{std::string(name)};
}

}  // namespace parlix
