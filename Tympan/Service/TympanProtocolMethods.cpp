// The speech service's TympanProtocol methods: converting the wire arguments, and
// answering each reply exactly once (errors in their one error-object form).
#include "Tympan/Service/Tympan.h"

#include "Shared/Protocols/ProtocolSupport.h"
#include "Tympan/Service/TympanEndpointHolder.h"

namespace parlix {

namespace {

// The id of the client connection the current protocol call came in on; 0 outside one.
std::uint64_t callerId() {
  const auto* connection = callingConnection();
  return connection ? connection->id() : 0;
}

std::optional<std::string> json(const std::optional<Data>& data) {
  if (!data) return std::nullopt;
  return std::string(textOf(*data));
}

Tympan::Done replyDone(Reply<> reply) {
  return [reply = std::move(reply)](std::exception_ptr error) {
    if (error) {
      reply.fail(error);
    } else {
      reply();
    }
  };
}

Tympan::DataDone replyData(Reply<std::optional<Data>> reply) {
  return [reply = std::move(reply)](std::exception_ptr error, std::string data) {
    if (error) {
      reply.fail(error);
    } else {
      reply(dataFrom(data));
    }
  };
}

}  // namespace

void Tympan::recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                                   std::optional<std::string> engineHint,
                                   std::optional<std::vector<std::string>> selectedEngines,
                                   std::optional<std::string> strategy, bool aiEnhancement,
                                   std::optional<std::string> language, std::optional<Data> engineConfigsData,
                                   std::optional<Data> asrAdvancedConfigData, bool last, std::int64_t remainingMs,
                                   Reply<std::optional<Data>> reply) {
  streamOwners_.touch(streamId, callerId());
  RecognizeCall call{.streamId = std::move(streamId),
                     .pcmData = std::move(pcmData),
                     .sampleRate = sampleRate,
                     .engineHint = std::move(engineHint),
                     .selectedEngines = std::move(selectedEngines),
                     .strategy = std::move(strategy),
                     .aiEnhancement = aiEnhancement,
                     .language = std::move(language),
                     .engineConfigsData = json(engineConfigsData),
                     .asrAdvancedConfigData = json(asrAdvancedConfigData),
                     .last = last,
                     .remainingMs = remainingMs};
  recognize(std::move(call), replyData(std::move(reply)));
}

void Tympan::cancelRecognition(std::string streamId, Reply<> reply) {
  streamOwners_.remove(streamId);
  cancelRecognition(std::move(streamId), replyDone(std::move(reply)));
}

void Tympan::getStatusWithReply(Reply<std::optional<Data>> reply) { getStatus(replyData(std::move(reply))); }

void Tympan::getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) {
  if (auto endpoint = TympanEndpointHolder::endpoint()) {
    reply(std::move(endpoint));
  } else {
    reply.fail(SharedError::xpcServiceUnavailable("ASR endpoint unavailable").nsError());
  }
}

void Tympan::resetEngineHealth(std::string engineRaw, Reply<> reply) {
  resetEngineHealth(std::move(engineRaw), replyDone(std::move(reply)));
}

void Tympan::preloadLocalEnginesWithReply(Reply<> reply) { preloadLocalEngines(std::nullopt, replyDone(std::move(reply))); }

void Tympan::preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) {
  preloadLocalEngines(std::optional(std::move(engines)), replyDone(std::move(reply)));
}

void Tympan::setApiKeys(Data keys, Reply<> reply) {
  setApiKeys(std::string(textOf(keys)), replyDone(std::move(reply)));
}

void Tympan::startSessionWithStreamId(std::string streamId, std::int64_t sampleRate,
                                      std::optional<std::string> engineHint,
                                      std::optional<std::vector<std::string>> selectedEngines,
                                      std::optional<std::string> strategy, std::optional<std::string> language,
                                      std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData,
                                      Reply<> reply) {
  streamOwners_.touch(streamId, callerId());
  StartSessionCall call{.streamId = std::move(streamId),
                        .sampleRate = sampleRate,
                        .engineHint = std::move(engineHint),
                        .selectedEngines = std::move(selectedEngines),
                        .strategy = std::move(strategy),
                        .language = std::move(language),
                        .engineConfigsData = json(engineConfigsData),
                        .asrAdvancedConfigData = json(asrAdvancedConfigData)};
  startSession(std::move(call), replyDone(std::move(reply)));
}

void Tympan::sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) {
  sendFinalize(std::move(streamId), std::move(engineRaw), replyDone(std::move(reply)));
}

}  // namespace parlix
