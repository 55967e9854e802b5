// Fixed descriptions of the provider request errors.
#include "Parlix/AI/AIProviderError.h"

namespace parlix {

AIProviderError AIProviderError::httpError(int64_t statusCode) {
  return AIProviderError(Case::httpError, "HTTP 错误：" + std::to_string(statusCode), statusCode);
}

AIProviderError AIProviderError::unsupportedProvider(AIProvider provider) {
  return AIProviderError(Case::unsupportedProvider, std::string(AIProviders::displayName(provider)) + " 不支持此调用路径",
                         0, provider);
}

AIProviderError AIProviderError::missingAPIKey() { return AIProviderError(Case::missingAPIKey, "缺少 API Key"); }
AIProviderError AIProviderError::invalidURL() { return AIProviderError(Case::invalidURL, "无效的 URL"); }
AIProviderError AIProviderError::invalidResponse() { return AIProviderError(Case::invalidResponse, "无效的响应"); }

}  // namespace parlix
