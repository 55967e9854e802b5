// Test engine builders and the probe of a test registry.
#include "Tympan/Testing/TestEngineRegistration.h"

#include <chrono>
#include <set>

#include "Tympan/Testing/TestEngine.h"

namespace parlix {

namespace {

awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildTestEngine(EngineType engine, TestEngineBehavior behavior,
                                                                    std::shared_ptr<TestEngineJournal> journal,
                                                                    asio::any_io_executor executor) {
  journal->record(engine, "build", "");
  if (behavior.buildDelayMs > 0) {
    asio::steady_timer timer(executor, std::chrono::milliseconds(behavior.buildDelayMs));
    co_await timer.async_wait(use_awaitable);
  }
  if (behavior.failBuild) std::rethrow_exception(behavior.failBuild->make(engine));
  co_return std::make_shared<TestEngine>(executor, engine, behavior, journal);
}

}  // namespace

void installTestEngines(EngineRegistry& registry, const TestEngineSettings& settings,
                        std::shared_ptr<TestEngineJournal> journal, asio::any_io_executor executor) {
  std::set<EngineType> served;
  for (const auto& [engine, behavior] : settings.engines) {
    if (!registry.descriptor(engine)) continue;
    served.insert(engine);
    registry.setBuilder(engine, [engine, behavior, journal, executor] {
      return buildTestEngine(engine, behavior, journal, executor);
    });
  }
  registry.setAvailabilityProbe([served](EngineType engine) { return served.contains(engine); });
}

}  // namespace parlix
