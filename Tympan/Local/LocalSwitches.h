// Developer switches of the local speech engines: environment variables named PARLIX_…
// and their marker-file twins, read anew at every use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
struct LocalSwitches {
  // <data folder>/stop-timeline, where marker files live.
  static std::filesystem::path markerFolder();
  // The marker file's UTF-8 text; nullopt when it is missing, unreadable or not UTF-8.
  static std::optional<std::string> readMarkerFile(std::string_view name);
  // Whether a file of that name exists in the marker folder.
  static bool markerFileExists(std::string_view name);
  static std::optional<std::string> environment(const char* name);

  // Trimmed and lower-cased: "1", "true", "yes", "on" → true; "0", "false", "no", "off"
  // → false; anything else → nullopt.
  static std::optional<bool> parseBooleanSwitch(std::string_view text);
  // Trimmed: an optional sign and decimal digits within 64 bits, raised to the minimum.
  static std::optional<int64_t> parseIntegerSwitch(std::string_view text, int64_t minimum);
  // The environment's parsable value, else the marker file's (when one is named), else
  // the default.
  static int64_t integerSwitch(const char* environmentKey, int64_t defaultValue, int64_t minimum,
                               std::optional<std::string_view> markerFile);
};

}  // namespace parlix
