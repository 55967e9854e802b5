// AppLogger: categories, writing operations and signposts.
#include "Shared/Foundation/AppLogger.h"

#include <array>
#include <mutex>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/LogSampler.h"
#include "Shared/Foundation/LoggingBootstrap.h"

namespace parlix {
namespace {

using C = AppLogger::Category;
constexpr std::array<std::pair<C, std::string_view>, 15> kCategories{{
    {C::app, "App"}, {C::xpc, "XPC"}, {C::orchestrator, "Orchestrator"}, {C::asr, "ASR"}, {C::audio, "Audio"},
    {C::vad, "VAD"}, {C::injection, "Injection"}, {C::hotkey, "Hotkey"}, {C::permissions, "Permissions"},
    {C::network, "Network"}, {C::storage, "Storage"}, {C::inputCompletion, "InputCompletion"},
    {C::positioning, "Positioning"}, {C::codexRuntime, "CodexRuntime"}, {C::grokRuntime, "GrokRuntime"},
}};

std::atomic<OSSignpostID> gNextSignpost{1};

std::string withError(std::string_view message, const std::string& description) {
  std::string text(message);
  text += ": ";
  text += description;
  return text;
}

}  // namespace

std::string_view AppLogger::rawValue(Category category) {
  return kCategories[static_cast<std::size_t>(category)].second;
}

std::optional<AppLogger::Category> AppLogger::categoryFromRawValue(std::string_view raw) {
  for (const auto& [c, name] : kCategories) {
    if (name == raw) return c;
  }
  return std::nullopt;
}

std::string_view AppLogger::signpostName(SignpostInterval interval) {
  switch (interval) {
    case SignpostInterval::hotkeyToInjectionComplete: return "HotkeyToInjectionComplete";
    case SignpostInterval::hotkeyHandlerToPanelAlphaReady: return "HotkeyHandlerToPanelAlphaReady";
    case SignpostInterval::hotkeyToASRReady: return "HotkeyToASRReady";
    case SignpostInterval::asrFinalToInjectionComplete: return "ASRFinalToInjectionComplete";
  }
  return "";
}

std::string_view AppLogger::signpostName(SignpostEvent event) {
  switch (event) {
    case SignpostEvent::hotkeyReceived: return "HotkeyReceived";
    case SignpostEvent::panelVisibleState: return "PanelVisibleState";
    case SignpostEvent::panelAlphaReady: return "PanelAlphaReady";
    case SignpostEvent::asrStart: return "ASRStart";
    case SignpostEvent::asrReady: return "ASRReady";
    case SignpostEvent::asrFinal: return "ASRFinal";
    case SignpostEvent::injectionReady: return "InjectionReady";
    case SignpostEvent::pasteSent: return "PasteSent";
    case SignpostEvent::injectionComplete: return "InjectionComplete";
  }
  return "";
}

AppLogger::AppLogger(Category category)
    : category_(category), label_(std::string(subsystem) + "." + std::string(rawValue(category))) {
  LoggingBootstrap::configureIfNeeded();
  handler_ = LogFacade::makeHandler(label_);
  handler_->setMetadata("category", std::string(rawValue(category)));
}

const AppLogger& AppLogger::shared(Category category) {
  static std::array<std::once_flag, 15> once;
  static std::array<const AppLogger*, 15> instances{};
  const auto index = static_cast<std::size_t>(category);
  std::call_once(once[index], [&] { instances[index] = new AppLogger(category); });
  return *instances[index];
}

const AppLogger& AppLogger::app() { return shared(C::app); }
const AppLogger& AppLogger::xpc() { return shared(C::xpc); }
const AppLogger& AppLogger::orchestrator() { return shared(C::orchestrator); }
const AppLogger& AppLogger::asr() { return shared(C::asr); }
const AppLogger& AppLogger::audio() { return shared(C::audio); }
const AppLogger& AppLogger::vad() { return shared(C::vad); }
const AppLogger& AppLogger::injection() { return shared(C::injection); }
const AppLogger& AppLogger::hotkey() { return shared(C::hotkey); }
const AppLogger& AppLogger::permissions() { return shared(C::permissions); }
const AppLogger& AppLogger::network() { return shared(C::network); }
const AppLogger& AppLogger::storage() { return shared(C::storage); }
const AppLogger& AppLogger::inputCompletion() { return shared(C::inputCompletion); }
const AppLogger& AppLogger::positioning() { return shared(C::positioning); }
const AppLogger& AppLogger::codexRuntime() { return shared(C::codexRuntime); }
const AppLogger& AppLogger::grokRuntime() { return shared(C::grokRuntime); }

void AppLogger::write(LogLevel level, std::string_view message, std::optional<LogTier> tier,
                      LogTier defaultTier) const {
  if (handler_->logLevel() > level) return;
  LogRecord record;
  record.level = level;
  record.message = std::string(message);
  record.metadata = LogMetadata{{"tier", std::string(parlix::rawValue(tier.value_or(defaultTier)))},
                                {"category", std::string(rawValue(category_))}};
  handler_->log(std::move(record));
}

void AppLogger::info(std::string_view m, std::optional<LogTier> t) const { write(LogLevel::info, m, t, LogTier::p1); }
void AppLogger::notice(std::string_view m, std::optional<LogTier> t) const {
  write(LogLevel::notice, m, t, LogTier::p1);
}
void AppLogger::warning(std::string_view m, std::optional<LogTier> t) const {
  write(LogLevel::warning, m, t, LogTier::p0);
}
void AppLogger::error(std::string_view m, std::optional<LogTier> t) const { write(LogLevel::error, m, t, LogTier::p0); }
void AppLogger::error(std::string_view m, const std::exception& e, std::optional<LogTier> t) const {
  write(LogLevel::error, withError(m, e.what()), t, LogTier::p0);
}
void AppLogger::error(std::string_view m, std::exception_ptr e, std::optional<LogTier> t) const {
  if (!e) return error(m, t);
  write(LogLevel::error, withError(m, describe(e)), t, LogTier::p0);
}
void AppLogger::fault(std::string_view m, std::optional<LogTier> t) const {
  write(LogLevel::critical, m, t, LogTier::p0);
}
void AppLogger::fault(std::string_view m, const std::exception& e, std::optional<LogTier> t) const {
  write(LogLevel::critical, withError(m, e.what()), t, LogTier::p0);
}
void AppLogger::fault(std::string_view m, std::exception_ptr e, std::optional<LogTier> t) const {
  if (!e) return fault(m, t);
  write(LogLevel::critical, withError(m, describe(e)), t, LogTier::p0);
}

OSSignpostID AppLogger::beginInterval(SignpostInterval) const { return gNextSignpost.fetch_add(1); }
void AppLogger::endInterval(SignpostInterval, OSSignpostID) const {}
void AppLogger::signpostEvent(SignpostEvent, OSSignpostID) const {}

bool AppLogger::sample(std::string_view key, int64_t every) {
  if (every < 1) return true;
  return LogLimiter::shared().shouldSample(std::string(key), every);
}

void LogIfThrown::operator()(std::exception_ptr error) const {
  if (!error || isCancellation(error)) return;
  AppLogger::app().error("Unhandled error in " + where, error);
}

}  // namespace parlix
