// What was read from a text field: its text, what shows of it, the selection, and whose
// field it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace parlix {

// A range in UTF-16 units.
struct FocusedTextRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const FocusedTextRange&) const = default;
};

struct FocusedFieldSnapshot {
  std::optional<std::string> fullText;
  std::optional<std::string> visibleText;
  std::optional<std::string> selectedText;
  std::optional<int32_t> appPID;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<FocusedTextRange> selectedRangeUTF16;
  std::chrono::system_clock::time_point capturedAt;
  bool operator==(const FocusedFieldSnapshot&) const = default;
};

}  // namespace parlix
