// The records of an accessibility write and of landing checks: the selection range, the
// plan of one insertion, how a paste landed and how a write ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// A selected range (or the caret, with length 0) in UTF-16 units.
struct AXTextSelectionRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const AXTextSelectionRange&) const = default;
};

// What inserting a text over a field's selection gives. A value.
struct AXTextInsertionPlan {
  std::string currentValue;
  AXTextSelectionRange originalSelection;
  std::string insertedText;
  std::string expectedValue;
  AXTextSelectionRange expectedCaret;  // right after the inserted text, length 0

  // nullopt when the selection is negative or reaches past the value's end (in UTF-16
  // units); otherwise the value with the selected range replaced by the text.
  static std::optional<AXTextInsertionPlan> make(const std::string& currentValue, AXTextSelectionRange selection,
                                                 const std::string& insertedText);
  bool operator==(const AXTextInsertionPlan&) const = default;
};

enum class PasteLandingState { landed, unchanged, mismatch, unreadable };
inline constexpr EnumTable<PasteLandingState, 4> kPasteLandingStateTable{{{
    {PasteLandingState::landed, "landed"},
    {PasteLandingState::unchanged, "unchanged"},
    {PasteLandingState::mismatch, "mismatch"},
    {PasteLandingState::unreadable, "unreadable"},
}}};

struct AXTextVerification {
  bool contentVerified = false;
  bool caretVerified = false;
  PasteLandingState landing = PasteLandingState::unreadable;
  bool operator==(const AXTextVerification&) const = default;
};

// How an accessibility write ended.
struct AXTextWriteOutcome {
  enum class Kind { contentOnly, notAttempted, failedAfterWrite, verified };
  Kind kind = Kind::notAttempted;
  std::string reason;  // contentOnly, notAttempted, failedAfterWrite
  bool contentVerified = false;  // failedAfterWrite
  bool caretVerified = false;    // failedAfterWrite

  static AXTextWriteOutcome contentOnly(std::string reason) { return {Kind::contentOnly, std::move(reason), true, false}; }
  static AXTextWriteOutcome notAttempted(std::string reason) { return {Kind::notAttempted, std::move(reason), false, false}; }
  static AXTextWriteOutcome failedAfterWrite(std::string reason, bool content, bool caret) {
    return {Kind::failedAfterWrite, std::move(reason), content, caret};
  }
  static AXTextWriteOutcome verified() { return {Kind::verified, {}, true, true}; }
  bool operator==(const AXTextWriteOutcome&) const = default;
};

}  // namespace parlix
