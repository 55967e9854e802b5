// Starting a stream's engine sessions ahead of its audio.
#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "Tympan/Service/Tympan.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

// An endpoint as the diagnostic line shows it: without user information, query or
// fragment, which can carry credentials.
std::string redactedEndpoint(std::string_view endpoint) {
  std::string_view rest = endpoint;
  std::string out;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    out = std::string(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto authorityEnd = rest.find('/');
  const auto at = rest.substr(0, authorityEnd).rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return out + std::string(rest);
}

// The diagnostic line of what a Deepgram session will use, written whenever Deepgram may
// be involved in the start.
void logDeepgramConfig(const SessionControlPlaneConfig& config) {
  const auto engineConfig = config.engineConfigs.find(EngineType::deepgram);
  const bool hasEngineConfig = engineConfig != config.engineConfigs.end();
  std::optional<DeepgramAdvancedOptions> options = config.globalConfig.deepgramAdvanced;
  if (!options && config.advancedConfig) options = config.advancedConfig->deepgram;
  const bool requested = config.requestedEngines &&
                         std::find(config.requestedEngines->begin(), config.requestedEngines->end(),
                                   EngineType::deepgram) != config.requestedEngines->end();
  const bool nothingNamed = !config.requestedEngines && config.engineConfigs.empty();
  if (!requested && !options && !hasEngineConfig && !nothingNamed) return;

  const DeepgramAdvancedOptions effective = options.value_or(DeepgramAdvancedOptions{});
  const std::string source = hasEngineConfig ? "streamConfig" : options ? "advancedConfig" : "defaults";
  const std::string language =
      effective.resolveLanguage(config.globalConfig.primaryLanguage, config.globalConfig.secondaryLanguages);
  std::string model;
  if (hasEngineConfig && engineConfig->second.modelId) {
    model = std::string(UnicodeText::trimmingWhitespaceAndNewlines(*engineConfig->second.modelId));
  }
  if (model.empty()) model = effective.resolveModel(language, {});
  const std::string endpoint =
      hasEngineConfig && engineConfig->second.endpoint ? redactedEndpoint(*engineConfig->second.endpoint) : "nil";
  log().notice(fmt::format("[Deepgram] startSession decoded config: source={}, model={}, language={}, endpoint={}",
                           source, model, language, endpoint),
               LogTier::p0);
}

}  // namespace

void Tympan::startSession(StartSessionCall call, Done done) {
  markActivity();
  log().info(fmt::format("🎯🎯🎯 [ASR] startSession ENTERED: streamId={}, sampleRate={}",
                         EngineCoordinator::shortId(call.streamId), call.sampleRate));
  // The count goes back down after the reply, whatever the outcome.
  spawn(doStartSession(std::move(call)), [self = shared_from_this(), done = std::move(done)](std::exception_ptr error) {
    if (done) done(error);
    self->inFlightStartSessions_.decrement();
  });
}

awaitable<void> Tympan::doStartSession(StartSessionCall call) {
  auto self = shared_from_this();
  inFlightStartSessions_.increment();
  const std::string id8 = EngineCoordinator::shortId(call.streamId);
  auto lifecycle = sessionLifecycleStore_.lifecycle(call.streamId);

  if (!co_await lifecycle->beginStarting(true)) {
    // Another start of the stream runs: its outcome is ours.
    co_await lifecycle->waitForReady();
    if (co_await lifecycle->state() == SessionLifecycle::State::failed) {
      throw SharedError::xpcServiceUnavailable("Session initialization failed");
    }
    co_return;
  }

  auto coordinator = co_await readyCoordinator();
  if (!coordinator) {
    log().error("❌ [startSession] EngineCoordinator 未就绪 for " + id8);
    co_await lifecycle->markFailed();
    throw SharedError::xpcServiceUnavailable("ASR engine not ready");
  }

  const SessionControlPlaneConfig built = SessionControlPlaneConfig::make(
      call.selectedEngines, call.strategy, call.language, call.engineConfigsData, call.asrAdvancedConfigData);
  const SessionControlPlaneConfig config = co_await lifecycle->installSessionConfig(built);
  SessionControlPlaneConfigStore::install(config, call.streamId);
  logDeepgramConfig(config);

  std::exception_ptr failure;
  try {
    co_await coordinator->startSession(call.streamId, call.sampleRate, 1, config.globalConfig, config.advancedConfig,
                                       config.engineConfigs, config.requestedEngines);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    SessionControlPlaneConfigStore::remove(call.streamId);
    co_await lifecycle->markFailed();
    log().error("❌ [startSession] 所有引擎启动失败 for " + id8, failure);
    std::rethrow_exception(failure);
  }
  co_await lifecycle->markReady();  // chunks buffered meanwhile are recognised by their own calls
  streamTracker_.markStarted(call.streamId);
  log().info(fmt::format("🚀🚀🚀 [ASR] engines STARTED: streamId={}, count={}", id8,
                         config.requestedEngines ? config.requestedEngines->size() : 0));
  log().info("✅ [startSession] 会话创建成功 for " + id8);
}

}  // namespace parlix
