// The speech analyser as a unified engine.
#include "Tympan/Apple/SpeechAnalyzerAdapter.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Apple/Retaining.h"
#include "Tympan/Apple/SessionLimit.h"

namespace parlix {

namespace {

std::string_view id8(const std::string& id) { return std::string_view(id).substr(0, 8); }

std::string_view statusName(platform::AssetStatus status) {
  switch (status) {
    case platform::AssetStatus::unsupported: return "unsupported";
    case platform::AssetStatus::supported: return "supported";
    case platform::AssetStatus::downloading: return "downloading";
    case platform::AssetStatus::installed: return "installed";
  }
  return "unknown";
}

std::string describe(const RecognitionConfig& config) {
  nlohmann::json advanced = nullptr;
  if (config.asrAdvancedConfig) advanced = *config.asrAdvancedConfig;
  return fmt::format("RecognitionConfig(language: {}, sampleRate: {}, channels: {}, asrAdvancedConfig: {})",
                     config.language, config.sampleRate, config.channels, advanced.dump());
}

// Reads the download's progress twice a second until told to stop; runs off the adapter.
awaitable<void> reportProgress(std::shared_ptr<platform::AssetInstallationRequest> request, std::string locale,
                               std::shared_ptr<std::atomic<bool>> stop) {
  auto executor = co_await asio::this_coro::executor;
  while (!*stop) {
    const int percent = static_cast<int>(request->fractionCompleted() * 100);
    AppLogger::asr().debug(fmt::format("⏳ Model download progress {}% for {}", percent, locale));
    asio::steady_timer pause(executor, SpeechAnalyzerAdapter::kProgressInterval);
    co_await pause.async_wait(use_awaitable);
  }
}

SharedError asSharedError(const platform::SpeechError& error) { return SharedError::asrEngineUnavailable(error.what()); }

}  // namespace

std::shared_ptr<SpeechAnalyzerAdapter> SpeechAnalyzerAdapter::make(asio::any_io_executor executor,
                                                                   int maxConcurrentSessions,
                                                                   SpeechAnalyzerSource source,
                                                                   double evictionIdleSeconds) {
  return std::shared_ptr<SpeechAnalyzerAdapter>(
      new SpeechAnalyzerAdapter(std::move(executor), maxConcurrentSessions, std::move(source), evictionIdleSeconds));
}

SpeechAnalyzerAdapter::SpeechAnalyzerAdapter(asio::any_io_executor executor, int maxConcurrentSessions,
                                             SpeechAnalyzerSource source, double evictionIdleSeconds)
    : queue_(std::move(executor), "com.tovan.parlix.asr.speech-analyzer-adapter"),
      maxConcurrentSessions_(maxConcurrentSessions),
      source_(std::move(source)),
      evictionIdleSeconds_(evictionIdleSeconds) {
  AppLogger::asr().info("✅ SpeechAnalyzerAdapter initialized");
}

size_t SpeechAnalyzerAdapter::sessionCount() const {
  return queue_.sync([this] { return sessions_.size(); });
}

awaitable<bool> SpeechAnalyzerAdapter::isAvailable() { co_return !source_.supportedLocales().empty(); }

awaitable<void> SpeechAnalyzerAdapter::startSession(std::string sessionId, RecognitionConfig config) {
  return onQueue(queue_, retaining(shared_from_this(), doStartSession(std::move(sessionId), std::move(config))));
}

awaitable<void> SpeechAnalyzerAdapter::doStartSession(std::string sessionId, RecognitionConfig config) {
  if (sessions_.count(sessionId) != 0) {
    AppLogger::asr().debug(fmt::format("ℹ️ Session {} already exists, reusing", id8(sessionId)));
    co_return;
  }
  if (static_cast<int>(sessions_.size()) >= maxConcurrentSessions_) {
    static constexpr SessionLimitTexts kTexts{"⚠️ SpeechAnalyzerAdapter: Max sessions reached (", "🧹 Force cleaning: "};
    const std::function<void(const std::string&)> forget = [this](const std::string& id) { sessions_.erase(id); };
    co_await makeRoomForSession(sessions_, maxConcurrentSessions_, evictionIdleSeconds_, kTexts, sessionId, forget);
  }
  co_await ensureModelInstalled(config.language);
  std::optional<SpeechAnalyzerAdvancedOptions> options;
  if (config.asrAdvancedConfig) options = config.asrAdvancedConfig->speechAnalyzer;
  auto session = SpeechAnalyzerSession::make(queue_.executor().get_inner_executor(), sessionId, config.language,
                                             config.sampleRate, config.channels, std::move(options),
                                             source_.makeAnalyzer);
  co_await session->start();
  if (sessions_.count(sessionId) != 0) {
    // Started meanwhile by another call for the same id: keep that one.
    co_await session->cancel();
    co_return;
  }
  sessions_[sessionId] = session;
  AppLogger::asr().info(fmt::format("✅ SpeechAnalyzer session started: {}, config: {}", id8(sessionId), describe(config)));
}

awaitable<void> SpeechAnalyzerAdapter::ensureModelInstalled(std::string locale) {
  const auto installed = source_.installedLocales();
  if (std::find(installed.begin(), installed.end(), locale) != installed.end()) {
    AppLogger::asr().debug("📦 SpeechAnalyzer model already installed for " + locale);
    co_return;
  }
  const auto status = source_.assetStatus(locale);
  if (status == platform::AssetStatus::unsupported) {
    throw SharedError::asrEngineUnavailable("Locale not supported by SpeechAnalyzer: " + locale);
  }
  std::shared_ptr<platform::AssetInstallationRequest> request;
  try {
    request = source_.installationRequest(locale);
  } catch (const platform::SpeechError& error) {
    throw asSharedError(error);
  }
  if (!request) {
    AppLogger::asr().debug(fmt::format("ℹ️ No installation request returned for {} (status={})", locale, statusName(status)));
    co_return;
  }

  AppLogger::asr().notice("⬇️ Installing SpeechAnalyzer model for " + locale + "...");
  const auto startedAt = std::chrono::steady_clock::now();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(queue_.executor().get_inner_executor(), reportProgress(request, locale, stop), logIfThrown("model progress"));
  auto installedBox = std::make_shared<OnceBox<void>>();
  request->downloadAndInstall([installedBox](const std::optional<platform::SpeechError>& error) {
    if (error) {
      installedBox->fail(std::make_exception_ptr(asSharedError(*error)));
    } else {
      installedBox->resume();
    }
  });
  try {
    co_await installedBox->wait();
  } catch (...) {
    *stop = true;
    AppLogger::asr().error("❌ Failed to install SpeechAnalyzer model for " + locale, std::current_exception());
    throw;
  }
  *stop = true;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  AppLogger::asr().notice(fmt::format("✅ Model installed for {} in {:.2f}s", locale, seconds));
}

awaitable<std::vector<RecognitionResult>> SpeechAnalyzerAdapter::pushAudio(std::string sessionId,
                                                                          std::vector<uint8_t> data) {
  auto body = [](std::shared_ptr<SpeechAnalyzerAdapter> self, std::string sessionId,
                 std::vector<uint8_t> data) -> awaitable<std::vector<RecognitionResult>> {
    const auto found = self->sessions_.find(sessionId);
    if (found == self->sessions_.end()) throw SharedError::streamNotFound(sessionId);
    auto session = found->second;
    co_return co_await session->pushAudio(std::move(data));
  };
  return onQueue(queue_, body(shared_from_this(), std::move(sessionId), std::move(data)));
}

awaitable<FinalizeResult> SpeechAnalyzerAdapter::finalize(std::string sessionId, double) {
  return onQueue(queue_, retaining(shared_from_this(), doFinalize(std::move(sessionId))));
}

awaitable<FinalizeResult> SpeechAnalyzerAdapter::doFinalize(std::string sessionId) {
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) throw SharedError::streamNotFound(sessionId);
  auto session = found->second;
  const auto startedAt = std::chrono::steady_clock::now();
  auto results = RecognitionResult::markingSessionFinalOnLastFinal(co_await session->finalize());
  if (auto current = sessions_.find(sessionId); current != sessions_.end() && current->second == session) {
    sessions_.erase(current);
  }
  const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();

  if (std::any_of(results.begin(), results.end(), [](const RecognitionResult& r) { return r.isFinal; })) {
    AppLogger::asr().notice(fmt::format("✅ SpeechAnalyzer finalize complete: {}, {} results, duration: {:.2f}s",
                                        id8(sessionId), results.size(), duration));
    co_return FinalizeResult::complete(std::move(results), EngineType::speechAnalyzer);
  }
  if (!results.empty()) {
    AppLogger::asr().warning(fmt::format("⚠️ SpeechAnalyzer finalize partial: {}, no final results, {} partial results",
                                         id8(sessionId), results.size()));
    co_return FinalizeResult::partial("No final results received, only partial", std::move(results),
                                      EngineType::speechAnalyzer);
  }
  AppLogger::asr().error(fmt::format("❌ SpeechAnalyzer finalize failed: {}, no results", id8(sessionId)));
  co_return FinalizeResult::failed(
      std::make_exception_ptr(SharedError::asrEngineUnavailable("No results received from SpeechAnalyzer")),
      EngineType::speechAnalyzer);
}

awaitable<void> SpeechAnalyzerAdapter::cancel(std::string sessionId) {
  auto body = [](std::shared_ptr<SpeechAnalyzerAdapter> self, std::string sessionId) -> awaitable<void> {
    const auto found = self->sessions_.find(sessionId);
    if (found == self->sessions_.end()) co_return;
    auto session = found->second;
    co_await session->cancel();
    if (auto current = self->sessions_.find(sessionId); current != self->sessions_.end() && current->second == session) {
      self->sessions_.erase(current);
    }
    AppLogger::asr().info(fmt::format("🚫 SpeechAnalyzer session cancelled: {}", id8(sessionId)));
  };
  return onQueue(queue_, body(shared_from_this(), std::move(sessionId)));
}

}  // namespace parlix
