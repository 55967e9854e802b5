// The engine wrapper's per-session configurations and how a session's start turns them
// into the configuration the engine connects with.
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"

#include <algorithm>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Wrapper/WrapperText.h"

namespace parlix {

using wrapper_text::id8;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

std::size_t sonioxContextTermCount(const ASRAdvancedConfig& config) {
  return config.soniox && config.soniox->contextTerms ? config.soniox->contextTerms->size() : 0;
}

template <class F>
awaitable<void> runOn(const SerialQueue& queue, std::shared_ptr<NormalizingEngineWrapper> keepAlive, F change) {
  auto body = [](std::shared_ptr<NormalizingEngineWrapper>, F work) -> awaitable<void> {
    work();
    co_return;
  };
  co_await onQueue(queue, body(std::move(keepAlive), std::move(change)));
}

}  // namespace

awaitable<void> NormalizingEngineWrapper::setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) {
  auto change = [this, config = std::move(config), streamId = std::move(streamId)] {
    if (config) {
      globalConfigBySession_.insert_or_assign(streamId, *config);
    } else {
      globalConfigBySession_.erase(streamId);
    }
  };
  co_await runOn(queue_, shared_from_this(), std::move(change));
}

awaitable<void> NormalizingEngineWrapper::setStreamConfig(std::optional<EngineStreamConfig> config,
                                                          std::string streamId) {
  auto change = [this, config = std::move(config), streamId = std::move(streamId)] {
    if (!config) {
      streamConfigBySession_.erase(streamId);
      return;
    }
    streamConfigBySession_.insert_or_assign(streamId, *config);
    log().info(fmt::format("🔑 [NormalizingWrapper] setStreamConfig for {}: apiKeyLen={}", id8(streamId),
                           UnicodeText::characterCount(config->apiKey)));
  };
  co_await runOn(queue_, shared_from_this(), std::move(change));
}

awaitable<void> NormalizingEngineWrapper::setAdvancedConfig(std::optional<ASRAdvancedConfig> config,
                                                            std::string streamId) {
  auto change = [this, config = std::move(config), streamId = std::move(streamId)] {
    if (!config) {
      advancedConfigBySession_.erase(streamId);
      log().info(fmt::format("🔥 [NormalizingWrapper] clearAdvancedConfig for {}", id8(streamId)));
      return;
    }
    advancedConfigBySession_.insert_or_assign(streamId, *config);
    log().info(fmt::format("🔥 [NormalizingWrapper] setAdvancedConfig for {}: soniox.contextTerms = {} 个",
                           id8(streamId), sonioxContextTermCount(*config)));
  };
  co_await runOn(queue_, shared_from_this(), std::move(change));
}

GlobalASRConfig NormalizingEngineWrapper::mergeInjectedConfig(const std::string& sessionId,
                                                              const GlobalASRConfig& base) const {
  const auto found = advancedConfigBySession_.find(sessionId);
  if (found == advancedConfigBySession_.end()) return base;
  const ASRAdvancedConfig& advanced = found->second;
  log().info(fmt::format("🔥 [NormalizingWrapper] 发现注入的热词配置: {} 个 (streamId={})", sonioxContextTermCount(advanced),
                         id8(sessionId)));
  const auto injected = GlobalASRConfig::from(advanced, base.primaryLanguage, engineType());
  const auto& context = injected.context;
  const bool injectsContext = context.customText() || context.previousText() || !context.general().empty();
  const bool somethingToInject = injectsContext || !injected.hotwords.empty() || injected.qwenASR ||
                                 injected.sonioxAdvanced || injected.appleSpeechAdvanced || injected.groqAdvanced ||
                                 injected.openRouterAdvanced || injected.deepgramAdvanced != base.deepgramAdvanced ||
                                 injected.elevenLabsAdvanced != base.elevenLabsAdvanced;
  if (!somethingToInject) return base;

  GlobalASRConfig merged = base;
  merged.hotwords = injected.hotwords;
  if (injectsContext) {
    auto general = base.context.general();
    general.insert(general.end(), context.general().begin(), context.general().end());
    general = SonioxAdvancedOptions::normalizeGeneral(SonioxAdvancedOptions::normalizeGeneral(general));
    merged.context = GlobalASRConfig::ContextConfig(general, context.customText() ? context.customText() : base.context.customText(),
                                                    context.previousText() ? context.previousText()
                                                                           : base.context.previousText());
  }
  const auto pick = [](const auto& injectedValue, const auto& baseValue) { return injectedValue ? injectedValue : baseValue; };
  merged.qwenASR = pick(injected.qwenASR, base.qwenASR);
  merged.deepgramAdvanced = pick(injected.deepgramAdvanced, base.deepgramAdvanced);
  merged.sonioxAdvanced = pick(injected.sonioxAdvanced, base.sonioxAdvanced);
  merged.appleSpeechAdvanced = pick(injected.appleSpeechAdvanced, base.appleSpeechAdvanced);
  merged.elevenLabsAdvanced = pick(injected.elevenLabsAdvanced, base.elevenLabsAdvanced);
  merged.groqAdvanced = pick(injected.groqAdvanced, base.groqAdvanced);
  merged.openRouterAdvanced = pick(injected.openRouterAdvanced, base.openRouterAdvanced);
  merged.speechAnalyzerAdvanced.reset();
  log().info(fmt::format("🔥 [NormalizingWrapper] 合并热词: {} 个热词已合并到配置", injected.hotwords.size()));
  return merged;
}

GlobalASRConfig NormalizingEngineWrapper::applyStreamLanguages(GlobalASRConfig config,
                                                               const EngineStreamConfig& streamConfig,
                                                               const std::string& sessionId) const {
  if (streamConfig.language && !streamConfig.language->empty()) {
    log().notice(fmt::format("🌐 [{}] per-session language override: {} → {}", id8(sessionId), config.primaryLanguage,
                             *streamConfig.language));
    config = config.withPrimaryLanguage(*streamConfig.language);
  }
  if (streamConfig.languages) {
    std::vector<std::string> kept;
    for (const auto& language : *streamConfig.languages) {
      if (language.empty() || language == config.primaryLanguage) continue;
      if (std::find(kept.begin(), kept.end(), language) != kept.end()) continue;
      kept.push_back(language);
    }
    if (!kept.empty()) {
      std::string list;
      for (const auto& language : kept) list += (list.empty() ? "\"" : ", \"") + language + "\"";
      log().notice(fmt::format("🌐 [{}] per-session secondary languages: [{}]", id8(sessionId), list));
      config = config.withSecondaryLanguages(std::move(kept));
    }
  }
  return config;
}

}  // namespace parlix
