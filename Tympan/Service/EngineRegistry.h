// The engines the speech service can create: one row per engine type with its production
// tier and builder, and the probe that says which of them can run on this machine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Asio.h"
#include "Tympan/Core/SpeechRecognitionEngine.h"

namespace parlix {

enum class EngineProductionTier { production, secondary, experimental };

struct EngineProductionTiers {
  static std::string_view rawValue(EngineProductionTier tier);
  // Exact raw value ("production", "secondary", "experimental"); nullopt otherwise.
  static std::optional<EngineProductionTier> fromRawValue(std::string_view raw);
};

// One row of the table. The builder creates a new engine each time it is awaited; it
// must be callable from any thread.
struct EngineDescriptor {
  using Builder = std::function<awaitable<std::shared_ptr<SpeechRecognitionEngine>>()>;

  EngineType engineType;
  EngineProductionTier productionTier;
  Builder builder;
};

// A value: the service's main builds it once and hands it to the engine coordinator.
// Engine modules put their builders in with setBuilder() before the service starts:
//
//   EngineRegistry registry = EngineRegistry::standard();
//   registry.setBuilder(EngineType::deepgram, []() -> awaitable<std::shared_ptr<SpeechRecognitionEngine>> {
//     co_return std::make_shared<NormalizingEngineWrapper>(std::make_shared<DeepgramEngineDelegate>());
//   });
//
// Not changed once a coordinator uses it; any thread.
class EngineRegistry {
 public:
  using AvailabilityProbe = std::function<bool(EngineType)>;

  // The nine rows in table order: speechAnalyzer, appleSpeech, deepgram, soniox,
  // elevenLabs, parlixCloud, qwenASRSwiftStreaming, nemotronASRSwiftStreaming,
  // voxtralASRSwiftStreaming (the batch engines groq and openRouter have none). The
  // speech analyser's builder fails on this system ("SpeechAnalyzer requires macOS
  // 26+"); a row whose engine module has not put its builder in fails with
  // asrEngineUnavailable "Engine not registered: <raw value>". The probe is
  // defaultAvailability.
  static EngineRegistry standard();

  // Replaces the builder of the engine's row, keeping its place and tier; false when the
  // table has no row for the engine. Building a local model engine logs
  // "[EngineFactory] <raw value> runtime=..." whatever builder is installed.
  bool setBuilder(EngineType engine, EngineDescriptor::Builder builder);
  void setAvailabilityProbe(AvailabilityProbe probe);

  const std::vector<EngineDescriptor>& descriptors() const { return descriptors_; }
  const EngineDescriptor* descriptor(EngineType engine) const;
  bool isAvailable(EngineType engine) const { return probe_(engine); }

  // Local model engines: the active model of their series is installed. Every other
  // type: the system capabilities list it.
  static bool defaultAvailability(EngineType engine);

 private:
  std::vector<EngineDescriptor> descriptors_;
  AvailabilityProbe probe_;
};

}  // namespace parlix
