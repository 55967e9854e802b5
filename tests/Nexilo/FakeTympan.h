// A scriptable speech service for the orchestrator's tests, served over real sockets:
// under Tympan's service name and through an anonymous endpoint, like the real one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/IPC/Listener.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix::test {

// Methods run on the connections' threads; delayed answers on `executor`. Any thread.
class FakeTympan final : public TympanProtocol, public std::enable_shared_from_this<FakeTympan> {
 public:
  struct RecognizeCall {
    std::string streamId;
    std::string pcm;  // the bytes as text: tests send short labels
    bool last = false;
    std::int64_t remainingMs = 0;
    bool hasEngineConfigs = false;
    bool hasAdvancedConfig = false;
  };
  // How to answer one recognize call; the default replies one result whose text is the
  // chunk's bytes.
  struct Answer {
    std::chrono::milliseconds delay{0};
    std::optional<ErrorObject> error;
    bool hang = false;  // never answer
  };
  using RecognizeScript = std::function<Answer(const RecognizeCall& call, int index)>;

  explicit FakeTympan(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Knobs. Set before the calls they affect.
  void setRecognizeScript(RecognizeScript script);
  void setAnswerStatus(bool answer);
  void setStatusDelay(std::chrono::milliseconds delay);
  void setStartSessionError(std::optional<ErrorObject> error);
  void setMaintenanceError(std::optional<ErrorObject> error);  // resetEngineHealth, sendFinalize, preload
  // Recognize of a stream that was never started answers streamNotFound.
  void setRequireStartedSessions(bool require);
  void forgetSessions();

  // What arrived.
  std::vector<RecognizeCall> recognizeCalls() const;
  std::vector<std::string> startedSessions() const;
  std::vector<std::string> cancelledStreams() const;
  std::vector<std::string> log() const;  // maintenance calls, as "name:args"
  int statusCalls() const;
  // The largest number of recognize calls of one stream that were in flight at once.
  int maxOverlapPerStream() const;

  void recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t sampleRate,
                             std::optional<std::string> engineHint, std::optional<std::vector<std::string>> selectedEngines,
                             std::optional<std::string> strategy, bool aiEnhancement, std::optional<std::string> language,
                             std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData, bool last,
                             std::int64_t remainingMs, Reply<std::optional<Data>> reply) override;
  void cancelRecognition(std::string streamId, Reply<> reply) override;
  void getStatusWithReply(Reply<std::optional<Data>> reply) override;
  void getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) override;
  void resetEngineHealth(std::string engineRaw, Reply<> reply) override;
  void preloadLocalEnginesWithReply(Reply<> reply) override;
  void preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) override;
  void setApiKeys(Data keys, Reply<> reply) override;
  void startSessionWithStreamId(std::string streamId, std::int64_t sampleRate, std::optional<std::string> engineHint,
                                std::optional<std::vector<std::string>> selectedEngines,
                                std::optional<std::string> strategy, std::optional<std::string> language,
                                std::optional<Data> engineConfigsData, std::optional<Data> asrAdvancedConfigData,
                                Reply<> reply) override;
  void sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) override;

 private:
  void maintenance(const std::string& entry, Reply<> reply);

  const asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  RecognizeScript script_;
  bool answerStatus_ = true;
  std::chrono::milliseconds statusDelay_{0};
  bool requireStarted_ = false;
  std::optional<ErrorObject> startSessionError_;
  std::optional<ErrorObject> maintenanceError_;
  std::vector<RecognizeCall> calls_;
  std::set<std::string> sessions_;
  std::vector<std::string> started_;
  std::vector<std::string> cancelled_;
  std::vector<std::string> log_;
  int statusCalls_ = 0;
  std::map<std::string, int> inFlight_;
  int maxOverlap_ = 0;
  std::vector<Reply<std::optional<Data>>> held_;  // calls left unanswered on purpose
};

// Serves a FakeTympan under Tympan's service name and through an anonymous endpoint.
// kill() ends every accepted connection, as if the process had died.
class FakeTympanHost {
 public:
  explicit FakeTympanHost(asio::any_io_executor executor);
  ~FakeTympanHost();

  FakeTympan& tympan() { return *tympan_; }
  ListenerEndpoint endpoint() const { return anonymous_->endpoint(); }
  int acceptedConnections() const;
  void kill();

 private:
  std::shared_ptr<FakeTympan> tympan_;
  std::shared_ptr<platform::Listener> named_;
  std::shared_ptr<platform::Listener> anonymous_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<platform::Connection>> accepted_;
};

}  // namespace parlix::test
