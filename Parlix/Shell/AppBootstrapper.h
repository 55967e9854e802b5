// Start-up phase tracking: each phase is begun, then succeeds, fails or is skipped;
// every change is logged under "[bootstrap]" and posted as bootstrapPhaseChanged.
//
//   auto phase = AppBootstrapper::begin(BootstrapPhase::menuBar);
//   ...
//   phase.succeed();
//   auto ready = AppBootstrapper::track(BootstrapPhase::xpcPrewarm, [&] { return prewarm(); });
//
// Purely diagnostic: nothing waits for a phase. Main thread (posting is synchronous on
// the caller's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Parlix/Shell/BootstrapPhase.h"
#include "Parlix/Shell/SilentTry.h"

namespace parlix {

class NotificationCenter;

// Where phase changes are posted; the log always gets them.
struct BootstrapReporter {
  // nullptr: nothing is posted.
  NotificationCenter* center = nullptr;
  // The default centre, or none when a test runner hosts the process.
  static const BootstrapReporter& standard();
};

// One running phase: copied by value, owns nothing. Every outcome call logs and posts
// again; a token dropped without an outcome leaves only its begin line and post.
struct BootstrapPhaseToken {
  BootstrapPhase phase;
  std::chrono::system_clock::time_point startedAt;
  const BootstrapReporter* reporter = &BootstrapReporter::standard();

  void succeed() const;
  void fail(std::string_view reason) const;
  void skip(std::string_view reason) const;

  // Whole milliseconds from `startedAt` to `now`, truncated toward zero.
  static std::int64_t elapsedMilliseconds(std::chrono::system_clock::time_point startedAt,
                                          std::chrono::system_clock::time_point now);
};

class AppBootstrapper {
 public:
  static BootstrapPhaseToken begin(BootstrapPhase phase,
                                   const BootstrapReporter& reporter = BootstrapReporter::standard());

  // Begins `phase` and runs `body` once: its value (for a body without one: true) and
  // success, or, when it throws, nothing and a failure with the error's description.
  // Never throws.
  template <class Body>
  static SilentResult<std::invoke_result_t<Body>> track(
      BootstrapPhase phase, Body&& body, const BootstrapReporter& reporter = BootstrapReporter::standard()) {
    const auto token = begin(phase, reporter);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
        std::forward<Body>(body)();
        token.succeed();
        return true;
      } else {
        auto value = std::forward<Body>(body)();
        token.succeed();
        return value;
      }
    } catch (...) {
      token.fail(describeError(std::current_exception()));
      return {};
    }
  }

 private:
  static std::string describeError(std::exception_ptr error);
};

}  // namespace parlix
