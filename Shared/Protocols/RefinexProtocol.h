// RefinexProtocol: what the local language-model service Refinex exports to the app,
// its interface object, and the app's proxy of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/IPC/InterfaceSpec.h"
#include "Shared/Protocols/ProtocolSupport.h"

namespace parlix {

// Implemented by Refinex's exported object and by RefinexProxy. Every reply is answered
// exactly once; only setLocalMLXASRWorkActive is one-way. Data arguments and replies
// carry the JSON of one Refinex record each. Methods run on the calling connection's
// thread and must not block. The GPU-control calls (prepare hard preemption, halt,
// resume, the recognition flag, unload and background release) are accepted only from
// the app.
class RefinexProtocol {
 public:
  virtual ~RefinexProtocol() = default;

  virtual void enhanceLocalMLXText(Data request, Reply<std::optional<Data>> reply) = 0;
  virtual void cancelLocalMLXEnhancement(std::string requestId, Reply<> reply) = 0;
  virtual void pollLocalMLXEnhancementDraft(std::string requestId, Reply<std::optional<std::string>> reply) = 0;
  virtual void prewarmLocalMLXEnhancement(Data request, Reply<> reply) = 0;
  virtual void prefillLocalMLXEnhancement(Data request, Reply<std::optional<Data>> reply) = 0;
  virtual void prefillLocalMLXEnhancementGap(Data request, Reply<std::optional<Data>> reply) = 0;
  virtual void prefillLocalMLXEnhancementCarry(Data request, Reply<std::optional<Data>> reply) = 0;
  // A session id, or "cancel:" followed by a session id.
  virtual void discardLocalMLXPrefill(std::string sessionId, Reply<> reply) = 0;
  // A model id, or none for every loaded model.
  virtual void unloadLocalMLXEnhancement(std::optional<std::string> modelId, Reply<> reply) = 0;
  virtual void completeLocalMLXText(Data request, Reply<std::optional<Data>> reply) = 0;
  virtual void cancelLocalMLXCompletion(std::string requestId, Reply<> reply) = 0;
  // Replies the service's pid and whether work is active; (0, false, error) on error.
  virtual void prepareLocalMLXHardPreemption(std::string reason, Reply<std::int32_t, bool> reply) = 0;
  virtual void haltLocalMLXWork(std::string reason, Reply<std::optional<Data>> reply) = 0;
  virtual void resumeLocalMLXWorkWithReply(Reply<> reply) = 0;
  virtual void setLocalMLXASRWorkActive(bool active) = 0;
  virtual void fetchLocalMLXRegisteredModelTypesWithReply(Reply<std::optional<Data>> reply) = 0;
  virtual void isLocalMLXModelResident(std::string modelId, Reply<bool> reply) = 0;
  virtual void releaseBackgroundLocalMLXModel(std::string modelId, Reply<bool> reply) = 0;

  static const ProtocolTable<RefinexProtocol>& table();
};

// The interface object both ends install: the shape of every Refinex method.
struct RefinexXPCInterface {
  // A new copy on every call.
  static platform::InterfaceSpec make();
};

// The app's view of Refinex over one connection. Any thread.
class RefinexProxy final : public RefinexProtocol, public RemoteProxy<RefinexProtocol> {
 public:
  using RemoteProxy::RemoteProxy;

  void enhanceLocalMLXText(Data request, Reply<std::optional<Data>> reply) override;
  void cancelLocalMLXEnhancement(std::string requestId, Reply<> reply) override;
  void pollLocalMLXEnhancementDraft(std::string requestId, Reply<std::optional<std::string>> reply) override;
  void prewarmLocalMLXEnhancement(Data request, Reply<> reply) override;
  void prefillLocalMLXEnhancement(Data request, Reply<std::optional<Data>> reply) override;
  void prefillLocalMLXEnhancementGap(Data request, Reply<std::optional<Data>> reply) override;
  void prefillLocalMLXEnhancementCarry(Data request, Reply<std::optional<Data>> reply) override;
  void discardLocalMLXPrefill(std::string sessionId, Reply<> reply) override;
  void unloadLocalMLXEnhancement(std::optional<std::string> modelId, Reply<> reply) override;
  void completeLocalMLXText(Data request, Reply<std::optional<Data>> reply) override;
  void cancelLocalMLXCompletion(std::string requestId, Reply<> reply) override;
  void prepareLocalMLXHardPreemption(std::string reason, Reply<std::int32_t, bool> reply) override;
  void haltLocalMLXWork(std::string reason, Reply<std::optional<Data>> reply) override;
  void resumeLocalMLXWorkWithReply(Reply<> reply) override;
  void setLocalMLXASRWorkActive(bool active) override;
  void fetchLocalMLXRegisteredModelTypesWithReply(Reply<std::optional<Data>> reply) override;
  void isLocalMLXModelResident(std::string modelId, Reply<bool> reply) override;
  void releaseBackgroundLocalMLXModel(std::string modelId, Reply<bool> reply) override;
};

}  // namespace parlix
