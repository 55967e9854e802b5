// The cloud runner's streamed OpenAI-compatible transport and the stream loop it shares
// with Ollama's: lines as they arrive, the first-token watchdog and growing drafts.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/system/system_error.hpp>

#include "Parlix/AI/AIEnhancementStreamDelta.h"
#include "Parlix/AI/DefaultRefinex.h"
#include "Parlix/AI/EnhancementOutputRules.h"
#include "Parlix/AI/OpenAIChatRequest.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Parlix/AI/ProviderHttpFailures.h"
#include "Parlix/AI/RefinexRunOutput.h"
#include "Parlix/AI/StreamedReply.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;
using OutputMode = AIProviderRunRequest::OutputMode;

// After the line that ends the answer, usage may still follow (some providers send it in
// a chunk of its own before the end marker): read on this long, this many lines at most.
constexpr int64_t kUsageGraceMs = 1000;
constexpr int kUsageGraceLines = 32;

int64_t elapsedMilliseconds(Clock::time_point since) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::exception_ptr cancelledTransfer() {
  return std::make_exception_ptr(platform::NetError(platform::NetError::Code::cancelled, "The HTTP request was cancelled"));
}

awaitable<void> throwIfCancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

bool isEndMarker(const AIEnhancementStreamDelta& delta) {
  return delta.isDone && !delta.finishReason && delta.content.empty() && !delta.hasReasoning;
}

// Cuts off the transfer and the watchdog on every way out of the stream.
struct StreamGuard {
  std::shared_ptr<StreamedReply> reply;
  ~StreamGuard() {
    reply->disarmWatchdog();
    reply->cancel(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
  }
};

}  // namespace

awaitable<RefinexOutput> DefaultRefinex::streamChatCompletion(const AIProviderRunRequest& request,
                                                              const std::string& endpoint, AIDraftHandler onDraft) {
  if (!request.apiKey || request.apiKey->empty()) throw SharedError::aiEnhancementFailed("缺少 API Key");
  if (!platform::Url::parse(endpoint)) {
    throw SharedError::aiEnhancementFailed("无效的 API URL: " + ProviderEndpoints::redactedURL(endpoint));
  }
  if (!ProviderEndpoints::isAllowedForKey(endpoint)) {
    throw SharedError::aiEnhancementFailed(std::string(ProviderEndpoints::kInsecureEndpointMessage));
  }
  StreamPlan plan;
  plan.selfCheck = request.outputMode == OutputMode::enhancement &&
                   UnicodeText::characterCount(request.text) < 601 &&
                   EnhancementOutputRules::isSelfCheckModel(request.model);
  plan.firstTokenTimeoutMs = std::max<int64_t>(request.timeoutMs, 1000);
  platform::HttpRequest http;
  http.method = "POST";
  http.url = endpoint;
  http.idleTimeout = std::chrono::milliseconds(plan.firstTokenTimeoutMs);
  OpenAIChatRequest::applyChatHeaders(http.headers, request.provider, *request.apiKey);
  static constexpr std::string_view kSelfCheckInstruction =
      "\n\nSelf-check before writing: read the transcription word by word against its sentence and the scene. Begin "
      "your output with one line \"CHECK: heard→meant; heard→meant\" that lists every word or phrase you correct "
      "because it does not fit (write \"CHECK: none\" if every word fits), then a blank line, then the final text. For "
      "a misheard word, prefer the speaker's own terms from the task, memory and context over common words or names "
      "that merely sound alike.";
  http.body = OpenAIChatRequest::body(request, true, plan.selfCheck ? kSelfCheckInstruction : std::string_view())
                  .dump();
  plan.start = Clock::now();
  AppLogger::app().info(fmt::format(
      "[AI-ENH] stream_start provider={} model={} transport=openai_compatible firstTokenTimeoutMs={}",
      AIProviders::displayName(request.provider), request.model, plan.firstTokenTimeoutMs));
  auto reply = StreamedReply::open(*http_, executor_, std::move(http));
  co_return co_await readStream(request, std::move(reply), plan, std::move(onDraft));
}

awaitable<RefinexOutput> DefaultRefinex::readStream(const AIProviderRunRequest& request,
                                                    std::shared_ptr<StreamedReply> reply, const StreamPlan& plan,
                                                    AIDraftHandler onDraft) {
  StreamGuard guard{reply};
  const std::string provider(AIProviders::displayName(request.provider));
  const std::string& model = request.model;
  const bool openRouter = request.provider == AIProvider::openRouter;

  const auto head = co_await reply->head();
  if (head.status <= 0) throw SharedError::aiEnhancementFailed("无效的 HTTP 响应");
  if (head.status < 200 || head.status > 299) {
    const std::string errorBody = co_await reply->readToEnd();
    throw ProviderHttpFailures::httpFailure(head.status,
                                            UnicodeText::isValidUtf8(errorBody) ? errorBody : std::string(),
                                            request.provider, model, request.apiKey.value_or(""));
  }
  const int64_t limit = plan.firstTokenTimeoutMs;
  reply->armWatchdog(plan.start + std::chrono::milliseconds(limit), [reply, provider, model, limit] {
    AppLogger::app().warning(fmt::format("[AI-ENH] stream_first_token_timeout provider={} model={} timeoutMs={}",
                                         provider, model, limit));
    reply->cancel(cancelledTransfer());
  });

  std::string accumulated;
  int chunkCount = 0;
  bool firstToken = false;
  bool firstContent = false;
  bool firstReasoning = false;
  bool terminal = false;
  bool sawEndMarker = false;
  std::optional<std::string> finishReason;
  std::optional<double> speed;
  OpenRouterLogFields routing = AIEnhancementStreamParsing::openRouterHeaderFields(head, request.provider);
  auto parse = [&](std::string_view line) {
    return plan.ndjson ? AIEnhancementStreamParsing::parseNDJSONLine(line) : AIEnhancementStreamParsing::parseSSELine(line);
  };
  auto draftOf = [&](const std::string& text) {
    return plan.selfCheck ? EnhancementOutputRules::stripSelfCheckLine(text).value_or("") : text;
  };

  for (;;) {
    co_await throwIfCancelled();
    auto line = co_await reply->nextLine();
    if (!line) break;
    auto delta = parse(*line);
    if (!delta) continue;
    if (openRouter) {
      for (auto& [name, value] : delta->openRouterLogFields) routing[name] = value;
    }
    if ((!delta->content.empty() || delta->hasReasoning) && !firstToken) {
      const int64_t elapsed = elapsedMilliseconds(plan.start);
      reply->disarmWatchdog();
      if (elapsed >= limit) {
        reply->cancel(cancelledTransfer());
        throw SharedError::xpcTimeout();
      }
      firstToken = true;
      AppLogger::app().info(fmt::format("[AI-ENH] stream_first_token provider={} model={} kind={} ttftMs={}", provider,
                                        model, delta->hasReasoning ? "reasoning" : "content", elapsed));
    }
    if (delta->hasReasoning && !firstReasoning && !plan.ndjson) {
      firstReasoning = true;
      AppLogger::app().info(fmt::format("[AI-ENH] stream_first_reasoning provider={} model={} ttfrMs={}", provider,
                                        model, elapsedMilliseconds(plan.start)));
    }
    if (!delta->content.empty()) {
      if (!firstContent) {
        firstContent = true;
        AppLogger::app().info(fmt::format("[AI-ENH] stream_first_content provider={} model={} ttftMs={}", provider,
                                          model, elapsedMilliseconds(plan.start)));
      }
      ++chunkCount;
      accumulated += delta->content;
      std::string draft = draftOf(accumulated);
      if (!draft.empty()) co_await onDraft(std::move(draft));
    }
    if (delta->isDone) {
      terminal = true;
      sawEndMarker = isEndMarker(*delta);
      finishReason = delta->finishReason;
      speed = delta->decodeTokensPerSecond;
      break;
    }
  }

  // The answer is complete; usage that follows its last line still gives the speed.
  if (terminal && !sawEndMarker) {
    const auto graceEnd = Clock::now() + std::chrono::milliseconds(kUsageGraceMs);
    for (int lines = 0; lines < kUsageGraceLines; ++lines) {
      const int64_t left =
          std::chrono::duration_cast<std::chrono::milliseconds>(graceEnd - Clock::now()).count();
      if (left <= 0) break;
      auto next = co_await withTimeoutOrNil(left, reply->nextLine());
      if (!next || !*next) break;
      std::optional<AIEnhancementStreamDelta> late;
      try {
        late = parse(**next);
      } catch (const std::exception&) {
        break;  // a damaged line after a complete answer does not undo it
      }
      if (!late) continue;
      if (openRouter) {
        for (auto& [name, value] : late->openRouterLogFields) routing[name] = value;
      }
      if (late->decodeTokensPerSecond) speed = late->decodeTokensPerSecond;
      if (isEndMarker(*late)) break;
    }
  }

  AIEnhancementStreamParsing::logOpenRouterMetadata(routing, request.provider);
  const std::size_t finalDraftLen = UnicodeText::characterCount(accumulated);
  if (request.outputMode == OutputMode::completion) {
    if (!terminal) {
      AppLogger::app().warning(fmt::format("[AI-ENH] stream_end provider={} model={} terminal=missing chunkCount={} finalDraftLen={}",
                                           provider, model, chunkCount, finalDraftLen));
      throw SharedError::aiEnhancementFailed("AI 输出未完整生成：stream ended before done");
    }
    if (plan.ndjson && finishReason == "length") {
      AppLogger::app().warning(fmt::format("⚠️ Ollama 输出截断: model={}, done_reason=length", model));
      throw SharedError::aiEnhancementFailed("AI 输出未完整生成：done_reason=length");
    }
    if (!plan.ndjson && finishReason && *finishReason != "stop") {
      AppLogger::app().warning(fmt::format("⚠️ AI API 非正常完成: model={}, finish_reason={}", model, *finishReason));
      throw SharedError::aiEnhancementFailed("AI 输出未完整生成：finish_reason=" + *finishReason);
    }
  }
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(accumulated));
  if (trimmed.empty()) throw SharedError::aiEnhancementFailed("AI 返回空内容");
  AppLogger::app().info(fmt::format("[AI-ENH] stream_end provider={} model={} terminal={} chunkCount={} finalDraftLen={} totalMs={}",
                                    provider, model, finishReason.value_or("done"), chunkCount, finalDraftLen,
                                    elapsedMilliseconds(plan.start)));
  const std::optional<std::string> termination =
      terminal ? finishReason : std::optional<std::string>("stream_ended_without_terminal");
  const std::string modelText = draftOf(trimmed);
  RefinexOutput output = makeRunOutput(modelText, request.text, request.outputMode, speed, termination);
  if (plan.selfCheck) {
    output.cleanupAction = output.cleanupAction == "none" ? "self_check" : output.cleanupAction + "+self_check";
  }
  co_return output;
}

}  // namespace parlix
