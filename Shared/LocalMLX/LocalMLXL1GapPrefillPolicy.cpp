// Resolution of the gap-prefill switches.
#include "Shared/LocalMLX/LocalMLXL1GapPrefillPolicy.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Platform/Paths/Paths.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool markerExists(std::string_view name) {
  std::error_code ec;
  return std::filesystem::exists(platform::Paths::logs() / name, ec);
}

}  // namespace

bool LocalMLXL1GapPrefillPolicy::resolve(const std::optional<std::string>& environmentValue, bool enabledMarkerExists,
                                         bool disabledMarkerExists, bool defaultEnabled) {
  if (disabledMarkerExists) return false;
  if (environmentValue) {
    const std::string value = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*environmentValue));
    if (value == "true" || value == "yes" || value == "on" || value == "1") return true;
    if (value == "false" || value == "no" || value == "off" || value == "0") return false;
  }
  return enabledMarkerExists || defaultEnabled;
}

bool LocalMLXL1GapPrefillPolicy::isEnabled() {
  const char* raw = std::getenv(std::string(environmentKey).c_str());
  return resolve(raw ? std::optional<std::string>(raw) : std::nullopt, markerExists(enabledMarkerName),
                 markerExists(disabledMarkerName), true);
}

bool LocalMLXL1GapPrefillPolicy::isL2Enabled() { return resolveL2(isEnabled(), markerExists(l2DisabledMarkerName)); }

}  // namespace parlix
