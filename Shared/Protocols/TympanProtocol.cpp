// TympanProtocol: its method table and the proxy.
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix {

using P = TympanProtocol;

const ProtocolTable<P>& TympanProtocol::table() {
  static const ProtocolTable<P> table(
      "TympanProtocol",
      {
          describe<&P::recognizeWithStreamId>(
              "recognizeWithStreamId:pcmData:sampleRate:engineHint:selectedEngines:strategy:aiEnhancement:language:"
              "engineConfigsData:asrAdvancedConfigData:last:remainingMs:withReply:",
              {"streamId", "pcmData", "sampleRate", "engineHint", "selectedEngines", "strategy", "aiEnhancement",
               "language", "engineConfigsData", "asrAdvancedConfigData", "last", "remainingMs"}),
          describe<&P::cancelRecognition>("cancelRecognition:withReply:", {"streamId"}),
          describe<&P::getStatusWithReply>("getStatusWithReply:", {}),
          describe<&P::getListenerEndpointWithReply>("getListenerEndpointWithReply:", {}),
          describe<&P::resetEngineHealth>("resetEngineHealth:withReply:", {"engineRaw"}),
          describe<&P::preloadLocalEnginesWithReply>("preloadLocalEnginesWithReply:", {}),
          describe<&P::preloadLocalEngines>("preloadLocalEngines:withReply:", {"engines"}),
          describe<&P::setApiKeys>("setApiKeys:withReply:", {"keys"}, platform::Access::appOnly),
          describe<&P::startSessionWithStreamId>(
              "startSessionWithStreamId:sampleRate:engineHint:selectedEngines:strategy:language:engineConfigsData:"
              "asrAdvancedConfigData:withReply:",
              {"streamId", "sampleRate", "engineHint", "selectedEngines", "strategy", "language", "engineConfigsData",
               "asrAdvancedConfigData"}),
          describe<&P::sendFinalizeWithStreamId>("sendFinalizeWithStreamId:engineRaw:withReply:",
                                                 {"streamId", "engineRaw"}),
      });
  return table;
}

void TympanProxy::recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                                        std::optional<std::string> engineHint,
                                        std::optional<std::vector<std::string>> selectedEngines,
                                        std::optional<std::string> strategy, bool aiEnhancement,
                                        std::optional<std::string> language, std::optional<Data> engineConfigsData,
                                        std::optional<Data> asrAdvancedConfigData, bool last,
                                        std::int64_t remainingMs, Reply<std::optional<Data>> reply) {
  call<&P::recognizeWithStreamId>(std::move(reply), std::move(streamId), std::move(pcmData), sampleRate,
                                  std::move(engineHint), std::move(selectedEngines), std::move(strategy),
                                  aiEnhancement, std::move(language), std::move(engineConfigsData),
                                  std::move(asrAdvancedConfigData), last, remainingMs);
}
void TympanProxy::cancelRecognition(std::string streamId, Reply<> reply) {
  call<&P::cancelRecognition>(std::move(reply), std::move(streamId));
}
void TympanProxy::getStatusWithReply(Reply<std::optional<Data>> reply) {
  call<&P::getStatusWithReply>(std::move(reply));
}
void TympanProxy::getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) {
  call<&P::getListenerEndpointWithReply>(std::move(reply));
}
void TympanProxy::resetEngineHealth(std::string engineRaw, Reply<> reply) {
  call<&P::resetEngineHealth>(std::move(reply), std::move(engineRaw));
}
void TympanProxy::preloadLocalEnginesWithReply(Reply<> reply) { call<&P::preloadLocalEnginesWithReply>(std::move(reply)); }
void TympanProxy::preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) {
  call<&P::preloadLocalEngines>(std::move(reply), std::move(engines));
}
void TympanProxy::setApiKeys(Data keys, Reply<> reply) { call<&P::setApiKeys>(std::move(reply), std::move(keys)); }
void TympanProxy::startSessionWithStreamId(std::string streamId, std::int64_t sampleRate,
                                           std::optional<std::string> engineHint,
                                           std::optional<std::vector<std::string>> selectedEngines,
                                           std::optional<std::string> strategy, std::optional<std::string> language,
                                           std::optional<Data> engineConfigsData,
                                           std::optional<Data> asrAdvancedConfigData, Reply<> reply) {
  call<&P::startSessionWithStreamId>(std::move(reply), std::move(streamId), sampleRate, std::move(engineHint),
                                     std::move(selectedEngines), std::move(strategy), std::move(language),
                                     std::move(engineConfigsData), std::move(asrAdvancedConfigData));
}
void TympanProxy::sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) {
  call<&P::sendFinalizeWithStreamId>(std::move(reply), std::move(streamId), std::move(engineRaw));
}

}  // namespace parlix
