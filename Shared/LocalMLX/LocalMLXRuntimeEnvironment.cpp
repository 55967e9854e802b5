// Parsing of the runtime's environment switches.
#include "Shared/LocalMLX/LocalMLXRuntimeEnvironment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// The trimmed value; nullopt when the variable is missing or blank.
std::optional<std::string> environmentValue(const std::string& key) {
  const char* raw = std::getenv(key.c_str());
  if (!raw) return std::nullopt;
  std::string value(UnicodeText::trimmingWhitespaceAndNewlines(raw));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<int64_t> parseInteger(const std::string& text) {
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') i = 1;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<int64_t> LocalMLXRuntimeEnvironment::integerEnvironmentValue(const std::string& key, int64_t defaultValue,
                                                                           int64_t minimum, int64_t maximum) {
  const auto value = environmentValue(key);
  if (!value) return defaultValue;
  const auto number = parseInteger(*value);
  if (!number) return defaultValue;
  if (*number < 0) return std::nullopt;
  return std::clamp(*number, minimum, maximum);
}

bool LocalMLXRuntimeEnvironment::boolEnvironmentValue(const std::string& key, bool defaultValue) {
  const auto value = environmentValue(key);
  if (!value) return defaultValue;
  const std::string lowered = UnicodeText::lowercased(*value);
  if (lowered == "on" || lowered == "true" || lowered == "yes" || lowered == "enforce" || lowered == "1") return true;
  if (lowered == "off" || lowered == "false" || lowered == "no" || lowered == "0") return false;
  return defaultValue;
}

std::optional<double> LocalMLXRuntimeEnvironment::resolveIdleUnloadOverride() {
  const auto value = environmentValue("PARLIX_LOCAL_MLX_IDLE_UNLOAD_SECONDS");
  if (!value) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(value->c_str(), &end);
  if (errno == ERANGE || end != value->c_str() + value->size() || !(seconds >= 0)) return std::nullopt;
  return std::min(seconds, 86400.0);
}

std::optional<int64_t> LocalMLXRuntimeEnvironment::cacheLimitMB() {
  static const std::optional<int64_t> limit =
      integerEnvironmentValue("PARLIX_LOCAL_MLX_CACHE_LIMIT_MB", defaultCacheLimitMB, 0, 4096);
  return limit;
}

}  // namespace parlix
