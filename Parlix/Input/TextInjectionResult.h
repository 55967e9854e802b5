// The answer of a text injection: whether and how the text arrived, and what was checked.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Parlix/Input/InjectionTargetClass.h"
#include "Parlix/Input/TextInjectionConfig.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class InjectionResultStatus { verifiedCorrect, sentUnverified, copiedToClipboard, failed };
inline constexpr EnumTable<InjectionResultStatus, 4> kInjectionResultStatusTable{{{
    {InjectionResultStatus::verifiedCorrect, "verifiedCorrect"},
    {InjectionResultStatus::sentUnverified, "sentUnverified"},
    {InjectionResultStatus::copiedToClipboard, "copiedToClipboard"},
    {InjectionResultStatus::failed, "failed"},
}}};
// Every status but failed counts as done for the history.
inline bool succeededForHistory(InjectionResultStatus status) { return status != InjectionResultStatus::failed; }

// A value, compared field by field (the paste time included).
struct TextInjectionResult {
  using Time = std::chrono::system_clock::time_point;

  bool success = false;       // the text was sent or copied
  std::string text;           // what was to be injected
  InjectionStrategy usedStrategy = InjectionStrategy::commandV;
  InjectionResultStatus resultStatus = InjectionResultStatus::failed;
  int retryCount = 0;         // 1 when a paste was sent again after a failed landing check
  std::optional<std::string> error;  // the failure, or a note such as "caret_verification_failed"
  std::optional<InjectionTargetClass> targetClass;
  std::optional<bool> clipboardRestored;  // absent: not (yet) decided
  bool contentVerified = false;
  std::optional<bool> caretVerified;  // absent: not checked
  bool plainTextClipboard = false;
  bool restoreScheduledAfterPaste = false;
  std::optional<Time> pasteSentAt;
  bool verificationDeferred = false;

  // The fields in the order callers give them; an absent status is derived (failed
  // without success, copiedToClipboard for the clipboard strategy, else sentUnverified),
  // and an absent contentVerified is whether the status is verifiedCorrect.
  struct Fields {
    bool success = false;
    std::string text{};
    InjectionStrategy usedStrategy = InjectionStrategy::commandV;
    int retryCount = 0;
    std::optional<std::string> error{};
    std::optional<InjectionResultStatus> resultStatus{};
    std::optional<InjectionTargetClass> targetClass{};
    std::optional<bool> clipboardRestored{};
    std::optional<bool> contentVerified{};
    std::optional<bool> caretVerified{};
    bool plainTextClipboard = false;
    bool restoreScheduledAfterPaste = false;
    std::optional<Time> pasteSentAt{};
    bool verificationDeferred = false;
  };
  static TextInjectionResult make(Fields fields);

  // Read back and found in place, the caret included (an unchecked caret counts).
  bool verified() const {
    return resultStatus == InjectionResultStatus::verifiedCorrect && contentVerified && caretVerified != false;
  }
  bool operator==(const TextInjectionResult&) const = default;
};

}  // namespace parlix
