// Keeps only the answer of the latest API-key check per engine: every check gets a fresh
// token, and an answer applies only while its token is still the engine's latest.
#pragma once

#include <map>

#include "Parlix/Settings/ASREngine.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

// A value held by the engine settings model; touched on the main thread only.
struct ASRVerificationGate {
  std::map<ASREngine, Uuid> latestTokens;

  // Starts a check: a fresh token replaces the engine's earlier one.
  Uuid begin(ASREngine engine) {
    const Uuid token = Uuid::random();
    latestTokens[engine] = token;
    return token;
  }
  bool isCurrent(ASREngine engine, const Uuid& token) const {
    const auto it = latestTokens.find(engine);
    return it != latestTokens.end() && it->second == token;
  }
};

}  // namespace parlix
