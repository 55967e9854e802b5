// What the preferences manager needs of subsystems that come later: unloading local
// language models, and checking a recognition key against its provider. Until those
// exist the app runs with the implementations below, which answer as "nothing loaded"
// and "service not reachable".
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "Parlix/Settings/ASREngine.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

// The local language-model client's unload.
class LocalModelUnloading {
 public:
  virtual ~LocalModelUnloading() = default;
  virtual awaitable<void> unload(std::string modelID) = 0;
};

// No local model runtime: nothing is loaded, so nothing needs unloading.
class NoLocalModelRuntime final : public LocalModelUnloading {
 public:
  awaitable<void> unload(std::string) override { co_return; }
};

// A failed key check of the batch recognition client, as the settings word it.
class ASRKeyCheckError : public Error {
 public:
  enum class Kind { httpStatus, elevenLabsQuotaExceeded, elevenLabsQuotaNearlyExhausted, missingAPIKey, other };
  ASRKeyCheckError(Kind kind, int status, const std::string& text) : Error(text), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  int status() const { return status_; }  // the HTTP status for httpStatus

 private:
  Kind kind_;
  int status_;
};

// Checks a recognition key for an engine and an optional endpoint; throws on failure
// (SharedError, RemoteError, ASRKeyCheckError or a network error).
class ASRKeyVerifying {
 public:
  virtual ~ASRKeyVerifying() = default;
  virtual awaitable<void> verifyAPIKey(ASREngine engine, std::string apiKey, std::optional<std::string> endpoint,
                                       std::chrono::milliseconds timeout) = 0;
};

// No batch recognition client yet: every check fails as the service not being reachable.
class NoASRKeyVerifier final : public ASRKeyVerifying {
 public:
  awaitable<void> verifyAPIKey(ASREngine, std::string, std::optional<std::string>, std::chrono::milliseconds) override {
    throw ASRKeyCheckError(ASRKeyCheckError::Kind::other, 0, "recognition key checks are not available");
    co_return;
  }
};

}  // namespace parlix
