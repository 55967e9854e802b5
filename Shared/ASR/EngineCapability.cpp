// The biasing capability of each engine.
#include "Shared/ASR/EngineCapability.h"

#include "Shared/ASR/EngineType.h"

namespace parlix {

EngineCapability EngineTypes::injectionCapability(EngineType engine) {
  using A = InjectionAPI;
  switch (engine) {
    case EngineType::speechAnalyzer: return {0, A::disabled};
    case EngineType::appleSpeech: return {100, A::contextualStrings};
    case EngineType::deepgram: return {100, A::keyterm};
    case EngineType::soniox: return {500, A::contextTerms};
    case EngineType::elevenLabs: return {50, A::keyterm};
    case EngineType::qwenASRSwiftStreaming: return {6, A::hotwords};
    case EngineType::nemotronASRSwiftStreaming: return {0, A::disabled};
    case EngineType::voxtralASRSwiftStreaming: return {0, A::disabled};
    case EngineType::groq: return {50, A::hotwords};
    case EngineType::openRouter: return {0, A::disabled};
    case EngineType::parlixCloud: return {500, A::contextTerms};
  }
  return {0, A::disabled};
}

}  // namespace parlix
