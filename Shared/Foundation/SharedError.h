// The one error type that crosses process boundaries, with its fixed codes and texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/ErrorObject.h"

namespace parlix {

// A value type: build it with the named factory of its case. Any thread.
class SharedError : public Error {
 public:
  enum class Case {
    xpcConnectionFailed, xpcInvalidResponse, xpcServiceUnavailable, xpcTimeout,
    streamNotFound, streamAlreadyExists, streamInvalidState,
    audioInvalidFormat, audioDecodingFailed, audioBufferOverflow,
    asrPermissionDenied, asrEngineUnavailable, asrRecognitionFailed, asrModelNotFound,
    asrNetworkRequired, asrEngineQuotaExceeded, asrEngineAuthFailed, asrEngineRateLimited,
    asrEngineStorageLimitReached,
    encodingFailed, decodingFailed,
    invalidParameter, operationCancelled,
    aiEnhancementFailed, aiRateLimited, aiQuotaExceeded, aiAuthFailed, aiModelNotAvailable,
    aiEnhancementPreemptedByASR, aiModelNotResident,
    unknown,
  };

  static constexpr std::string_view kDomain = "com.tovan.parlix.shared";

  static SharedError xpcConnectionFailed(std::string message);
  static SharedError xpcInvalidResponse();
  static SharedError xpcServiceUnavailable(std::string message);
  static SharedError xpcTimeout();
  static SharedError streamNotFound(std::string message);
  static SharedError streamAlreadyExists(std::string message);
  static SharedError streamInvalidState(std::string message);
  static SharedError audioInvalidFormat(std::string message);
  static SharedError audioDecodingFailed();
  static SharedError audioBufferOverflow();
  static SharedError asrPermissionDenied(std::string message);
  static SharedError asrEngineUnavailable(std::string message);
  static SharedError asrRecognitionFailed(std::string message);
  static SharedError asrModelNotFound(std::string message);
  static SharedError asrNetworkRequired();
  static SharedError asrEngineQuotaExceeded(std::string engine);
  static SharedError asrEngineAuthFailed(std::string engine, std::string reason);
  static SharedError asrEngineRateLimited(std::string engine);
  static SharedError asrEngineStorageLimitReached(std::string engine);
  static SharedError encodingFailed(std::string message);
  static SharedError decodingFailed(std::string message);
  static SharedError invalidParameter(std::string message);
  static SharedError operationCancelled();
  static SharedError aiEnhancementFailed(std::string message);
  static SharedError aiRateLimited(std::string provider, std::string model);
  static SharedError aiQuotaExceeded(std::string provider, std::string model);
  static SharedError aiAuthFailed(std::string provider, std::string model);
  static SharedError aiModelNotAvailable(std::string provider, std::string model);
  static SharedError aiEnhancementPreemptedByASR();
  static SharedError aiModelNotResident();
  static SharedError unknown(std::string message);

  Case errorCase() const { return case_; }
  int code() const;
  // The single text of a one-string case, or the engine / provider of a labelled one.
  const std::string& message() const { return first_; }
  const std::string& engine() const { return first_; }
  const std::string& provider() const { return first_; }
  // The reason of asrEngineAuthFailed, the model of the ai* cases.
  const std::string& reason() const { return second_; }
  const std::string& model() const { return second_; }

  const std::string& errorDescription() const;  // never empty
  std::optional<std::string> failureReason() const;
  std::optional<std::string> recoverySuggestion() const;
  bool isRecoverable() const;

  // Domain kDomain, the fixed code, and the three texts (absent ones as "").
  ErrorObject nsError() const;

  // True for aiModelNotResident, and for any error object of kDomain with code 7007.
  static bool isModelNotResident(std::exception_ptr error);
  static bool isModelNotResident(const ErrorObject& object);

  bool operator==(const SharedError& other) const {
    return case_ == other.case_ && first_ == other.first_ && second_ == other.second_;
  }

 private:
  SharedError(Case c, std::string first, std::string second);

  Case case_;
  std::string first_;
  std::string second_;
  std::string description_;
};

}  // namespace parlix
