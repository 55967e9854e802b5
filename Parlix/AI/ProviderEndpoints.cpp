// Provider API hosts and the key-safety rule for endpoints.
#include "Parlix/AI/ProviderEndpoints.h"

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/Url.h"
#include "Shared/Cloud/ParlixCloudEndpoints.h"

namespace parlix {
namespace {

std::string_view defaultAPIHost(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI: return "https://api.openai.com";
    case AIProvider::anthropic: return "https://api.anthropic.com";
    case AIProvider::openRouter: return "https://openrouter.ai";
    case AIProvider::groq: return "https://api.groq.com";
    case AIProvider::cerebras: return "https://api.cerebras.ai";
    case AIProvider::xAI: return "https://api.x.ai";
    case AIProvider::gemini: return "https://generativelanguage.googleapis.com";
    case AIProvider::deepSeek: return "https://api.deepseek.com";
    case AIProvider::cloudflare: return "https://api.cloudflare.com";
    case AIProvider::nvidia: return "https://integrate.api.nvidia.com";
    default: return "";
  }
}

// scheme://authority of a URL text, or the empty text.
std::string_view origin(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  const auto pathStart = url.find_first_of("/?#", schemeEnd + 3);
  return url.substr(0, pathStart);
}

}  // namespace

std::string ProviderEndpoints::apiHost(AIProvider provider) {
  const std::string_view host = defaultAPIHost(provider);
  if (host.empty()) return "";
  return platform::EndpointPolicy::resolve("ai-" + std::string(AIProviders::rawValue(provider)), host);
}

std::string ProviderEndpoints::speechHost(std::string_view engine) {
  std::string_view host;
  if (engine == "deepgram") host = "https://api.deepgram.com";
  if (engine == "soniox") host = "https://api.soniox.com";
  if (engine == "elevenLabs") host = "https://api.elevenlabs.io";
  if (host.empty()) return "";
  return platform::EndpointPolicy::resolve("asr-" + std::string(engine), host);
}

std::string ProviderEndpoints::parlixCloudBaseURL() {
  return platform::EndpointPolicy::resolve("parlix-cloud", defaultParlixCloudBaseURL());
}

std::string ProviderEndpoints::defaultBaseURL(AIProvider provider) {
  const std::string url = AIProviders::baseURL(provider);
  std::string host;
  if (provider == AIProvider::parlixCloud) {
    host = parlixCloudBaseURL();
  } else if (!defaultAPIHost(provider).empty()) {
    host = apiHost(provider);
  }
  const std::string_view from = origin(url);
  if (host.empty() || from.empty()) return url;
  return host + url.substr(from.size());
}

bool ProviderEndpoints::isAllowedForKey(std::string_view url) {
  const auto parsed = platform::Url::parse(url);
  if (!parsed) return false;
  return parsed->scheme() == "https" ||
         (parsed->scheme() == "http" && platform::EndpointPolicy::isLoopbackHost(parsed->host()));
}

std::string ProviderEndpoints::redactedURL(std::string_view url) {
  std::string_view text = url.substr(0, url.find_first_of("?#"));
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(text);
  const auto authorityStart = schemeEnd + 3;
  const auto authorityEnd = std::min(text.find('/', authorityStart), text.size());
  const auto at = text.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < authorityStart) return std::string(text);
  return std::string(text.substr(0, authorityStart)) + std::string(text.substr(at + 1));
}

}  // namespace parlix
