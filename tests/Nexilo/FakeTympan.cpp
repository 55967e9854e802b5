// The scriptable speech service and its two listeners.
#include "tests/Nexilo/FakeTympan.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/ProtocolSupport.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix::test {

void FakeTympan::setRecognizeScript(RecognizeScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}
void FakeTympan::setAnswerStatus(bool answer) {
  std::lock_guard lock(mutex_);
  answerStatus_ = answer;
}
void FakeTympan::setStatusDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  statusDelay_ = delay;
}
void FakeTympan::setStartSessionError(std::optional<ErrorObject> error) {
  std::lock_guard lock(mutex_);
  startSessionError_ = std::move(error);
}
void FakeTympan::setMaintenanceError(std::optional<ErrorObject> error) {
  std::lock_guard lock(mutex_);
  maintenanceError_ = std::move(error);
}
void FakeTympan::setRequireStartedSessions(bool require) {
  std::lock_guard lock(mutex_);
  requireStarted_ = require;
}
void FakeTympan::forgetSessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::vector<FakeTympan::RecognizeCall> FakeTympan::recognizeCalls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<std::string> FakeTympan::startedSessions() const {
  std::lock_guard lock(mutex_);
  return started_;
}
std::vector<std::string> FakeTympan::cancelledStreams() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}
std::vector<std::string> FakeTympan::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
int FakeTympan::statusCalls() const {
  std::lock_guard lock(mutex_);
  return statusCalls_;
}
int FakeTympan::maxOverlapPerStream() const {
  std::lock_guard lock(mutex_);
  return maxOverlap_;
}

void FakeTympan::recognizeWithStreamId(std::string streamId, Data pcmData, std::int64_t, std::optional<std::string>,
                                       std::optional<std::vector<std::string>>, std::optional<std::string>, bool,
                                       std::optional<std::string>, std::optional<Data> engineConfigsData,
                                       std::optional<Data> asrAdvancedConfigData, bool last, std::int64_t remainingMs,
                                       Reply<std::optional<Data>> reply) {
  RecognizeCall call{streamId, std::string(textOf(pcmData)), last, remainingMs, engineConfigsData.has_value(),
                     asrAdvancedConfigData.has_value()};
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    const int index = static_cast<int>(calls_.size());
    calls_.push_back(call);
    if (requireStarted_ && !sessions_.contains(streamId)) {
      answer.error = SharedError::streamNotFound(streamId).nsError();
    } else if (script_) {
      answer = script_(call, index);
    }
    maxOverlap_ = std::max(maxOverlap_, ++inFlight_[streamId]);
  }
  if (answer.hang) {
    // Kept unanswered: a dropped Reply would answer on its own.
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(reply));
    return;
  }
  auto finish = [self = shared_from_this(), call, answer, reply] {
    {
      std::lock_guard lock(self->mutex_);
      --self->inFlight_[call.streamId];
    }
    if (answer.error) {
      reply.fail(*answer.error);
      return;
    }
    nlohmann::json results = nlohmann::json::array(
        {{{"stream_id", call.streamId}, {"text", call.pcm}, {"is_partial", !call.last}}});
    reply(dataFrom(results.dump()));
  };
  if (answer.delay.count() == 0) {
    finish();
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(executor_, answer.delay);
  timer->async_wait([timer, finish](boost::system::error_code) { finish(); });
}

void FakeTympan::cancelRecognition(std::string streamId, Reply<> reply) {
  {
    std::lock_guard lock(mutex_);
    cancelled_.push_back(streamId);
    sessions_.erase(streamId);
  }
  reply();
}

void FakeTympan::getStatusWithReply(Reply<std::optional<Data>> reply) {
  bool answer = false;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    ++statusCalls_;
    answer = answerStatus_;
    delay = statusDelay_;
  }
  if (!answer) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(reply));
    return;
  }
  if (delay.count() == 0) {
    reply(Data{});
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(executor_, delay);
  timer->async_wait([timer, reply](boost::system::error_code) { reply(Data{}); });
}

void FakeTympan::getListenerEndpointWithReply(Reply<std::optional<ListenerEndpoint>> reply) { reply(std::nullopt); }

void FakeTympan::maintenance(const std::string& entry, Reply<> reply) {
  std::optional<ErrorObject> error;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(entry);
    error = maintenanceError_;
  }
  error ? (void)reply.fail(*error) : (void)reply();
}

void FakeTympan::resetEngineHealth(std::string engineRaw, Reply<> reply) {
  maintenance("resetEngineHealth:" + engineRaw, std::move(reply));
}
void FakeTympan::preloadLocalEnginesWithReply(Reply<> reply) { maintenance("preload:none", std::move(reply)); }
void FakeTympan::preloadLocalEngines(std::vector<std::string> engines, Reply<> reply) {
  std::string joined;
  for (const auto& e : engines) joined += (joined.empty() ? "" : ",") + e;
  maintenance("preload:[" + joined + "]", std::move(reply));
}
void FakeTympan::setApiKeys(Data, Reply<> reply) { reply(); }
void FakeTympan::sendFinalizeWithStreamId(std::string streamId, std::string engineRaw, Reply<> reply) {
  maintenance("sendFinalize:" + streamId + "," + engineRaw, std::move(reply));
}

void FakeTympan::startSessionWithStreamId(std::string streamId, std::int64_t, std::optional<std::string>,
                                          std::optional<std::vector<std::string>>, std::optional<std::string>,
                                          std::optional<std::string>, std::optional<Data>, std::optional<Data>,
                                          Reply<> reply) {
  std::optional<ErrorObject> error;
  {
    std::lock_guard lock(mutex_);
    started_.push_back(streamId);
    error = startSessionError_;
    if (!error) sessions_.insert(streamId);
  }
  error ? (void)reply.fail(*error) : (void)reply();
}

FakeTympanHost::FakeTympanHost(asio::any_io_executor executor)
    : tympan_(std::make_shared<FakeTympan>(std::move(executor))) {
  auto exported = exportedObject<TympanProtocol>(tympan_);
  auto keep = [this](const std::shared_ptr<platform::Connection>& connection) {
    std::lock_guard lock(mutex_);
    accepted_.push_back(connection);
    return true;
  };
  named_ = platform::Listener::forService(std::string(kTympanName));
  anonymous_ = platform::Listener::anonymous();
  for (auto* listener : {named_.get(), anonymous_.get()}) {
    listener->setExportedObject(exported);
    listener->setAcceptHandler(keep);
    listener->resume();
  }
}

FakeTympanHost::~FakeTympanHost() { kill(); }

int FakeTympanHost::acceptedConnections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(accepted_.size());
}

void FakeTympanHost::kill() {
  named_->invalidate();
  anonymous_->invalidate();
  std::vector<std::shared_ptr<platform::Connection>> accepted;
  {
    std::lock_guard lock(mutex_);
    accepted.swap(accepted_);
  }
  for (auto& c : accepted) c->invalidate();
}

}  // namespace parlix::test
