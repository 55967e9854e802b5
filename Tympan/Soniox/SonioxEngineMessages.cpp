// The Soniox engine's incoming frames: tokens become the session text, speaker runs and
// confirmed audio; the finished flag, end markers and error codes end or release the
// session's finalize.
#include "Tympan/Soniox/SonioxEngineDelegate.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Records/MeetingRecords.h"
#include "Shared/Stream/ASRTextJoiner.h"
#include "Shared/Stream/CloudASRFailureClassifier.h"
#include "Shared/Stream/SonioxResponseParser.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Soniox/SonioxText.h"

namespace parlix {

using soniox_text::tag;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

// A label that reads as a decimal integer, with an optional sign.
std::optional<int64_t> numericSpeaker(std::string_view label) {
  if (!label.empty() && label.front() == '+') label.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), value);
  if (label.empty() || ec != std::errc() || end != label.data() + label.size()) return std::nullopt;
  return value;
}

int64_t millisecondsSinceConnect(const SonioxSessionState& s) { return cloud::elapsedMs(s.connectStartedAt); }

}  // namespace

// ----- helpers shared with finalize and reconnect

std::string SonioxEngineDelegate::replaceIdeographicPeriodsInLatinText(std::string_view text) {
  constexpr std::string_view kIdeographicFullStop = "。";
  std::string out(text);
  if (out.find(kIdeographicFullStop) == std::string::npos) return out;
  std::size_t letters = 0;
  std::size_t visible = 0;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (UnicodeText::isWhitespaceOrNewline(c)) continue;
    ++visible;
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) ++letters;
  }
  // letters / visible > 0.7, in integers.
  if (visible == 0 || letters * 10 <= visible * 7) return out;
  for (std::size_t at = 0; (at = out.find(kIdeographicFullStop, at)) != std::string::npos; ++at) {
    out.replace(at, kIdeographicFullStop.size(), ".");
  }
  return out;
}

std::optional<std::string> SonioxEngineDelegate::speakerRunsMetadata(const SonioxSpeakerRunAccumulator& runs) {
  std::vector<MeetingUtterance> utterances;
  for (const auto& run : runs.runs()) {
    const auto fixed = replaceIdeographicPeriodsInLatinText(run.text);
    const auto text = UnicodeText::trimmingWhitespaceAndNewlines(fixed);
    if (text.empty()) continue;
    MeetingUtterance utterance;
    utterance.speaker = run.speaker;
    utterance.text = std::string(text);
    utterance.tMs = run.startMs;
    if (run.startMs && run.endMs && *run.endMs >= *run.startMs) utterance.durationMs = *run.endMs - *run.startMs;
    utterances.push_back(std::move(utterance));
  }
  return AsrResult::encodeSpeakerRuns(utterances);
}

void SonioxEngineDelegate::markClosed(const std::string& sessionId) {
  auto* s = session(sessionId);
  if (!s) return;
  s->isClosed = true;
  if (s->keepAliveTask) s->keepAliveTask->cancel();
}

awaitable<void> SonioxEngineDelegate::discardSession(std::string sessionId, std::shared_ptr<WebSocketClient> client) {
  co_await client->close();
  // A record that a newer connect put under the same id is not this connection's.
  if (auto* s = session(sessionId); s && s->client == client) {
    markClosed(sessionId);
    sessions_.erase(sessionId);
  }
  sessionApiKeys_.erase(sessionId);
  sessionGateways_.erase(sessionId);
}

// ----- handlers

awaitable<void> SonioxEngineDelegate::installCallbacks(std::shared_ptr<WebSocketClient> client, std::string sessionId,
                                                       int64_t generation, uint64_t serial) {
  std::weak_ptr<SonioxEngineDelegate> weak = weak_from_this();
  WebSocketClient::MessageHandler onMessage = [weak, sessionId, generation, serial](platform::WebSocketMessage message) {
    return deliverMessage(weak, sessionId, generation, serial, std::move(message));
  };
  WebSocketClient::ErrorHandler onError = [weak, sessionId, generation, serial](std::exception_ptr error) {
    return deliverError(weak, sessionId, generation, serial, std::move(error));
  };
  co_await client->start(std::move(onMessage), std::move(onError));
}

awaitable<void> SonioxEngineDelegate::deliverMessage(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId,
                                                     int64_t generation, uint64_t serial,
                                                     platform::WebSocketMessage message) {
  auto self = engine.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleMessage(std::move(message), std::move(sessionId), generation, serial));
}

awaitable<void> SonioxEngineDelegate::deliverError(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId,
                                                   int64_t generation, uint64_t serial, std::exception_ptr error) {
  log().error(tag(sessionId) + "] Soniox WebSocket 错误", error);
  auto self = engine.lock();
  if (!self) co_return;
  auto report = [](std::shared_ptr<SonioxEngineDelegate> delegate, std::string id, int64_t gen, uint64_t record,
                   std::string reason) -> awaitable<void> {
    delegate->handleConnectionLoss(id, gen, record, reason);
    co_return;
  };
  co_await onQueue(self->queue_, report(self, std::move(sessionId), generation, serial, describe(error)));
}

awaitable<void> SonioxEngineDelegate::handleMessage(platform::WebSocketMessage message, std::string sessionId,
                                                    int64_t generation, uint64_t serial) {
  auto* s = session(sessionId);
  if (!s || s->connectionGeneration != generation || s->recordSerial != serial) co_return;
  if (!s->firstMessageLogged) {
    s->firstMessageLogged = true;
    s->firstMessageMs = millisecondsSinceConnect(*s);
    log().notice(fmt::format("{}] Soniox 首帧: type={}, bytes={}, elapsed={}ms", tag(sessionId),
                             message.isText() ? "string" : "data", message.payload.size(), *s->firstMessageMs));
  }
  if (message.isText() && !UnicodeText::isValidUtf8(message.payload)) co_return;

  SonioxResponseParser::Parsed parsed;
  try {
    parsed = SonioxResponseParser::parse(message.payload);
  } catch (const std::exception& error) {
    log().debug(fmt::format("{}] Soniox 解析消息失败: {}", tag(sessionId), error.what()));
    co_return;
  }
  if (parsed.finished == true) {
    s->receivedFinished = true;
    releaseFinalize(sessionId, "finished");
    log().info(tag(sessionId) + "] Soniox 收到 finished 标记");
    co_return;
  }
  if (parsed.errorCode) {
    handleErrorCode(sessionId, generation, serial, *parsed.errorCode, parsed.errorMessage, parsed.errorType);
    co_return;
  }

  // Times and speakers of a resumed connection move onto the session's time line.
  std::vector<TokenTimelineAccumulator::Token> tokens;
  std::vector<std::optional<std::string>> speakers;
  tokens.reserve(parsed.tokens.size());
  for (const auto& token : parsed.tokens) {
    TokenTimelineAccumulator::Token adjusted{token.text, token.isFinal, token.startMs, token.endMs};
    if (adjusted.startMs) *adjusted.startMs += s->audioOffsetMs;
    if (adjusted.endMs) *adjusted.endMs += s->audioOffsetMs;
    auto speaker = token.speaker;
    if (speaker) {
      if (const auto number = numericSpeaker(*speaker)) speaker = std::to_string(*number + s->speakerOffset);
    }
    tokens.push_back(std::move(adjusted));
    speakers.push_back(std::move(speaker));
  }

  std::optional<int64_t> processedMs;
  if (parsed.finalAudioProcMs) {
    processedMs = *parsed.finalAudioProcMs + s->audioOffsetMs;
    if (*processedMs > s->audioOffsetMs) s->reconnectFailures = 0;
  }
  std::optional<int64_t> confirmedMs = processedMs;
  for (const auto& token : tokens) {
    if (token.isFinal && token.endMs) confirmedMs = std::max(confirmedMs.value_or(*token.endMs), *token.endMs);
  }
  if (confirmedMs) {
    const int64_t candidate = std::min(s->recentAudio.endByte, *confirmedMs * s->bytesPerMillisecond());
    if (candidate > s->recentAudio.finalizedByte) s->recentAudio.advanceFinalizedByte(candidate);
  }

  if (!tokens.empty()) {
    s->receivedAnyTokens = true;
    s->lastContentTimestamp = cloud::Clock::now();
    if (!s->firstContentMs) s->firstContentMs = millisecondsSinceConnect(*s);
    if (s->diarizationEnabled) {
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].isFinal) continue;
        if (speakers[i]) {
          if (const auto number = numericSpeaker(*speakers[i])) s->maxSpeakerSeen = std::max(s->maxSpeakerSeen, *number);
        }
        s->speakerRuns.append(tokens[i].text, speakers[i], tokens[i].startMs, tokens[i].endMs);
      }
    }
  }

  const auto output = s->tokenTimeline.apply(tokens, processedMs, parsed.hasEndMarker);
  if (!output) co_return;

  s->droppedInterimText.clear();
  s->latestFinalText = output->finalText;
  s->latestInterimText = output->interimText;
  if (output->startMs) s->lastOutputStartMs = output->startMs;
  if (output->endMs) s->lastOutputEndMs = output->endMs;
  const auto segment = ASRTextJoiner::smartJoin(output->finalText, output->interimText);
  std::string sessionText;
  if (output->didFinalize) {
    const auto previousCommitted = s->committedText;
    if (!segment.empty()) s->committedText = ASRTextJoiner::smartJoin(s->committedText, segment);
    s->latestFinalText.clear();
    s->latestInterimText.clear();
    sessionText = s->committedText;
    log().notice(fmt::format("{}] Soniox didFinalize: segmentLen={}, prevCommittedLen={}, committedLen={}",
                             tag(sessionId), UnicodeText::characterCount(segment),
                             UnicodeText::characterCount(previousCommitted),
                             UnicodeText::characterCount(s->committedText)));
  } else {
    sessionText = ASRTextJoiner::smartJoin(s->committedText, segment);
    if (AppLogger::sample("soniox.progress." + cloud::shortId(sessionId), 5)) {
      log().debug(fmt::format("{}] Soniox progress: committedLen={}, segmentLen={}", tag(sessionId),
                              UnicodeText::characterCount(s->committedText), UnicodeText::characterCount(segment)));
    }
  }

  if (parsed.hasFinMarker) {
    s->receivedFinished = true;
    log().info(tag(sessionId) + "] Soniox 句子结束标记检测到（<fin>），receivedFinished=true");
  } else if (parsed.hasEndMarker) {
    if (!s->finalizeRequested || s->finalizeReleaseReason) {
      s->receivedFinished = true;
      log().info(tag(sessionId) + "] Soniox 句子结束标记检测到（<end>），receivedFinished=true");
    } else {
      if (!s->finalizeEndMarkerChars) {
        s->finalizeEndMarkerChars = static_cast<int64_t>(UnicodeText::characterCount(sessionText));
      }
      log().info(tag(sessionId) + "] Soniox <end> 先于 <fin> 到达，继续等待 <fin>");
    }
  }

  const bool isUtteranceFinal = output->interimText.empty() && !output->finalText.empty();
  std::optional<std::string> runs;
  if (s->diarizationEnabled && s->speakerRuns.hasLabeledSpeaker()) {
    runs = speakerRunsMetadata(s->speakerRuns);
    if (runs) s->speakerRuns.reset();
  }
  if (parsed.hasFinMarker) releaseFinalize(sessionId, "<fin>");

  const auto text = replaceIdeographicPeriodsInLatinText(sessionText);
  s = session(sessionId);
  if (!text.empty() && resultCallback_ && s) {
    RawEngineResult result;
    result.text = text;
    result.isUtteranceFinal = isUtteranceFinal;
    result.isSessionFinal = false;
    result.startMs = s->lastOutputStartMs;
    result.endMs = s->lastOutputEndMs;
    result.textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay;
    auto metadata = sessionMetrics(*s, options_.engineType);
    if (runs) metadata.insert_or_assign(std::string(AsrResult::speakerRunsMetadataKey), *runs);
    result.metadata = std::move(metadata);
    const auto callback = resultCallback_;
    co_await callback(sessionId, std::move(result));
  }
  log().notice(fmt::format("{}] Soniox 识别结果: displayLen={}, finalLen={}, interimLen={}", tag(sessionId),
                           UnicodeText::characterCount(output->displayText),
                           UnicodeText::characterCount(output->finalText),
                           UnicodeText::characterCount(output->interimText)));
}

void SonioxEngineDelegate::handleErrorCode(const std::string& sessionId, int64_t generation, uint64_t serial,
                                           int64_t code, const std::optional<std::string>& message,
                                           const std::optional<std::string>& errorType) {
  auto* s = session(sessionId);
  if (!s) return;
  if (code == 413 || code == 503 || s->isReconnecting) {
    log().warning(fmt::format("{}] Soniox error_code={} ({})，转入重连", tag(sessionId), code, message.value_or("")));
    handleConnectionLoss(sessionId, generation, serial, fmt::format("error_code:{}", code));
    return;
  }
  const std::string text = message.value_or("Unknown error");
  SharedError error = SharedError::unknown(text);
  if (options_.engineType == EngineType::parlixCloud) {
    error = ParlixCloudFailures::asrError(ParlixCloudFailures::fromStatus(
        static_cast<int>(code), errorType ? std::optional<std::string_view>(*errorType) : std::nullopt));
  } else {
    const auto classification = CloudASRFailureClassifier::classifySonioxErrorCode(std::to_string(code), text);
    error = classification.sharedError.value_or(SharedError::asrRecognitionFailed(classification.message));
  }
  s->terminalError = error;
  log().error(fmt::format("{}] {} error_code={} type={} message={}: {}", tag(sessionId),
                          EngineTypes::rawValue(options_.engineType), code, errorType.value_or("-"), text,
                          error.localizedDescription()));
  releaseFinalize(sessionId, fmt::format("error_code:{}", code));
  std::weak_ptr<SonioxEngineDelegate> weak = weak_from_this();
  queue_.post([weak, sessionId] {
    if (auto self = weak.lock()) self->markClosed(sessionId);
  });
}

}  // namespace parlix
