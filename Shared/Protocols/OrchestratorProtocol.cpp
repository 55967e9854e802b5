// OrchestratorProtocol: its method table and the proxy.
#include "Shared/Protocols/OrchestratorProtocol.h"

namespace parlix {

using P = OrchestratorProtocol;

const ProtocolTable<P>& OrchestratorProtocol::table() {
  static const ProtocolTable<P> table(
      "OrchestratorProtocol",
      {
          describe<&P::startStream>("startStream:withReply:", {"request"}),
          describe<&P::pushAudioRaw>("pushAudioRaw:pcmData:last:remainingMs:withReply:",
                                     {"streamId", "pcmData", "last", "remainingMs"}),
          describe<&P::stopStream>("stopStream:withReply:", {"streamId"}),
          describe<&P::route>("route:withReply:", {"request"}),
          describe<&P::pingWithReply>("pingWithReply:", {}),
          describe<&P::testString>("testString:withReply:", {"text"}),
          describe<&P::registerASREndpoint>("registerASREndpoint:withReply:", {"endpoint"},
                                            platform::Access::appOnly),
          describe<&P::testData>("testData:withReply:", {"data"}),
          describe<&P::resetEngineHealth>("resetEngineHealth:withReply:", {"engineRaw"}),
          describe<&P::sendFinalizeWithStreamId>("sendFinalizeWithStreamId:engineRaw:withReply:",
                                                 {"streamId", "engineRaw"}),
          describe<&P::warmupEnginesWithReply>("warmupEnginesWithReply:", {}),
          describe<&P::warmupEngines>("warmupEngines:withReply:", {"engines"}),
      });
  return table;
}

void OrchestratorProxy::startStream(Data request, Reply<> reply) {
  call<&P::startStream>(std::move(reply), std::move(request));
}
void OrchestratorProxy::pushAudioRaw(std::string streamId, Data pcmData, bool last, std::int64_t remainingMs,
                                     Reply<std::optional<Data>> reply) {
  call<&P::pushAudioRaw>(std::move(reply), std::move(streamId), std::move(pcmData), last, remainingMs);
}
void OrchestratorProxy::stopStream(std::string streamId, Reply<> reply) {
  call<&P::stopStream>(std::move(reply), std::move(streamId));
}
void OrchestratorProxy::route(Data request, Reply<std::optional<Data>> reply) {
  call<&P::route>(std::move(reply), std::move(request));
}
void OrchestratorProxy::pingWithReply(Reply<> reply) { call<&P::pingWithReply>(std::move(reply)); }
void OrchestratorProxy::testString(std::string text, Reply<> reply) {
  call<&P::testString>(std::move(reply), std::move(text));
}
void OrchestratorProxy::registerASREndpoint(ListenerEndpoint endpoint, Reply<> reply) {
  call<&P::registerASREndpoint>(std::move(reply), std::move(endpoint));
}
void OrchestratorProxy::testData(Data data, Reply<std::int64_t> reply) {
  call<&P::testData>(std::move(reply), std::move(data));
}
void OrchestratorProxy::resetEngineHealth(std::string engineRaw, Reply<> reply) {
  call<&P::resetEngineHealth>(std::move(reply), std::move(engineRaw));
}
void OrchestratorProxy::sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) {
  call<&P::sendFinalizeWithStreamId>(std::move(reply), std::move(streamId), std::move(engineRaw));
}
void OrchestratorProxy::warmupEnginesWithReply(Reply<> reply) { call<&P::warmupEnginesWithReply>(std::move(reply)); }
void OrchestratorProxy::warmupEngines(std::optional<std::vector<std::string>> engines, Reply<> reply) {
  call<&P::warmupEngines>(std::move(reply), std::move(engines));
}

}  // namespace parlix
