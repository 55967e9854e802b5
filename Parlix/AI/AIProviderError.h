// The errors that the app's own provider requests (catalogues, probes, key checks) throw,
// with their fixed descriptions.
#pragma once

#include <cstdint>
#include <string>

#include "Parlix/Settings/AIProvider.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

// A value; any thread. what() is the fixed Chinese description shown in failed checks.
class AIProviderError : public Error {
 public:
  enum class Case { httpError, unsupportedProvider, missingAPIKey, invalidURL, invalidResponse };

  // "HTTP 错误：<status>"
  static AIProviderError httpError(int64_t statusCode);
  // "<display name> 不支持此调用路径"
  static AIProviderError unsupportedProvider(AIProvider provider);
  static AIProviderError missingAPIKey();    // "缺少 API Key"
  static AIProviderError invalidURL();       // "无效的 URL"
  static AIProviderError invalidResponse();  // "无效的响应"

  Case errorCase() const { return case_; }
  int64_t statusCode() const { return statusCode_; }  // httpError only
  AIProvider provider() const { return provider_; }   // unsupportedProvider only
  std::string errorDescription() const { return what(); }

 private:
  AIProviderError(Case c, std::string description, int64_t statusCode = 0, AIProvider provider = AIProvider::openAI)
      : Error(std::move(description)), case_(c), statusCode_(statusCode), provider_(provider) {}

  Case case_;
  int64_t statusCode_;
  AIProvider provider_;
};

}  // namespace parlix
