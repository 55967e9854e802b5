// Small helpers the cloud streaming engines share: short session ids, elapsed
// milliseconds, and the number and text forms their log lines and metrics use.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/CheckedNumbers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix::cloud {

using Clock = std::chrono::system_clock;
using Date = Clock::time_point;

// The first 8 characters of a session id, as every session line names it.
inline std::string shortId(std::string_view sessionId) { return std::string(sessionId.substr(0, 8)); }

// "[<short id>] <text>": how every log line about a session begins.
inline std::string sessionLine(std::string_view sessionId, std::string_view text) {
  return "[" + shortId(sessionId) + "] " + std::string(text);
}

// The bodies of an engine's setters, run on its queue: replace a field, or one entry of a
// map, with the value.
template <class Slot, class Value>
awaitable<void> assign(Slot& slot, Value value) {
  slot = std::move(value);
  co_return;
}
template <class Map, class Key, class Value>
awaitable<void> assignEntry(Map& map, Key key, Value value) {
  map[std::move(key)] = std::move(value);
  co_return;
}

// Seconds between two instants (negative when `to` is earlier).
inline double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

// Elapsed seconds times 1000, truncated toward zero; 0 when out of range.
inline int64_t elapsedMs(Date from, Date to = Clock::now()) {
  return CheckedNumbers::exactInt64(std::trunc(secondsBetween(from, to) * 1000.0)).value_or(0);
}

// Milliseconds since 1970.
inline int64_t epochMs(Date at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The shortest text that reads back as the same number, with ".0" on whole numbers
// ("2.0", "0.25").
inline std::string decimalSeconds(double seconds) {
  std::string text = fmt::format("{}", seconds);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// "%.1f".
inline std::string oneDecimal(double value) { return fmt::format("{:.1f}", value); }

inline std::string boolText(bool value) { return value ? "true" : "false"; }

// The first `count` characters (grapheme clusters).
inline std::string prefixCharacters(std::string_view text, std::size_t count) {
  return std::string(UnicodeText::prefix(text, count));
}

}  // namespace parlix::cloud
