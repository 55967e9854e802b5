// RefinexProtocol: its method table, interface object and proxy.
#include "Shared/Protocols/RefinexProtocol.h"

namespace parlix {

using P = RefinexProtocol;
using platform::Access;

const ProtocolTable<P>& RefinexProtocol::table() {
  static const ProtocolTable<P> table(
      "RefinexProtocol",
      {
          describe<&P::enhanceLocalMLXText>("enhanceLocalMLXText:withReply:", {"request"}),
          describe<&P::cancelLocalMLXEnhancement>("cancelLocalMLXEnhancement:withReply:", {"requestId"}),
          describe<&P::pollLocalMLXEnhancementDraft>("pollLocalMLXEnhancementDraft:withReply:", {"requestId"}),
          describe<&P::prewarmLocalMLXEnhancement>("prewarmLocalMLXEnhancement:withReply:", {"request"}),
          describe<&P::prefillLocalMLXEnhancement>("prefillLocalMLXEnhancement:withReply:", {"request"}),
          describe<&P::prefillLocalMLXEnhancementGap>("prefillLocalMLXEnhancementGap:withReply:", {"request"}),
          describe<&P::prefillLocalMLXEnhancementCarry>("prefillLocalMLXEnhancementCarry:withReply:", {"request"}),
          describe<&P::discardLocalMLXPrefill>("discardLocalMLXPrefill:withReply:", {"sessionId"}),
          describe<&P::unloadLocalMLXEnhancement>("unloadLocalMLXEnhancement:withReply:", {"modelId"}, Access::appOnly),
          describe<&P::completeLocalMLXText>("completeLocalMLXText:withReply:", {"request"}),
          describe<&P::cancelLocalMLXCompletion>("cancelLocalMLXCompletion:withReply:", {"requestId"}),
          describe<&P::prepareLocalMLXHardPreemption>("prepareLocalMLXHardPreemption:withReply:", {"reason"},
                                                      Access::appOnly),
          describe<&P::haltLocalMLXWork>("haltLocalMLXWork:withReply:", {"reason"}, Access::appOnly),
          describe<&P::resumeLocalMLXWorkWithReply>("resumeLocalMLXWorkWithReply:", {}, Access::appOnly),
          describe<&P::setLocalMLXASRWorkActive>("setLocalMLXASRWorkActive:", {"active"}, Access::appOnly),
          describe<&P::fetchLocalMLXRegisteredModelTypesWithReply>("fetchLocalMLXRegisteredModelTypesWithReply:", {}),
          describe<&P::isLocalMLXModelResident>("isLocalMLXModelResident:withReply:", {"modelId"}),
          describe<&P::releaseBackgroundLocalMLXModel>("releaseBackgroundLocalMLXModel:withReply:", {"modelId"},
                                                       Access::appOnly),
      });
  return table;
}

platform::InterfaceSpec RefinexXPCInterface::make() { return RefinexProtocol::table().interface(); }

void RefinexProxy::enhanceLocalMLXText(Data request, Reply<std::optional<Data>> reply) {
  call<&P::enhanceLocalMLXText>(std::move(reply), std::move(request));
}
void RefinexProxy::cancelLocalMLXEnhancement(std::string requestId, Reply<> reply) {
  call<&P::cancelLocalMLXEnhancement>(std::move(reply), std::move(requestId));
}
void RefinexProxy::pollLocalMLXEnhancementDraft(std::string requestId, Reply<std::optional<std::string>> reply) {
  call<&P::pollLocalMLXEnhancementDraft>(std::move(reply), std::move(requestId));
}
void RefinexProxy::prewarmLocalMLXEnhancement(Data request, Reply<> reply) {
  call<&P::prewarmLocalMLXEnhancement>(std::move(reply), std::move(request));
}
void RefinexProxy::prefillLocalMLXEnhancement(Data request, Reply<std::optional<Data>> reply) {
  call<&P::prefillLocalMLXEnhancement>(std::move(reply), std::move(request));
}
void RefinexProxy::prefillLocalMLXEnhancementGap(Data request, Reply<std::optional<Data>> reply) {
  call<&P::prefillLocalMLXEnhancementGap>(std::move(reply), std::move(request));
}
void RefinexProxy::prefillLocalMLXEnhancementCarry(Data request, Reply<std::optional<Data>> reply) {
  call<&P::prefillLocalMLXEnhancementCarry>(std::move(reply), std::move(request));
}
void RefinexProxy::discardLocalMLXPrefill(std::string sessionId, Reply<> reply) {
  call<&P::discardLocalMLXPrefill>(std::move(reply), std::move(sessionId));
}
void RefinexProxy::unloadLocalMLXEnhancement(std::optional<std::string> modelId, Reply<> reply) {
  call<&P::unloadLocalMLXEnhancement>(std::move(reply), std::move(modelId));
}
void RefinexProxy::completeLocalMLXText(Data request, Reply<std::optional<Data>> reply) {
  call<&P::completeLocalMLXText>(std::move(reply), std::move(request));
}
void RefinexProxy::cancelLocalMLXCompletion(std::string requestId, Reply<> reply) {
  call<&P::cancelLocalMLXCompletion>(std::move(reply), std::move(requestId));
}
void RefinexProxy::prepareLocalMLXHardPreemption(std::string reason, Reply<std::int32_t, bool> reply) {
  call<&P::prepareLocalMLXHardPreemption>(std::move(reply), std::move(reason));
}
void RefinexProxy::haltLocalMLXWork(std::string reason, Reply<std::optional<Data>> reply) {
  call<&P::haltLocalMLXWork>(std::move(reply), std::move(reason));
}
void RefinexProxy::resumeLocalMLXWorkWithReply(Reply<> reply) { call<&P::resumeLocalMLXWorkWithReply>(std::move(reply)); }
void RefinexProxy::setLocalMLXASRWorkActive(bool active) { send<&P::setLocalMLXASRWorkActive>(active); }
void RefinexProxy::fetchLocalMLXRegisteredModelTypesWithReply(Reply<std::optional<Data>> reply) {
  call<&P::fetchLocalMLXRegisteredModelTypesWithReply>(std::move(reply));
}
void RefinexProxy::isLocalMLXModelResident(std::string modelId, Reply<bool> reply) {
  call<&P::isLocalMLXModelResident>(std::move(reply), std::move(modelId));
}
void RefinexProxy::releaseBackgroundLocalMLXModel(std::string modelId, Reply<bool> reply) {
  call<&P::releaseBackgroundLocalMLXModel>(std::move(reply), std::move(modelId));
}

}  // namespace parlix
