// Starting the speech service process.
#include "Tympan/App/TympanMain.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "Platform/IPC/Listener.h"
#include "Platform/Speech/SpeechLocale.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Protocols/RefusedPeerLog.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/System/SystemCapabilities.h"
#include "Tympan/App/TympanDelegate.h"
#include "Tympan/Deepgram/DeepgramEngineDelegate.h"
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"
#include "Tympan/Apple/UnifiedEngineAdapter.h"
#include "Tympan/Local/LocalEngineRegistration.h"
#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "Tympan/Service/TympanEndpointHolder.h"
#include "Tympan/Soniox/SonioxEngineDelegate.h"
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"
#ifdef PARLIX_TEST_BUILD
#include "Tympan/Testing/TympanTestSettings.h"
#endif

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

// A builder starts a coroutine that holds copies of what it needs.
awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildPlatformRecognizer(asio::any_io_executor executor,
                                                                          std::string locale) {
  co_return makeAppleSpeechEngine(std::move(executor), locale);
}

awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildSoniox(asio::any_io_executor executor,
                                                                 SonioxEngineDelegate::Options options) {
  co_return NormalizingEngineWrapper::make(executor, SonioxEngineDelegate::make(executor, std::move(options)));
}

// The provider engine reads the session's model from the control plane. The gateway
// engine has no request signer in this process yet, so it refuses every connect.
void registerSonioxEngines(EngineRegistry& registry, asio::any_io_executor executor) {
  auto provider = SonioxEngineDelegate::providerOptions();
  provider.modelIdSource = [](const std::string& sessionId) {
    return SessionControlPlaneConfigStore::configuredSonioxModel(sessionId);
  };
  registry.setBuilder(EngineType::soniox, [executor, provider] { return buildSoniox(executor, provider); });
  const auto gateway = SonioxEngineDelegate::gatewayOptions(nullptr);
  registry.setBuilder(EngineType::parlixCloud, [executor, gateway] { return buildSoniox(executor, gateway); });
}

awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildDeepgram(asio::any_io_executor executor) {
  co_return NormalizingEngineWrapper::make(executor, DeepgramEngineDelegate::make(executor));
}

awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildElevenLabs(asio::any_io_executor executor) {
  co_return NormalizingEngineWrapper::make(executor, ElevenLabsEngineDelegate::make(executor));
}

}  // namespace

int TympanMain::main() {
  platform::BundleInfo::setMain({std::string(kTympanName), PARLIX_VERSION, "0"});
  LoggingBootstrap::configureIfNeeded();
  log().info("🚀🚀🚀 [TympanMain] main() ENTERED - executable starting");
  log().info("Tympan starting...");
  log().info("🔍 [TympanMain] About to create SystemCapabilities Task");

  asio::io_context mainLoop(1);
  auto keepRunning = asio::make_work_guard(mainLoop);
  MainActor::install(mainLoop.get_executor());
  asio::post(mainLoop, [] {
    log().info("🔍 [TympanMain] SystemCapabilities Task STARTED");
    SystemCapabilities::logCapabilities();
    log().info("🔍 [TympanMain] SystemCapabilities Task COMPLETED");
  });
  IoThreadPool pool(std::max(4u, std::thread::hardware_concurrency()));

  log().info("🔍 [TympanMain] Creating NSXPCListener.service()");
  std::shared_ptr<platform::Listener> serviceListener;
  try {
    serviceListener = platform::Listener::forService(std::string(kTympanName));
  } catch (const std::exception& error) {
    log().error("Tympan cannot listen", error);
    LoggingBootstrap::flushLogs();
    return 1;
  }
  auto anonymousListener = platform::Listener::anonymous();
  TympanEndpointHolder::set(anonymousListener->endpoint());
  log().info("✅ [TympanMain] NSXPCListener created successfully");

  EngineRegistry registry = EngineRegistry::standard();
  registry.setBuilder(EngineType::appleSpeech, [executor = pool.executor()] {
    return buildPlatformRecognizer(executor, platform::SpeechLocale::currentIdentifier());
  });
  registerSonioxEngines(registry, pool.executor());
  registry.setBuilder(EngineType::deepgram, [executor = pool.executor()] { return buildDeepgram(executor); });
  registry.setBuilder(EngineType::elevenLabs, [executor = pool.executor()] { return buildElevenLabs(executor); });
  registerLocalEngines(registry, pool.executor());
  TympanOptions options;
  // The idle exit ends the main loop; main then stops everything in order and returns.
  options.onIdleExit = [&mainLoop, &keepRunning] {
    asio::post(mainLoop, [&mainLoop, &keepRunning] {
      keepRunning.reset();
      mainLoop.stop();
    });
  };
#ifdef PARLIX_TEST_BUILD
  try {
    TympanTestSettings::applyFromEnvironment(registry, options, pool.executor());
  } catch (const std::exception& error) {
    log().error("Tympan test settings refused", error);
    LoggingBootstrap::flushLogs();
    return 2;
  }
#endif
  auto appleSpeechEngine = AppleSpeechEngine::make(pool.executor(), platform::SpeechLocale::currentIdentifier(), 5);
  auto delegate = std::make_shared<TympanDelegate>(
      Tympan::make(pool.executor(), std::move(registry), std::move(appleSpeechEngine), std::move(options)));
  delegate->sharedService()->start();

  const auto exported = exportedObject<TympanProtocol>(delegate->sharedService());
  for (const auto& listener : {serviceListener, anonymousListener}) {
    listener->setExportedObject(exported);
    listener->setAcceptHandler([delegate](const std::shared_ptr<platform::Connection>& connection) {
      return delegate->shouldAcceptNewConnection(connection);
    });
    logRefusedPeers(*listener, log());
  }
  log().info("🔍 [TympanMain] Delegate assigned, calling resume()");
  anonymousListener->resume();
  serviceListener->resume();
  log().info("✅ [TympanMain] Listener resumed");
  log().info("Tympan ready");
  log().info("🔍 [TympanMain] Entering RunLoop.main.run()");
  mainLoop.run();

  // Stop in the order work flows: no new clients, no client links (their sessions end
  // with them), then the executors everything above posted to.
  for (const auto& listener : {serviceListener, anonymousListener}) listener->invalidate();
  for (const auto& listener : {serviceListener, anonymousListener}) listener->invalidateConnections();
  pool.stop();
  pool.join();
  LoggingBootstrap::flushLogs();
  return 0;
}

}  // namespace parlix
