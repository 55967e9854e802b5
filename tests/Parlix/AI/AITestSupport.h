// What the language-model tests share: a main thread to run on, an HTTP client, a
// loopback fake, a speed store in memory and the log lines written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/AIProviderRunning.h"
#include "Platform/Net/HttpClient.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"
#include "tests/fakes/FakeServer.h"

namespace parlix::test {

inline AIEnhancementPromptMessages promptMessages(std::optional<std::string> effort = std::nullopt) {
  return AIEnhancementPromptMessages{"SYSTEM", "USER", std::move(effort), std::nullopt, std::nullopt};
}

inline AIProviderRunRequest runRequest(AIProvider provider, std::string model, std::optional<std::string> baseURL,
                                       std::string text = "hello there",
                                       AIProviderRunRequest::OutputMode mode = AIProviderRunRequest::OutputMode::enhancement,
                                       std::optional<std::string> key = std::string("sk-test")) {
  return AIProviderRunRequest::make(std::move(text), provider, std::move(model), std::move(baseURL), std::move(key),
                                    8000, promptMessages(), std::nullopt, mode);
}

// "<case>: <message>" of a SharedError, "<type>: <what>" of anything else.
template <class Work>
std::string failureOf(Work&& work) {
  try {
    work();
  } catch (const SharedError& error) {
    return "SharedError " + std::to_string(static_cast<int>(error.errorCase())) + ": " + error.message() +
           (error.model().empty() ? "" : "/" + error.model());
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "no error";
}

inline std::string sharedFailure(SharedError error) {
  return "SharedError " + std::to_string(static_cast<int>(error.errorCase())) + ": " + error.message() +
         (error.model().empty() ? "" : "/" + error.model());
}

class AIFixture : public ::testing::Test {
 protected:
  template <class T>
  T run(awaitable<T> work) {
    return runSync(io_, std::move(work));
  }
  // Runs what is queued on the main thread.
  void drainQueued() {
    io_.restart();
    io_.poll();
  }

  std::shared_ptr<LogRecorder> log_ = LogRecorder::install();
  asio::io_context& io_ = mainThreadContext();
  std::shared_ptr<platform::HttpClient> http_ = std::make_shared<platform::HttpClient>(io_.get_executor());
  fakes::FakeServer server_;
  AIModelSpeedMeasurements speeds_{nullptr};
};

}  // namespace parlix::test
