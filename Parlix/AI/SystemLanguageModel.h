// The platform's on-device language model as the app uses it: availability, languages,
// token counts, and sessions that answer whole or streamed. No such model exists on this
// system: the app's implementation reports it unavailable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

// A failure the model reports while generating. A value; any thread.
class LanguageModelGenerationError : public Error {
 public:
  enum class Case {
    exceededContextWindowSize, assetsUnavailable, guardrailViolation, unsupportedGuide, unsupportedLanguageOrLocale,
    decodingFailure, rateLimited, concurrentRequests, refusal, other,
  };
  LanguageModelGenerationError(Case c, std::string description) : Error(std::move(description)), case_(c) {}
  Case errorCase() const { return case_; }

 private:
  Case case_;
};

// Greedy generation; an optional bound on the answer's tokens.
struct LanguageModelGenerationOptions {
  std::optional<int64_t> maximumResponseTokens;
};

// One conversation with fixed instructions. Any thread; one request at a time.
class LanguageModelSession {
 public:
  using Snapshot = std::function<awaitable<void>(std::string answerSoFar)>;
  virtual ~LanguageModelSession() = default;
  virtual void prewarm() = 0;
  // The whole answer; throws LanguageModelGenerationError.
  virtual awaitable<std::string> respond(std::string prompt, LanguageModelGenerationOptions options) = 0;
  // Hands every snapshot (the whole answer so far) to `onSnapshot` and waits for it.
  virtual awaitable<void> streamResponse(std::string prompt, LanguageModelGenerationOptions options,
                                         Snapshot onSnapshot) = 0;
};

// Any thread.
class SystemLanguageModel {
 public:
  virtual ~SystemLanguageModel() = default;
  virtual bool isAvailable() const = 0;
  // Language codes ("en", "zh", ...).
  virtual std::vector<std::string> supportedLanguages() const = 0;
  // Whether the model can count tokens and tell its context size.
  virtual bool countsTokens() const = 0;
  virtual int64_t contextSize() const = 0;
  virtual awaitable<int64_t> instructionsTokenCount(std::string instructions) = 0;
  virtual awaitable<int64_t> promptTokenCount(std::string prompt) = 0;
  virtual std::shared_ptr<LanguageModelSession> makeSession(std::string instructions) = 0;

  // The app's model: the unavailable one unless another was installed (tests).
  static std::shared_ptr<SystemLanguageModel> systemDefault();
  static void install(std::shared_ptr<SystemLanguageModel> model);
};

}  // namespace parlix
