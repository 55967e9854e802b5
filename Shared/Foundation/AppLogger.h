// AppLogger: the one front through which every process writes diagnostic lines.
//
//   AppLogger::asr().info(fmt::format("[ASR] started {}", shortId));     // tier p1
//   AppLogger::xpc().warning("peer went away");                          // tier p0
//   AppLogger::app().error("save failed", error);                        // ": <what()>" appended
//   if (AppLogger::sample("xpc.start.detail", 20)) AppLogger::xpc().info(...);
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Foundation/LogLevel.h"

namespace parlix {

class LogHandler;

using OSSignpostID = uint64_t;

// Fifteen shared instances, one per category, made on first use (which also sets up
// logging for the process). Immutable; every method: any thread.
class AppLogger {
 public:
  enum class Category {
    app, xpc, orchestrator, asr, audio, vad, injection, hotkey, permissions, network, storage,
    inputCompletion, positioning, codexRuntime, grokRuntime,
  };
  static std::string_view rawValue(Category category);
  static std::optional<Category> categoryFromRawValue(std::string_view raw);  // case-sensitive

  enum class SignpostInterval {
    hotkeyToInjectionComplete, hotkeyHandlerToPanelAlphaReady, hotkeyToASRReady, asrFinalToInjectionComplete,
  };
  enum class SignpostEvent {
    hotkeyReceived, panelVisibleState, panelAlphaReady, asrStart, asrReady, asrFinal, injectionReady,
    pasteSent, injectionComplete,
  };
  static std::string_view signpostName(SignpostInterval interval);
  static std::string_view signpostName(SignpostEvent event);

  static constexpr std::string_view subsystem = "com.tovan.parlix";

  static const AppLogger& app();
  static const AppLogger& xpc();
  static const AppLogger& orchestrator();
  static const AppLogger& asr();
  static const AppLogger& audio();
  static const AppLogger& vad();
  static const AppLogger& injection();
  static const AppLogger& hotkey();
  static const AppLogger& permissions();
  static const AppLogger& network();
  static const AppLogger& storage();
  static const AppLogger& inputCompletion();
  static const AppLogger& positioning();
  static const AppLogger& codexRuntime();
  static const AppLogger& grokRuntime();
  static const AppLogger& shared(Category category);

  Category category() const { return category_; }
  const std::string& label() const { return label_; }  // "com.tovan.parlix.<raw value>"

  // Default tier: p1 for info and notice, p0 for the rest.
  void info(std::string_view message, std::optional<LogTier> tier = std::nullopt) const;
  void notice(std::string_view message, std::optional<LogTier> tier = std::nullopt) const;
  void warning(std::string_view message, std::optional<LogTier> tier = std::nullopt) const;
  void error(std::string_view message, std::optional<LogTier> tier = std::nullopt) const;
  void error(std::string_view message, const std::exception& error, std::optional<LogTier> tier = std::nullopt) const;
  void error(std::string_view message, std::exception_ptr error, std::optional<LogTier> tier = std::nullopt) const;
  void fault(std::string_view message, std::optional<LogTier> tier = std::nullopt) const;
  void fault(std::string_view message, const std::exception& error, std::optional<LogTier> tier = std::nullopt) const;
  void fault(std::string_view message, std::exception_ptr error, std::optional<LogTier> tier = std::nullopt) const;
  // Debug lines are never written.
  void debug(std::string_view, const char* = __builtin_FILE(), int = __builtin_LINE()) const {}

  // Pipeline timing marks. There is no signpost facility here: these keep their names
  // and identifiers and write nothing.
  OSSignpostID beginInterval(SignpostInterval interval) const;
  void endInterval(SignpostInterval interval, OSSignpostID signpostID) const;
  void signpostEvent(SignpostEvent event, OSSignpostID signpostID) const;

  // Ask before writing a line that could repeat many times a second: yes for one call in
  // `every` per key; `every` below 1 is always yes and counts nothing.
  static bool sample(std::string_view key, int64_t every);

 private:
  explicit AppLogger(Category category);
  void write(LogLevel level, std::string_view message, std::optional<LogTier> tier, LogTier defaultTier) const;

  Category category_;
  std::string label_;
  std::shared_ptr<LogHandler> handler_;
};

// A completion handler for co_spawn that logs an escaped error once (cancellation is
// not an error):  co_spawn(ex, work(), logIfThrown("stream sweep"));
struct LogIfThrown {
  std::string where;
  void operator()(std::exception_ptr error) const;
};
inline LogIfThrown logIfThrown(std::string where) { return LogIfThrown{std::move(where)}; }

}  // namespace parlix
