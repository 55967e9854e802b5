// The engine wrapper's result step: a raw engine result becomes the session's display
// truth, through the text normaliser, the collapse guard, the session-final rules and the
// punctuation-only filter, with held-back speaker runs.
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"

#include <fmt/format.h>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Records/MeetingRecords.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/NormalizedASREventKind.h"
#include "Tympan/Wrapper/TextNormalizer.h"
#include "Tympan/Wrapper/TextSets.h"
#include "Tympan/Wrapper/WrapperText.h"

namespace parlix {

using wrapper_text::flag;
using wrapper_text::id8;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

constexpr std::string_view kCollapseGuardKey = "ASRCollapseGuardEnabled";

NormalizedASREventKind eventKind(const RawEngineResult& raw) {
  if (raw.isSessionFinal) return NormalizedASREventKind::sessionFinal;
  if (raw.isUtteranceFinal) return NormalizedASREventKind::finalSegment;
  return NormalizedASREventKind::partial;
}

std::optional<double> seconds(const std::optional<int64_t>& milliseconds) {
  if (!milliseconds) return std::nullopt;
  return static_cast<double>(*milliseconds) / 1000.0;
}

}  // namespace

bool NormalizingEngineWrapper::isCollapseGuardEnabled() {
  return platform::UserDefaults::standard().boolValue(kCollapseGuardKey).value_or(true);
}

std::map<std::string, std::string> NormalizingEngineWrapper::makeMetadata(const RawEngineResult& raw) {
  auto metadata = raw.metadata.value_or(std::map<std::string, std::string>{});
  metadata.insert_or_assign(std::string(NormalizedASREventKinds::metadataKey),
                            std::string(NormalizedASREventKinds::rawValue(eventKind(raw))));
  metadata.insert_or_assign("raw_is_session_final", std::string(flag(raw.isSessionFinal)));
  metadata.insert_or_assign("raw_is_utterance_final", std::string(flag(raw.isUtteranceFinal)));
  const std::string semanticsKey(NormalizedASREventKinds::rawTextSemanticsMetadataKey);
  if (!metadata.contains(semanticsKey)) {
    metadata.emplace(semanticsKey, raw.textSemantics == SimulatedStreamingTextSemantics::displayOnly ? "display_only"
                                                                                                      : "absolute_display");
  }
  return metadata;
}

bool NormalizingEngineWrapper::isFullPassFinal(const std::optional<std::map<std::string, std::string>>& metadata) {
  if (!metadata) return false;
  for (const char* key : {"swift_stop_tail_finalize_mode", "truth_source", "finalize_path"}) {
    const auto it = metadata->find(key);
    const std::string_view value = it == metadata->end() ? std::string_view() : std::string_view(it->second);
    if (value == "fullpass_authoritative" || value == "segmented_fullpass_authoritative" ||
        value == "fullpass_decode" || value == "segmented_fullpass_decode") {
      return true;
    }
  }
  return false;
}

std::string NormalizingEngineWrapper::coreText(std::string_view text) {
  std::u32string kept;
  for (char32_t c : UnicodeText::scalars(UnicodeText::lowercased(text))) {
    if (!UnicodeText::isWhitespaceOrNewline(c) && !TextSets::isPunctuation(c)) kept.push_back(c);
  }
  return UnicodeText::utf8(kept);
}

bool NormalizingEngineWrapper::isLossySessionFinal(std::string_view previousDisplay, std::string_view candidate,
                                                   const RawEngineResult& raw, EngineType engineType) {
  if (engineType != EngineType::qwenASRSwiftStreaming || !raw.isSessionFinal) return false;
  if (raw.textSemantics != SimulatedStreamingTextSemantics::absoluteDisplay || isFullPassFinal(raw.metadata)) return false;
  const auto previous = UnicodeText::trimmingWhitespaceAndNewlines(previousDisplay);
  const auto current = UnicodeText::trimmingWhitespaceAndNewlines(candidate);
  if (previous.empty() || current.empty()) return false;
  if (UnicodeText::characterCount(current) >= UnicodeText::characterCount(previous)) return false;
  const auto previousCore = coreText(previous);
  const auto currentCore = coreText(current);
  if (currentCore.empty() || UnicodeText::characterCount(currentCore) >= UnicodeText::characterCount(previousCore)) {
    return false;
  }
  return UnicodeText::hasCharacterPrefix(previousCore, currentCore);
}

std::optional<std::string> NormalizingEngineWrapper::mergeSpeakerRuns(const std::optional<std::string>& earlier,
                                                                      const std::optional<std::string>& later) {
  if (!earlier) return later;
  if (!later) return earlier;
  if (!UnicodeText::isValidUtf8(*earlier) || !UnicodeText::isValidUtf8(*later)) return later;
  const auto earlierRuns = CodableHelpers::decodeOrNil<std::vector<MeetingUtterance>>(std::string_view(*earlier));
  const auto laterRuns = CodableHelpers::decodeOrNil<std::vector<MeetingUtterance>>(std::string_view(*later));
  if (!earlierRuns || !laterRuns) return later;
  auto all = *earlierRuns;
  all.insert(all.end(), laterRuns->begin(), laterRuns->end());
  if (auto encoded = AsrResult::encodeSpeakerRuns(all)) return encoded;
  return later;
}

void NormalizingEngineWrapper::logCollapseGuard(CollapseGuardAction action, const std::string& sessionId,
                                                std::string_view window, bool force) {
  const double now = wrapper_text::nowSeconds();
  if (!force && now - lastGuardLogAt_ <= 1.0) return;
  lastGuardLogAt_ = now;
  // The window is recognised speech: only its size is written.
  log().warning(fmt::format("[CollapseGuard] action={}, engine={}, stream={}, bytes={}", logName(action),
                            EngineTypes::rawValue(engineType()), id8(sessionId), window.size()));
}

std::optional<NormalizedResult> NormalizingEngineWrapper::normalizeRawResult(const RawEngineResult& raw,
                                                                             const std::string& sessionId,
                                                                             SessionContext& context) {
  const std::string previousDisplay = context.displayText();
  std::string text = TextNormalizer::normalize(raw.text, context.config());

  if (isCollapseGuardEnabled()) {
    auto guard = repetitionGuards_.contains(sessionId) ? repetitionGuards_.at(sessionId) : CollapseRepetitionGuard{};
    const auto window = CollapseRepetitionGuard::collapseGuardWindow(text, previousDisplay, raw);
    const auto action = guard.evaluate(window, raw);
    repetitionGuards_.insert_or_assign(sessionId, guard);
    switch (action) {
      case CollapseGuardAction::pass: break;
      case CollapseGuardAction::dropPartial:
        logCollapseGuard(action, sessionId, window, false);
        return std::nullopt;
      case CollapseGuardAction::clearFinal:
        logCollapseGuard(action, sessionId, window, false);
        if (!raw.isSessionFinal) return std::nullopt;
        text.clear();
        break;
      case CollapseGuardAction::recoverSticky:
        logCollapseGuard(action, sessionId, window, true);
        break;
    }
  }

  bool explicitEmpty = false;
  if (raw.isSessionFinal) {
    explicitEmpty = UnicodeText::trimmingWhitespaceAndNewlines(text).empty();
    context.hasSessionFinalEvent = true;
  }
  const EngineType engine = engineType();
  if (isLossySessionFinal(previousDisplay, text, raw, engine)) {
    log().warning(fmt::format(
        "[Qwen3ASR] preserve previous display for lossy session final: stream={}, prevLen={}, candidateLen={}",
        id8(sessionId), UnicodeText::characterCount(previousDisplay), UnicodeText::characterCount(text)));
    text = previousDisplay;
  }
  if (!text.empty() && !raw.isSessionFinal && TextSets::trimmingWhitespaceAndPunctuation(text).empty()) {
    log().debug(fmt::format("[NormWrapper] 过滤纯标点结果: '{}' stream={}", text, id8(sessionId)));
    return std::nullopt;
  }

  if (explicitEmpty && !previousDisplay.empty()) {
    log().info(fmt::format(
        "[NormalizingWrapper] explicit empty session_final preserved display truth: stream={}, engine={}, prevLen={}",
        id8(sessionId), EngineTypes::rawValue(engine), UnicodeText::characterCount(previousDisplay)));
  } else if (explicitEmpty) {
    context.clearDisplay();
    log().info(fmt::format("[NormalizingWrapper] explicit empty session_final accepted with empty display: stream={}, "
                           "engine={}",
                           id8(sessionId), EngineTypes::rawValue(engine)));
  } else {
    context.replaceDisplayPassThroughNonEmpty(text);
  }

  const std::string& display = context.displayText();
  if (engine == EngineType::qwenASRSwiftStreaming && raw.isSessionFinal) {
    log().warning(fmt::format("[Qwen3ASR] normalize session final candidate: prevLen={}, candidateLen={}, stream={}",
                              UnicodeText::characterCount(previousDisplay), UnicodeText::characterCount(display),
                              id8(sessionId)));
  }
  if (display.empty() && !raw.isSessionFinal) return std::nullopt;

  NormalizedResult result;
  result.sessionId = sessionId;
  result.displayText = display;
  result.isFinal = raw.isSessionFinal;
  result.isUtteranceFinal = raw.isUtteranceFinal;
  result.confidence = raw.confidence;
  result.engineType = engine;
  result.timestamp = wrapper_text::nowSeconds();
  result.audioStartTime = seconds(raw.startMs);
  result.audioEndTime = seconds(raw.endMs);
  result.metadata = makeMetadata(raw);
  if (!display.empty()) context.lastValidResult = result;
  return result;
}

std::optional<NormalizedResult> NormalizingEngineWrapper::processRawResult(const RawEngineResult& raw,
                                                                           const std::string& sessionId,
                                                                           SessionContext& context) {
  auto result = normalizeRawResult(raw, sessionId, context);
  std::optional<std::string> rawRuns;
  if (raw.metadata) {
    if (const auto it = raw.metadata->find(std::string(AsrResult::speakerRunsMetadataKey)); it != raw.metadata->end()) {
      rawRuns = it->second;
    }
  }
  if (!result) {
    if (rawRuns) {
      const auto held = pendingSpeakerRunsBySession_.contains(sessionId)
                            ? std::optional<std::string>(pendingSpeakerRunsBySession_.at(sessionId))
                            : std::nullopt;
      if (auto merged = mergeSpeakerRuns(held, rawRuns)) {
        pendingSpeakerRunsBySession_.insert_or_assign(sessionId, *merged);
      }
      log().warning(fmt::format("[NormalizingWrapper] 事件被丢弃，speaker_runs 暂存待补发: stream={}", id8(sessionId)));
    }
    return std::nullopt;
  }
  const auto held = pendingSpeakerRunsBySession_.find(sessionId);
  if (held == pendingSpeakerRunsBySession_.end()) return result;
  const std::string heldRuns = std::move(held->second);
  pendingSpeakerRunsBySession_.erase(held);
  auto metadata = result->metadata.value_or(std::map<std::string, std::string>{});
  const std::string key(AsrResult::speakerRunsMetadataKey);
  const auto current = metadata.contains(key) ? std::optional<std::string>(metadata.at(key)) : std::nullopt;
  if (auto merged = mergeSpeakerRuns(heldRuns, current)) {
    metadata.insert_or_assign(key, *merged);
  } else {
    metadata.erase(key);
  }
  log().warning(fmt::format("[NormalizingWrapper] 暂存 speaker_runs 已随下一条可见结果补发: stream={}", id8(sessionId)));
  result->metadata = std::move(metadata);
  if (!result->displayText.empty()) context.lastValidResult = result;
  return result;
}

}  // namespace parlix
