// What one engine hands back when a session is finalized.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/EngineType.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {

// A value inside the speech service; it never leaves the process and has no JSON form.
struct FinalizeResult {
  // complete, partial (with a reason) or failed (with the engine's error, unchanged).
  struct Status {
    enum class Kind { partial, failed, complete };
    Kind kind = Kind::complete;
    std::string reason;          // partial only
    std::exception_ptr error;    // failed only

    static Status complete() { return {Kind::complete, {}, nullptr}; }
    static Status partial(std::string reason) { return {Kind::partial, std::move(reason), nullptr}; }
    static Status failed(std::exception_ptr error) { return {Kind::failed, {}, std::move(error)}; }

    bool isSuccess() const { return kind != Kind::failed; }
    bool isComplete() const { return kind == Kind::complete; }
  };

  Status status;
  std::vector<RecognitionResult> results;  // in the order the engine produced them
  EngineType engineType = EngineType::appleSpeech;

  static FinalizeResult complete(std::vector<RecognitionResult> results, EngineType engine);
  static FinalizeResult partial(std::string reason, std::vector<RecognitionResult> results, EngineType engine);
  static FinalizeResult failed(std::exception_ptr error, EngineType engine);

  // The first final result; without one, the longest text (in user-perceived characters),
  // the earliest on ties; nullopt without results.
  std::optional<RecognitionResult> bestResult() const;
};

}  // namespace parlix
