// Log-and-continue: run a step that is worth doing but not worth failing for, swallow
// its error and leave one warning that names the step, the error and where it was run.
//
//   silentDiscard("storage.update.stopWatchdog", &AppLogger::storage(), [&] { store.update(record); });
//   auto size = silentTry([&] { return "audio.size." + reason; }, &AppLogger::audio(), [&] { return file.size(); });
//   auto tail = co_await silentTryAsync("audio.tail.stop", &AppLogger::audio(), recorder.waitForTail());
//
// Labels read area.action.occasion. A failure logs, at warning level,
// "[silentTry/<label>] <error> — <folder>/<file>:<line>"; with no logger it logs nothing.
// None of these throws.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Where a step was written; by default the caller's file ("<folder>/<file>") and line.
struct CallSite {
  CallSite(std::source_location where = std::source_location::current());
  CallSite(std::string file, unsigned line) : file(std::move(file)), line(line) {}
  std::string file;
  unsigned line = 0;
};

// What a step gives back: its value, or for a step without one whether it succeeded.
template <class T>
using SilentResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace silent_detail {

void logFailure(const AppLogger* logger, std::string_view label, std::exception_ptr error, const CallSite& site);

// A label is text or a function giving text (evaluated only when it is needed).
template <class Label>
std::string text(Label&& label) {
  if constexpr (std::is_invocable_v<Label>) {
    return std::string(std::forward<Label>(label)());
  } else {
    return std::string(std::forward<Label>(label));
  }
}

}  // namespace silent_detail

// Runs `step` on the caller's thread. The label is evaluated only after a failure, and
// only when there is a logger.
template <class Label, class Step>
SilentResult<std::invoke_result_t<Step>> silentTry(Label&& label, const AppLogger* logger, Step&& step,
                                                    CallSite site = {}) {
  using T = std::invoke_result_t<Step>;
  try {
    if constexpr (std::is_void_v<T>) {
      std::forward<Step>(step)();
      return true;
    } else {
      return std::optional<T>(std::forward<Step>(step)());
    }
  } catch (...) {
    if (logger != nullptr) {
      silent_detail::logFailure(logger, silent_detail::text(std::forward<Label>(label)), std::current_exception(),
                                site);
    }
  }
  if constexpr (std::is_void_v<T>) {
    return false;
  } else {
    return std::nullopt;
  }
}

// silentTry for a step without a result.
template <class Label, class Step>
void silentDiscard(Label&& label, const AppLogger* logger, Step&& step, CallSite site = {}) {
  static_assert(std::is_void_v<std::invoke_result_t<Step>>, "silentDiscard runs steps without a result");
  silentTry(std::forward<Label>(label), logger, std::forward<Step>(step), std::move(site));
}

// Awaits `step` and resumes on the caller's executor. Unlike the synchronous forms, the
// label is taken as text before the step runs, whether or not it fails. Every error
// is consumed, cancellation included.
template <class T>
awaitable<SilentResult<T>> silentTryAsync(std::string label, const AppLogger* logger, awaitable<T> step,
                                          CallSite site = {}) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(step);
      co_return true;
    } else {
      T value = co_await std::move(step);
      co_return std::optional<T>(std::move(value));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (logger != nullptr) silent_detail::logFailure(logger, label, error, site);
  co_return SilentResult<T>{};
}

}  // namespace parlix
