// Reading the local engines' switches.
#include "Tympan/Local/LocalSwitches.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "Platform/Paths/Paths.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::filesystem::path LocalSwitches::markerFolder() { return platform::Paths::dataHome() / "stop-timeline"; }

std::optional<std::string> LocalSwitches::readMarkerFile(std::string_view name) {
  const auto file = markerFolder() / std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !UnicodeText::isValidUtf8(text)) return std::nullopt;
  return text;
}

bool LocalSwitches::markerFileExists(std::string_view name) {
  std::error_code ec;
  return std::filesystem::exists(markerFolder() / std::string(name), ec);
}

std::optional<std::string> LocalSwitches::environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<bool> LocalSwitches::parseBooleanSwitch(std::string_view text) {
  const std::string value = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(text));
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  return std::nullopt;
}

std::optional<int64_t> LocalSwitches::parseIntegerSwitch(std::string_view text, int64_t minimum) {
  const std::string_view value = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (value.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') {
    negative = value[0] == '-';
    i = 1;
  }
  if (i == value.size()) return std::nullopt;
  // Accumulate towards the sign so that the smallest 64-bit value still parses.
  int64_t result = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (negative) {
      if (result < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
      result = result * 10 - digit;
    } else {
      if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
      result = result * 10 + digit;
    }
  }
  return std::max(result, minimum);
}

int64_t LocalSwitches::integerSwitch(const char* environmentKey, int64_t defaultValue, int64_t minimum,
                                     std::optional<std::string_view> markerFile) {
  if (const auto value = environment(environmentKey)) {
    if (const auto parsed = parseIntegerSwitch(*value, minimum)) return *parsed;
  }
  if (markerFile) {
    if (const auto text = readMarkerFile(*markerFile)) {
      if (const auto parsed = parseIntegerSwitch(*text, minimum)) return *parsed;
    }
  }
  return defaultValue;
}

}  // namespace parlix
