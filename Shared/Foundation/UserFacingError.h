// What the user is shown for a failure: a Chinese title and message, actions, flags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/SharedError.h"

namespace parlix {

// A plain value. Any thread.
struct UserFacingError {
  enum class Kind {
    serviceConnectionFailed, processingTimeout, serviceCommunicationError, sessionStateError,
    invalidAudioFormat, audioDecodingFailed, audioBufferOverflow, permissionRequired,
    engineUnavailable, recognitionFailed, modelNotInstalled, networkRequired, quotaExceeded,
    apiKeyInvalid, rateLimited, dataFormatError, invalidParameter, cancelled, unknown,
    aiEnhancementFailed, aiRateLimited, aiQuotaExceeded, aiKeyInvalid, aiModelUnavailable,
    injectionFailed, transcriptionInterrupted, generic,
  };
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  enum class SettingsDestination { apiKeys, permissions, engines };
  static std::string_view rawValue(SettingsDestination destination);
  static std::optional<SettingsDestination> destinationFromRawValue(std::string_view raw);

  struct Action {
    enum class Case { openSettings, retry, viewHistory, dismiss };
    Case action = Case::dismiss;
    SettingsDestination destination = SettingsDestination::apiKeys;  // openSettings only

    static Action openSettings(SettingsDestination d) { return {Case::openSettings, d}; }
    static Action retry() { return {Case::retry}; }
    static Action viewHistory() { return {Case::viewHistory}; }
    static Action dismiss() { return {Case::dismiss}; }

    std::string_view label() const;
    std::string_view systemImage() const;
    bool operator==(const Action& o) const {
      return action == o.action && (action != Case::openSettings || destination == o.destination);
    }
  };

  UserFacingError(std::string title, std::string message, std::vector<Action> actions, bool isRecoverable,
                  bool showsInMenuBar, std::vector<std::string> localizationArguments = {},
                  std::optional<std::string> localizationFormat = std::nullopt, bool shouldLocalizeMessage = true);

  static UserFacingError from(const SharedError& error);
  static UserFacingError fromRawMessage(std::string_view message);
  static UserFacingError fromLocalizableMessage(std::string_view message);

  std::string title;
  std::string message;
  std::vector<Action> actions;
  bool isRecoverable;
  bool showsInMenuBar;
  Kind kind;  // follows from title
  std::vector<std::string> localizationArguments;
  std::optional<std::string> localizationFormat;
  bool shouldLocalizeMessage;

  bool operator==(const UserFacingError&) const = default;
};

}  // namespace parlix
