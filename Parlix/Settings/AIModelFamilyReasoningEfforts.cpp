// The built-in table of reasoning-effort levels per provider and model family.
#include <charconv>
#include <cstdlib>

#include "Parlix/Settings/AIProviderConfig.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Efforts = std::optional<std::vector<std::string>>;

const std::vector<std::string> kDefaultList = {"low", "medium", "high"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <class... Parts>
bool containsAny(std::string_view text, Parts... parts) {
  return (contains(text, parts) || ...);
}

// The run of characters with a numeric value right at the start of `text` (digits of any
// script, so that "gpt-5.٣" is a run that does not read as an integer).
std::string_view leadingNumberRun(std::string_view text, bool allowFullStops) {
  std::size_t end = 0;
  for (std::string_view character : UnicodeText::characters(text)) {
    const bool stop = allowFullStops && character == ".";
    if (!stop && !UnicodeText::isNumber(character)) break;
    end += character.size();
  }
  return text.substr(0, end);
}

std::optional<long long> asciiInteger(std::string_view run) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

std::optional<double> asciiDecimal(std::string_view run) {
  if (run.empty()) return std::nullopt;
  for (char c : run) {
    if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
  }
  const std::string text(run);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

Efforts openAIEfforts(std::string_view m) {
  if (contains(m, "gpt-5-pro")) return std::vector<std::string>{"high"};
  if (m.starts_with("gpt-5.")) {
    const std::string_view run = leadingNumberRun(m.substr(6), false);
    const auto number = run.empty() ? std::nullopt : asciiInteger(run);
    if (number && *number >= 1) return std::vector<std::string>{"none", "minimal", "low", "medium", "high", "xhigh"};
  }
  if (m == "gpt-5" || m.starts_with("gpt-5-")) return std::vector<std::string>{"minimal", "low", "medium", "high"};
  if (contains(m, "gpt-oss")) return kDefaultList;
  for (std::string_view family : {"o1", "o3", "o4"}) {
    if (m == family || (m.starts_with(family) && m.size() > family.size() && m[family.size()] == '-')) {
      return kDefaultList;
    }
  }
  return std::nullopt;
}

Efforts anthropicEfforts(std::string_view m) {
  if (containsAny(m, "opus-5", "sonnet-5", "opus-4-8", "opus-4-7")) {
    return std::vector<std::string>{"none", "low", "medium", "high", "xhigh", "max"};
  }
  if (containsAny(m, "fable-5", "mythos-5")) return std::vector<std::string>{"low", "medium", "high", "xhigh", "max"};
  if (containsAny(m, "opus-4-6", "sonnet-4-6")) return std::vector<std::string>{"none", "low", "medium", "high", "max"};
  if (contains(m, "mythos-preview")) return std::vector<std::string>{"low", "medium", "high", "max"};
  if (contains(m, "opus-4-5")) return kDefaultList;
  return std::nullopt;
}

Efforts geminiEfforts(std::string_view m) {
  if (m.starts_with("gemini-2.5-pro")) return std::vector<std::string>{"minimal", "low", "medium", "high"};
  if (m.starts_with("gemini-2.5-")) return std::vector<std::string>{"none", "minimal", "low", "medium", "high"};
  if (m == "gemini-flash-latest") return kDefaultList;
  if (m.starts_with("gemini-3.")) {
    const auto version = asciiDecimal(leadingNumberRun(m.substr(7), true));
    if (version && *version >= 3.6) return kDefaultList;
  }
  if (m.starts_with("gemini-3")) return std::vector<std::string>{"minimal", "low", "medium", "high"};
  return std::nullopt;
}

Efforts xAIEfforts(std::string_view m) {
  if (!contains(m, "grok-4") || contains(m, "non-reasoning")) return std::nullopt;
  if (contains(m, "grok-4.3")) return std::vector<std::string>{"none", "low", "medium", "high"};
  if (contains(m, "multi-agent")) return std::vector<std::string>{"low", "medium", "high", "xhigh"};
  return kDefaultList;
}

Efforts openRouterEfforts(std::string_view m) {
  if (contains(m, "deepseek-v4")) return std::vector<std::string>{"none", "low", "high", "max"};
  // "vendor/model", possibly behind a leading colon and before a ":variant" tag.
  std::string_view piece = m;
  if (const auto colon = m.find(':'); colon != std::string_view::npos) {
    const std::string_view before = m.substr(0, colon);
    piece = before.empty() ? m.substr(colon + 1) : before;
  }
  if (const auto slash = piece.find('/'); slash != std::string_view::npos) {
    const std::string_view vendor = piece.substr(0, slash);
    const std::string_view model = piece.substr(slash + 1);
    if (!vendor.empty() && !model.empty()) {
      if (vendor == "openai") return openAIEfforts(model);
      if (vendor == "anthropic") return anthropicEfforts(model);
      if (vendor == "google") return geminiEfforts(model);
      if (vendor == "x-ai") return xAIEfforts(model);
    }
  }
  if (containsAny(m, "gpt-oss", "deepseek-r1", "qwq")) return kDefaultList;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> AIProviderConfig::modelFamilyReasoningEfforts(AIProvider provider,
                                                                                      std::string_view model) {
  const std::string m = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(model));
  if (m.empty()) return std::nullopt;
  switch (provider) {
    case AIProvider::openAI: return openAIEfforts(m);
    case AIProvider::anthropic: return anthropicEfforts(m);
    case AIProvider::openRouter: return openRouterEfforts(m);
    case AIProvider::groq:
      if (contains(m, "gpt-oss")) return kDefaultList;
      if (m == "qwen/qwen3.8-27b") return std::vector<std::string>{"none", "low", "medium", "high", "default"};
      if (contains(m, "qwen3.6")) return std::vector<std::string>{"none", "default"};
      return std::nullopt;
    case AIProvider::cerebras:
    case AIProvider::nvidia:
      if (contains(m, "gpt-oss")) return kDefaultList;
      return std::nullopt;
    case AIProvider::xAI: return xAIEfforts(m);
    case AIProvider::gemini: return geminiEfforts(m);
    case AIProvider::deepSeek:
      if (contains(m, "deepseek-v4")) return std::vector<std::string>{"none", "low", "high", "max"};
      return std::nullopt;
    case AIProvider::cloudflare:
      if (m == UnicodeText::lowercased(AIProviders::defaultModel(AIProvider::cloudflare))) {
        return std::vector<std::string>{"none", "think"};
      }
      return std::nullopt;
    case AIProvider::ollama:
    case AIProvider::localMLX:
    case AIProvider::customOpenAI:
    case AIProvider::parlixCloud:
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> AIProviderConfig::defaultReasoningEffort(const std::vector<std::string>& efforts) {
  if (efforts.empty()) return std::nullopt;
  for (const auto& effort : efforts) {
    if (effort == "none") return effort;
  }
  return efforts.front();
}

}  // namespace parlix
