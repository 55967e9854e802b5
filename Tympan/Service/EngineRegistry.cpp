// The table of creatable engines, its placeholder builders and the availability probe.
#include "Tympan/Service/EngineRegistry.h"

#include <fmt/format.h>

#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/System/SystemCapabilities.h"

namespace parlix {

namespace {

inline constexpr EnumTable<EngineProductionTier, 3> kTierTable{{{
    {EngineProductionTier::production, "production"},
    {EngineProductionTier::secondary, "secondary"},
    {EngineProductionTier::experimental, "experimental"},
}}};

// The runtime each local model engine's factory line names.
std::optional<std::string_view> localRuntimeName(EngineType engine) {
  switch (engine) {
    case EngineType::qwenASRSwiftStreaming: return "native_streaming";
    case EngineType::nemotronASRSwiftStreaming: return "native_streaming_nemotron";
    case EngineType::voxtralASRSwiftStreaming: return "native_streaming_voxtral";
    default: return std::nullopt;
  }
}

// Builders are plain functions that start a coroutine holding copies of what it needs,
// so a running build never refers back into the table.
awaitable<std::shared_ptr<SpeechRecognitionEngine>> failUnregistered(EngineType engine) {
  throw SharedError::asrEngineUnavailable("Engine not registered: " + std::string(EngineTypes::rawValue(engine)));
  co_return nullptr;
}

awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildSpeechAnalyzer() {
  // The analyser exists only on systems that have it; this one never does.
  if (!SystemCapabilities::supportsSpeechAnalyzer()) {
    throw SharedError::asrEngineUnavailable("SpeechAnalyzer requires macOS 26+");
  }
  co_return co_await failUnregistered(EngineType::speechAnalyzer);
}

awaitable<std::shared_ptr<SpeechRecognitionEngine>> buildLogged(EngineType engine, std::string_view runtime,
                                                                 EngineDescriptor::Builder builder) {
  auto built = co_await builder();
  AppLogger::asr().info(fmt::format("[EngineFactory] {} runtime={}", EngineTypes::rawValue(engine), runtime));
  co_return built;
}

EngineDescriptor::Builder unregistered(EngineType engine) {
  return [engine] { return failUnregistered(engine); };
}

// Wraps a local engine's builder so that its factory line is written whoever builds it.
EngineDescriptor::Builder withFactoryLine(EngineType engine, EngineDescriptor::Builder builder) {
  const auto runtime = localRuntimeName(engine);
  if (!runtime) return builder;
  return [engine, runtime = *runtime, builder = std::move(builder)] { return buildLogged(engine, runtime, builder); };
}

}  // namespace

std::string_view EngineProductionTiers::rawValue(EngineProductionTier tier) { return kTierTable.raw(tier); }

std::optional<EngineProductionTier> EngineProductionTiers::fromRawValue(std::string_view raw) {
  return kTierTable.parse(raw);
}

EngineRegistry EngineRegistry::standard() {
  using T = EngineType;
  using Tier = EngineProductionTier;
  EngineRegistry registry;
  const std::pair<T, Tier> rows[] = {
      {T::speechAnalyzer, Tier::secondary},        {T::appleSpeech, Tier::secondary},
      {T::deepgram, Tier::experimental},           {T::soniox, Tier::experimental},
      {T::elevenLabs, Tier::experimental},         {T::parlixCloud, Tier::experimental},
      {T::qwenASRSwiftStreaming, Tier::production}, {T::nemotronASRSwiftStreaming, Tier::experimental},
      {T::voxtralASRSwiftStreaming, Tier::experimental},
  };
  for (const auto& [engine, tier] : rows) {
    auto builder = engine == T::speechAnalyzer ? EngineDescriptor::Builder(&buildSpeechAnalyzer) : unregistered(engine);
    registry.descriptors_.push_back({engine, tier, withFactoryLine(engine, std::move(builder))});
  }
  registry.probe_ = &EngineRegistry::defaultAvailability;
  return registry;
}

bool EngineRegistry::setBuilder(EngineType engine, EngineDescriptor::Builder builder) {
  for (auto& row : descriptors_) {
    if (row.engineType == engine) {
      row.builder = withFactoryLine(engine, std::move(builder));
      return true;
    }
  }
  return false;
}

void EngineRegistry::setAvailabilityProbe(AvailabilityProbe probe) { probe_ = std::move(probe); }

const EngineDescriptor* EngineRegistry::descriptor(EngineType engine) const {
  for (const auto& row : descriptors_) {
    if (row.engineType == engine) return &row;
  }
  return nullptr;
}

bool EngineRegistry::defaultAvailability(EngineType engine) {
  if (EngineTypes::isLocalMLXEngine(engine)) {
    const ASRModelSeries* series = ASRModelSeriesRegistry::series(engine);
    return series && series->isModelInstalled(series->activeVariantID());
  }
  return SystemCapabilities::isEngineAvailable(engine);
}

}  // namespace parlix
