// DeepgramEngineDelegate: the messages of a session's socket: Nova Results, Metadata and
// finalize acknowledgements, Flux turn events, and speaker runs from word lists.
#include "Tympan/Deepgram/DeepgramEngineDelegate.h"

#include <nlohmann/json.hpp>

#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Stream/ASRTextJoiner.h"

namespace parlix {
namespace {

using nlohmann::json;

const AppLogger& log() { return AppLogger::asr(); }

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> boolMember(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> doubleMember(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A non-empty array whose elements are all objects.
const json* objectArrayMember(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_array() || value->empty()) return nullptr;
  for (const auto& element : *value) {
    if (!element.is_object()) return nullptr;
  }
  return value;
}

std::optional<std::string> trimmedNonEmptyString(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Seconds from a provider to whole milliseconds, truncated; nullopt for values that are
// not finite or do not fit.
std::optional<int64_t> millisecondsOf(const json& word, std::string_view key) {
  const auto seconds = doubleMember(word, key);
  if (!seconds) return std::nullopt;
  return CheckedNumbers::exactInt64(std::trunc(*seconds * 1000.0));
}

std::string lowercasedKey(std::string_view eventName) {
  std::string key;
  for (char c : eventName) {
    if (c == '_' || c == '-') continue;
    key += c;
  }
  return UnicodeText::lowercased(key);
}

}  // namespace

awaitable<void> DeepgramEngineDelegate::handleMessage(std::string sessionId, std::shared_ptr<WebSocketClient> from,
                                                      WebSocketClient::Message message) {
  if (!isCurrentClient(sessionId, from)) co_return;
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) co_return;
  // Counted before decoding, so a message that is dropped below still counts.
  if (!it->second.firstMessageMs) it->second.firstMessageMs = cloud::elapsedMs(it->second.connectStartedAt);
  SessionState state = it->second;

  json object;
  try {
    object = json::parse(message.payload);
  } catch (const std::exception&) {
    co_return;
  }
  if (!object.is_object()) co_return;

  if (state.transport == DeepgramTransport::flux) {
    co_await handleFluxMessage(object, sessionId, std::move(state));
    co_return;
  }

  const auto type = stringMember(object, "type");
  const bool fromFinalize = boolMember(object, "from_finalize").value_or(false);
  if (type == "Results") {
    const bool handled = co_await handleResults(sessionId, object, state, fromFinalize);
    if (!handled) co_return;
  } else if (type == "Metadata") {
    const std::string requestId = stringMember(object, "request_id").value_or("unknown");
    log().debug(cloud::sessionLine(sessionId, "Deepgram metadata: requestId=" + requestId));
    if (state.finalizeRequested && state.closeStreamSent) {
      resumeFinalizeContinuation(sessionId, "metadata_after_close_stream");
    }
  }
  // "UtteranceEnd" and "speech_final" mark the end of an utterance, not that the provider
  // has answered everything sent before the Finalize, so they never end a finalize wait.
  if (state.finalizeRequested && fromFinalize) {
    log().debug(cloud::sessionLine(sessionId, "Deepgram finalize ack 已收到"));
    resumeFinalizeContinuation(sessionId, "from_finalize");
  }
}

awaitable<bool> DeepgramEngineDelegate::handleResults(const std::string& sessionId, const json& object,
                                                      SessionState& state, bool fromFinalize) {
  const json* channel = member(object, "channel");
  if (!channel || !channel->is_object()) co_return false;
  const json* alternatives = objectArrayMember(*channel, "alternatives");
  if (!alternatives) co_return false;
  const json& first = alternatives->front();
  const auto transcript = stringMember(first, "transcript");
  if (!transcript) co_return false;

  const bool isFinal = boolMember(object, "is_final").value_or(false);
  const auto confidence = doubleMember(first, "confidence");
  const bool speechFinal = boolMember(object, "speech_final").value_or(false);
  const Date now = cloud::Clock::now();

  std::optional<std::string> encodedRuns;
  std::string display;
  if (isFinal) {
    if (state.diarizationEnabled) {
      if (const json* words = member(first, "words"); words && words->is_array()) {
        bool allObjects = true;
        for (const auto& word : *words) allObjects = allObjects && word.is_object();
        if (allObjects) {
          const auto utterances = speakerUtterances(*words);
          const bool labelled = std::any_of(utterances.begin(), utterances.end(),
                                            [](const MeetingUtterance& u) { return u.speaker.has_value(); });
          if (labelled) encodedRuns = AsrResult::encodeSpeakerRuns(utterances);
        }
      }
    }
    if (!transcript->empty()) {
      state.finalText = ASRTextJoiner::smartJoin(state.finalText, *transcript);
      noteContent(state, now);
    }
    state.interimText.clear();
    display = ASRTextJoiner::smartJoin(state.finalText, "");
  } else {
    state.interimText = *transcript;
    if (!transcript->empty()) {
      noteContent(state, now);
    }
    display = ASRTextJoiner::smartJoin(state.finalText, *transcript);
  }
  storeSession(sessionId, state);

  if (!display.empty() && resultCallback_) {
    auto metadata = sessionMetrics(state);
    if (encodedRuns) metadata[std::string(AsrResult::speakerRunsMetadataKey)] = *encodedRuns;
    RawEngineResult result{.text = display,
                           .isUtteranceFinal = speechFinal,
                           .isSessionFinal = false,
                           .confidence = confidence,
                           .textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay,
                           .metadata = std::move(metadata)};
    co_await deliverResult(sessionId, std::move(result));
  }
  // Transcript text only at the opt-in tier.
  log().notice(cloud::sessionLine(sessionId, "Deepgram 结果: '" + cloud::prefixCharacters(*transcript, 50) +
                                   "' final=" + cloud::boolText(isFinal) + " speech_final=" +
                                   cloud::boolText(speechFinal) + " from_finalize=" + cloud::boolText(fromFinalize)),
               LogTier::p2);
  co_return true;
}

void DeepgramEngineDelegate::noteContent(SessionState& state, Date now) {
  state.lastContentTimestamp = now;
  if (!state.firstContentMs) state.firstContentMs = cloud::elapsedMs(state.connectStartedAt, now);
}

awaitable<void> DeepgramEngineDelegate::deliverResult(std::string sessionId, RawEngineResult result) {
  if (!resultCallback_) co_return;
  auto callback = resultCallback_;
  co_await callback(std::move(sessionId), std::move(result));
}

std::vector<MeetingUtterance> DeepgramEngineDelegate::speakerUtterances(const json& words) {
  struct Run {
    std::optional<std::string> speaker;
    std::string text;
    std::optional<int64_t> startMs;
    std::optional<int64_t> endMs;
  };
  std::vector<Run> runs;
  for (const auto& word : words) {
    std::string token;
    if (const json* punctuated = member(word, "punctuated_word"); punctuated && punctuated->is_string()) {
      token = punctuated->get<std::string>();
    } else if (auto plain = stringMember(word, "word")) {
      token = *plain;
    } else {
      continue;
    }
    if (token.empty()) continue;
    std::optional<std::string> speaker;
    if (const json* value = member(word, "speaker"); value && value->is_number()) {
      if (auto number = CheckedNumbers::int64FromJson(*value)) speaker = std::to_string(*number);
    }
    const auto startMs = millisecondsOf(word, "start");
    const auto endMs = millisecondsOf(word, "end");
    if (!runs.empty() && runs.back().speaker == speaker) {
      runs.back().text = ASRTextJoiner::smartJoin(runs.back().text, token);
      if (endMs) runs.back().endMs = endMs;
    } else {
      runs.push_back({speaker, token, startMs, endMs});
    }
  }
  std::vector<MeetingUtterance> utterances;
  for (auto& run : runs) {
    if (run.text.empty()) continue;
    MeetingUtterance utterance;
    utterance.speaker = run.speaker;
    utterance.text = std::move(run.text);
    utterance.tMs = run.startMs;
    if (run.startMs && run.endMs && *run.endMs >= *run.startMs) {
      utterance.durationMs = CheckedNumbers::subtract(*run.endMs, *run.startMs);
    }
    utterances.push_back(std::move(utterance));
  }
  return utterances;
}

std::optional<DeepgramEngineDelegate::FluxEvent> DeepgramEngineDelegate::parseFluxEvent(const json& object) {
  const auto type = trimmedNonEmptyString(member(object, "type"));
  std::optional<std::string> name;
  for (std::string_view key : {"event", "event_type", "turn_event", "turnInfoEvent"}) {
    name = trimmedNonEmptyString(member(object, key));
    if (name) break;
  }
  if (!name) {
    if (!type || *type == "TurnInfo") return std::nullopt;
    name = type;
  }
  return FluxEvent{*name, fluxTranscript(object), fluxConfidence(object)};
}

std::string DeepgramEngineDelegate::fluxTranscript(const json& object) {
  for (std::string_view key : {"transcript", "text"}) {
    if (auto text = trimmedNonEmptyString(member(object, key))) return *text;
  }
  if (const json* turn = member(object, "turn"); turn && turn->is_object()) {
    for (std::string_view key : {"transcript", "text"}) {
      if (auto text = trimmedNonEmptyString(member(*turn, key))) return *text;
    }
  }
  if (const json* channel = member(object, "channel"); channel && channel->is_object()) {
    if (const json* alternatives = objectArrayMember(*channel, "alternatives")) {
      for (std::string_view key : {"transcript", "text"}) {
        if (auto text = trimmedNonEmptyString(member(alternatives->front(), key))) return *text;
      }
    }
  }
  if (const json* alternatives = objectArrayMember(object, "alternatives")) {
    for (std::string_view key : {"transcript", "text"}) {
      if (auto text = trimmedNonEmptyString(member(alternatives->front(), key))) return *text;
    }
  }
  return "";
}

std::optional<double> DeepgramEngineDelegate::fluxConfidence(const json& object) {
  for (std::string_view key : {"end_of_turn_confidence", "confidence"}) {
    if (auto value = doubleMember(object, key)) return value;
  }
  if (const json* turn = member(object, "turn"); turn && turn->is_object()) {
    for (std::string_view key : {"end_of_turn_confidence", "confidence"}) {
      if (auto value = doubleMember(*turn, key)) return value;
    }
  }
  if (const json* channel = member(object, "channel"); channel && channel->is_object()) {
    if (const json* alternatives = objectArrayMember(*channel, "alternatives")) {
      if (auto value = doubleMember(alternatives->front(), "confidence")) return value;
    }
  }
  if (const json* alternatives = objectArrayMember(object, "alternatives")) {
    if (auto value = doubleMember(alternatives->front(), "confidence")) return value;
  }
  return std::nullopt;
}

awaitable<void> DeepgramEngineDelegate::handleFluxMessage(const json& object, const std::string& sessionId,
                                                          SessionState state) {
  const auto event = parseFluxEvent(object);
  if (!event) {
    log().debug(cloud::sessionLine(sessionId, "Deepgram Flux 未识别消息: " + object.dump()));
    co_return;
  }
  const std::string key = lowercasedKey(event->name);
  const Date now = cloud::Clock::now();
  const bool finalizeRequestedAtArrival = state.finalizeRequested;

  if (key == "update") {
    state.interimText = event->transcript;
    if (!event->transcript.empty()) {
      noteContent(state, now);
    }
    storeSession(sessionId, state);
    const std::string display = ASRTextJoiner::smartJoin(state.finalText, event->transcript);
    if (!display.empty() && resultCallback_) {
      RawEngineResult result{.text = display,
                             .confidence = event->confidence,
                             .textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay,
                             .metadata = sessionMetrics(state)};
      co_await deliverResult(sessionId, std::move(result));
    }
    log().notice(cloud::sessionLine(sessionId, "Deepgram Flux TurnInfo event=Update text='" +
                                     cloud::prefixCharacters(event->transcript, 50) + "'"),
                 LogTier::p2);
  } else if (key == "endofturn") {
    if (!event->transcript.empty()) {
      state.finalText = ASRTextJoiner::smartJoin(state.finalText, event->transcript);
      noteContent(state, now);
    }
    state.interimText.clear();
    storeSession(sessionId, state);
    if (!state.finalText.empty() && resultCallback_) {
      RawEngineResult result{.text = state.finalText,
                             .isUtteranceFinal = true,
                             .confidence = event->confidence,
                             .textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay,
                             .metadata = sessionMetrics(state)};
      co_await deliverResult(sessionId, std::move(result));
    }
    log().notice(cloud::sessionLine(sessionId, "Deepgram Flux TurnInfo event=EndOfTurn text='" +
                                     cloud::prefixCharacters(event->transcript, 50) + "'"),
                 LogTier::p2);
    if (finalizeRequestedAtArrival) resumeFinalizeContinuation(sessionId, "TurnInfo_EndOfTurn");
  } else if (key == "connected" || key == "configuresuccess") {
    log().info(cloud::sessionLine(sessionId, "Deepgram Flux event=" + event->name));
  } else if (key == "configurefailure" || key == "error") {
    std::string text = event->transcript;
    if (text.empty()) {
      text = stringMember(object, "message").value_or(stringMember(object, "description").value_or("unknown"));
    }
    log().error(cloud::sessionLine(sessionId, "Deepgram Flux error event=" + event->name + " message=" + text));
    handleConnectionError(sessionId);
  } else {
    log().debug(cloud::sessionLine(sessionId, "Deepgram Flux ignored event=" + event->name));
  }
}

}  // namespace parlix
