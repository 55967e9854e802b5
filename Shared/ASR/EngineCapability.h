// What an engine accepts as biasing input: how many terms, and through which interface.
#pragma once

namespace parlix {

enum class InjectionAPI { contextualStrings, keyterm, contextTerms, hotwords, initialPrompt, disabled };

// A plain value; EngineTypes::injectionCapability gives each engine's.
struct EngineCapability {
  int maxTerms = 0;
  InjectionAPI injectionAPI = InjectionAPI::disabled;
  bool operator==(const EngineCapability&) const = default;
};

}  // namespace parlix
