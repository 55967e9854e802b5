// The session coordinator's published states that the recorder capsule shows: the
// recording state and the state of the rewrite step.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Parlix/Settings/AppDisplayText.h"
#include "Shared/Foundation/UserFacingError.h"

namespace parlix {

// A value; equal when the case (and for `error` the error) is equal.
class RecordingState {
 public:
  enum class Kind { error, idle, checkingASR, recording, processing, injecting };

  static RecordingState idle() { return RecordingState(Kind::idle); }
  static RecordingState checkingASR() { return RecordingState(Kind::checkingASR); }
  static RecordingState recording() { return RecordingState(Kind::recording); }
  static RecordingState processing() { return RecordingState(Kind::processing); }
  static RecordingState injecting() { return RecordingState(Kind::injecting); }
  static RecordingState error(UserFacingError e) { return RecordingState(std::move(e)); }

  Kind kind() const { return kind_; }
  const UserFacingError* errorValue() const { return error_ ? &*error_ : nullptr; }
  // "idle", "checkingASR", "recording", "processing", "injecting", "error(<title>)".
  std::string label() const;
  // recording, processing, injecting or checkingASR: a session is under way.
  bool isActive() const {
    return kind_ == Kind::checkingASR || kind_ == Kind::recording || kind_ == Kind::processing || kind_ == Kind::injecting;
  }

  bool operator==(const RecordingState& other) const { return kind_ == other.kind_ && error_ == other.error_; }

 private:
  explicit RecordingState(Kind kind) : kind_(kind) {}
  explicit RecordingState(UserFacingError e) : kind_(Kind::error), error_(std::move(e)) {}
  Kind kind_;
  std::optional<UserFacingError> error_;
};

// The rewrite step as the capsule shows it. A value; equal when case and payload are.
struct AIEnhancementUIState {
  using Date = std::chrono::system_clock::time_point;
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Enhancing {
    Date startedAt;
    std::string draft;
    bool operator==(const Enhancing&) const = default;
  };
  struct Finalizing {
    Date startedAt;
    std::string finalPreview;
    bool operator==(const Finalizing&) const = default;
  };
  struct Fallback {
    std::optional<AppDisplayText> reason;
    bool operator==(const Fallback&) const = default;
  };
  struct ManualAction {
    std::optional<AppDisplayText> reason;
    std::string finalPreview;
    bool operator==(const ManualAction&) const = default;
  };
  std::variant<Idle, Enhancing, Finalizing, Fallback, ManualAction> value;

  static AIEnhancementUIState idle() { return {Idle{}}; }
  bool isIdle() const { return std::holds_alternative<Idle>(value); }
  // "enhancing", "finalizing", "fallback", "manual_action", "idle".
  std::string_view phaseLabel() const;
  std::optional<Date> startedAt() const;
  // The draft or preview unless it is blank; unchanged otherwise (not trimmed).
  std::optional<std::string> previewText() const;
  // The status line: the fallback or manual reason, else its default text; none for
  // the other phases.
  std::optional<AppDisplayText> statusText() const;

  bool operator==(const AIEnhancementUIState&) const = default;
};

}  // namespace parlix
