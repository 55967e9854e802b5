// ElevenLabsRealtimeVerifier: the realtime handshake of the key check.
#include "Shared/CloudASR/ElevenLabsRealtimeVerifier.h"

#include <chrono>
#include <memory>

#include "Platform/Net/WebSocketTask.h"
#include "Shared/CloudASR/ElevenLabsEndpoints.h"
#include "Shared/Foundation/Timeout.h"

namespace parlix {
namespace {

// Closes the task however the check ends.
struct CloseOnExit {
  std::shared_ptr<platform::WebSocketTask> task;
  ~CloseOnExit() { task->cancel(1000); }
};

}  // namespace

std::optional<SharedError> ElevenLabsRealtimeVerifier::evaluate(const ElevenLabsRealtimeMessage& message) {
  if (message.message_type == "session_started") return std::nullopt;
  return ElevenLabsRealtimeCodec::startupFailureError(message);
}

awaitable<void> ElevenLabsRealtimeVerifier::verify(std::string apiKey, double timeoutSeconds) {
  const auto query = ElevenLabsRealtimeCodec::makeDefaultRealtimeQuery(
      std::string(ElevenLabsRealtimeCodec::defaultModelId), std::string(ElevenLabsRealtimeCodec::defaultAudioFormat),
      std::nullopt, {}, {}, false, false, std::nullopt);
  const auto form = ElevenLabsRealtimeCodec::makeRealtimeRequest(apiKey, query);
  platform::WebSocketRequest request;
  request.url = ElevenLabsEndpoints::realtimeURL(query);
  request.timeout = std::chrono::milliseconds(static_cast<int64_t>(form.timeoutSeconds * 1000));
  for (const auto& [name, value] : form.headers) request.headers.add(name, value);

  auto task = platform::WebSocketTask::make(co_await asio::this_coro::executor, std::move(request));
  const CloseOnExit closer{task};
  task->resume();
  const platform::WebSocketMessage message = co_await withTimeout(timeoutSeconds, task->receive());
  const auto decoded = ElevenLabsRealtimeCodec::decodeMessage(message.payload);
  if (!decoded) throw SharedError::asrEngineUnavailable("ElevenLabs 验证失败: 消息解析失败");
  if (auto error = evaluate(*decoded)) throw *error;
}

}  // namespace parlix
