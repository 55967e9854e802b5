// An analyser whose results the test scripts, for the session rules that real speech
// cannot pin down (retractions, overlapping ranges, a results sequence that never ends).
#pragma once

#include <mutex>

#include "Platform/Speech/SpeechAnalyzer.h"

namespace parlix::test {

// Any thread; the test thread plays the analyser's thread.
class ScriptedAnalyzer : public platform::SpeechAnalyzer {
 public:
  void start(Handlers handlers) override {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
  }
  void append(const platform::PcmBuffer& buffer) override {
    std::lock_guard lock(mutex_);
    appendedFrames += buffer.frameLength();
  }
  void finishInput() override {
    std::lock_guard lock(mutex_);
    inputFinished = true;
  }
  void finalizeThroughEndOfInput(Completion done) override {
    finishInput();
    done(std::nullopt);
    if (endsWithInput) handlers_.finished(std::nullopt);
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled = true;
  }

  // A transcriber result; the range in seconds.
  void emit(std::string text, bool isFinal, std::optional<double> start = std::nullopt,
            std::optional<double> end = std::nullopt) {
    handlers_.result(platform::TranscriberResult{std::move(text), isFinal, start, end, std::nullopt});
  }

  bool endsWithInput = true;  // false: the results sequence never ends
  uint64_t appendedFrames = 0;
  bool inputFinished = false;
  bool cancelled = false;

 private:
  std::mutex mutex_;
  Handlers handlers_;
};

}  // namespace parlix::test
