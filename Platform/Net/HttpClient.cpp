// HttpClient on libcurl: one multi handle driven by a worker thread; chunks travel to the
// caller's executor through a strand per transfer, with the transfer paused while too
// much is waiting there.
#include "Platform/Net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Net/OneShot.h"
#include "Platform/Net/Url.h"

namespace parlix::platform {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A streamed transfer pauses while this much received data waits for its handler.
constexpr std::size_t kPauseBytes = 1024 * 1024;
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);

std::exception_ptr netError(NetError::Code code, std::string text, std::optional<std::string> underlying = {}) {
  return std::make_exception_ptr(NetError(code, std::move(text), std::move(underlying)));
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

using Done = detail::OneShot<HttpResponse>;

// One request in flight. Fields marked "worker" are touched only on the worker thread.
struct Transfer {
  Transfer(HttpRequest r, bool s, HttpClient::HeadHandler h, HttpClient::ChunkHandler c,
           const asio::any_io_executor& executor)
      : request(std::move(r)), streaming(s), onHead(std::move(h)), onChunk(std::move(c)), strand(asio::make_strand(executor)) {}

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (mime) curl_mime_free(mime);
    if (headerList) curl_slist_free_all(headerList);
  }

  const HttpRequest request;
  const bool streaming;
  const HttpClient::HeadHandler onHead;
  const HttpClient::ChunkHandler onChunk;
  asio::strand<asio::any_io_executor> strand;  // streaming callbacks and the completion
  std::shared_ptr<Done> done;
  std::atomic<bool> cancelled{false};
  std::weak_ptr<Transfer> self;
  std::weak_ptr<HttpClient::Worker> worker;

  // worker
  CURL* easy = nullptr;
  curl_mime* mime = nullptr;
  curl_slist* headerList = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Clock::time_point lastActivity = Clock::now();
  HttpResponseHead building;
  HttpResponseHead head;
  bool headComplete = false;
  std::string body;
  bool tooLarge = false;
  bool idleExpired = false;

  // shared between the worker and the strand
  std::mutex mutex;
  std::string pending;
  bool deliveryPosted = false;
  bool paused = false;
};

}  // namespace

// Owns the multi handle and the thread that drives it. Any thread for the public calls.
class HttpClient::Worker : public std::enable_shared_from_this<HttpClient::Worker> {
 public:
  Worker() {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }

  ~Worker() {
    stop();
    curl_multi_cleanup(multi_);
  }

  void start(std::shared_ptr<Transfer> transfer) { command(Command::start, std::move(transfer)); }
  void abort(std::shared_ptr<Transfer> transfer) { command(Command::abort, std::move(transfer)); }
  void unpause(std::shared_ptr<Transfer> transfer) { command(Command::unpause, std::move(transfer)); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  enum class Command { start, abort, unpause };

  void command(Command kind, std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (kind == Command::start) finish(transfer, netError(NetError::Code::cancelled, "The HTTP client was shut down"));
        return;
      }
      commands_.emplace_back(kind, std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  // ----- worker thread
  void run() {
    for (;;) {
      std::vector<std::pair<Command, std::shared_ptr<Transfer>>> commands;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
        stopping = stopping_;
      }
      for (auto& [kind, transfer] : commands) apply(kind, transfer);
      if (stopping) break;

      int running = 0;
      curl_multi_perform(multi_, &running);
      collectFinished();
      expireIdle();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(pollTimeout().count()), nullptr);
    }
    for (auto& [easy, transfer] : active_) {
      curl_multi_remove_handle(multi_, easy);
      finish(transfer, netError(NetError::Code::cancelled, "The HTTP client was shut down"));
    }
    active_.clear();
  }

  void apply(Command kind, const std::shared_ptr<Transfer>& transfer) {
    switch (kind) {
      case Command::start:
        if (transfer->cancelled) return;
        if (auto error = configure(*transfer)) {
          finish(transfer, error);
          return;
        }
        transfer->lastActivity = Clock::now();
        curl_multi_add_handle(multi_, transfer->easy);
        active_[transfer->easy] = transfer;
        return;
      case Command::abort:
        if (active_.erase(transfer->easy) > 0) {
          curl_multi_remove_handle(multi_, transfer->easy);
          finish(transfer, netError(NetError::Code::cancelled, "The HTTP request was cancelled"));
        }
        return;
      case Command::unpause:
        if (active_.count(transfer->easy) > 0) curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        return;
    }
  }

  std::exception_ptr configure(Transfer& t) {
    const auto url = Url::parse(t.request.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
      return netError(NetError::Code::invalidRequest, "The HTTP URL is not valid");
    }
    if (t.request.method.empty() || hasLineBreak(t.request.method) || t.request.method.find(' ') != std::string::npos) {
      return netError(NetError::Code::invalidRequest, "The HTTP method is not valid");
    }
    const bool multipart = !t.request.form.empty();
    for (const auto& [name, value] : t.request.headers) {
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
        return netError(NetError::Code::invalidRequest, "An HTTP request header is not valid");
      }
      // libcurl names the boundary of a form it writes; a header of ours would hide it.
      if (multipart && equalsIgnoringCase(name, "Content-Type")) continue;
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // libcurl would otherwise wait for "100 Continue" before sending a large body.
    t.headerList = curl_slist_append(t.headerList, "Expect:");

    CURL* e = t.easy = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Parlix");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.request.idleTimeout.count()));
    if (t.request.totalTimeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.request.totalTimeout->count()));

    if (multipart) {
      t.mime = curl_mime_init(e);
      for (const auto& part : t.request.form) {
        if (part.name.empty() || hasLineBreak(part.name) || (part.fileName && hasLineBreak(*part.fileName)) ||
            (part.contentType && hasLineBreak(*part.contentType))) {
          return netError(NetError::Code::invalidRequest, "A form part is not valid");
        }
        curl_mimepart* field = curl_mime_addpart(t.mime);
        curl_mime_name(field, part.name.c_str());
        curl_mime_data(field, part.data.data(), part.data.size());
        if (part.fileName) curl_mime_filename(field, part.fileName->c_str());
        if (part.contentType) curl_mime_type(field, part.contentType->c_str());
      }
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
      if (t.request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    } else if (t.request.method == "GET" && t.request.body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t.request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    return nullptr;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    t.lastActivity = Clock::now();
    if (line.starts_with("HTTP/")) {
      t.building = HttpResponseHead{};
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        const std::string_view rest = line.substr(space + 1);
        int status = 0;
        std::from_chars(rest.data(), rest.data() + rest.size(), status);
        t.building.status = status;
      }
    } else if (trimmed(line).empty()) {
      if (t.building.status >= 200 && !t.headComplete) {
        t.head = t.building;
        t.headComplete = true;
        if (t.streaming) {
          asio::post(t.strand, [self = t.self.lock(), head = t.head] {
            if (!self->cancelled && self->onHead) self->onHead(head);
          });
        }
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      t.building.headers.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.lastActivity = Clock::now();
    if (!t.streaming) {
      if (t.body.size() + bytes > t.request.maxBodyBytes) {
        t.tooLarge = true;
        return 0;  // aborts the transfer
      }
      t.body.append(data, bytes);
      return bytes;
    }
    std::lock_guard lock(t.mutex);
    if (t.pending.size() >= kPauseBytes) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes again after unpausing
    }
    t.pending.append(data, bytes);
    if (!t.deliveryPosted) {
      t.deliveryPosted = true;
      asio::post(t.strand, [self = t.self.lock()] { deliver(self); });
    }
    return bytes;
  }

  // On the transfer's strand: hands out what has arrived, and resumes a paused transfer.
  static void deliver(const std::shared_ptr<Transfer>& t) {
    std::string chunk;
    bool resume = false;
    {
      std::lock_guard lock(t->mutex);
      chunk.swap(t->pending);
      t->deliveryPosted = false;
      resume = std::exchange(t->paused, false);
    }
    if (!t->cancelled && !chunk.empty() && t->onChunk) t->onChunk(chunk);
    if (resume) {
      if (auto worker = t->worker.lock()) worker->unpause(t);
    }
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = active_.find(message->easy_handle);
      if (it == active_.end()) continue;
      auto transfer = it->second;
      active_.erase(it);
      curl_multi_remove_handle(multi_, transfer->easy);
      finish(transfer, outcome(*transfer, message->data.result));
    }
  }

  void expireIdle() {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Transfer>> expired;
    for (auto& [easy, transfer] : active_) {
      bool paused = false;
      {
        std::lock_guard lock(transfer->mutex);
        paused = transfer->paused;
      }
      // A transfer paused for its slow reader is not idle on the network.
      if (paused) transfer->lastActivity = now;
      if (now - transfer->lastActivity > transfer->request.idleTimeout) expired.push_back(transfer);
    }
    for (auto& transfer : expired) {
      active_.erase(transfer->easy);
      curl_multi_remove_handle(multi_, transfer->easy);
      finish(transfer, netError(NetError::Code::timedOut, "The HTTP request timed out"));
    }
  }

  std::chrono::milliseconds pollTimeout() const {
    auto wait = kLongestPoll;
    const auto now = Clock::now();
    for (const auto& [easy, transfer] : active_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          transfer->lastActivity + transfer->request.idleTimeout - now);
      wait = std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1)));
    }
    return wait;
  }

  static std::exception_ptr outcome(const Transfer& t, CURLcode code) {
    if (code == CURLE_OK) return nullptr;
    const std::string detail = t.errorBuffer[0] ? std::string(t.errorBuffer) : curl_easy_strerror(code);
    switch (code) {
      case CURLE_WRITE_ERROR:
        if (t.tooLarge) return netError(NetError::Code::tooLarge, "The HTTP response body is too large");
        break;
      case CURLE_OPERATION_TIMEDOUT:
        return netError(NetError::Code::timedOut, "The HTTP request timed out", detail);
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        return netError(NetError::Code::cannotConnect, "Could not connect to the server", detail);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
        return netError(NetError::Code::tlsFailed, "The TLS handshake with the server failed", detail);
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
        return netError(NetError::Code::connectionLost, "The connection to the server was lost", detail);
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return netError(NetError::Code::invalidRequest, "The HTTP URL is not valid", detail);
      default:
        break;
    }
    return netError(NetError::Code::transferFailed, "The HTTP request failed", detail);
  }

  // Completes the caller: on the transfer's strand, so every chunk handed out before is
  // delivered first.
  static void finish(const std::shared_ptr<Transfer>& t, std::exception_ptr error) {
    HttpResponse response{t->head, t->streaming ? std::string() : std::move(t->body)};
    asio::post(t->strand, [t, error, response = std::move(response)]() mutable {
      t->done->complete(error, std::move(response));
    });
  }

  std::mutex mutex_;
  std::vector<std::pair<Command, std::shared_ptr<Transfer>>> commands_;
  bool stopping_ = false;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // worker thread

};

namespace {

asio::awaitable<HttpResponse> run(std::shared_ptr<HttpClient::Worker> worker, std::shared_ptr<Transfer> transfer) {
  transfer->self = transfer;
  transfer->worker = worker;
  auto initiation = [worker, transfer](auto handler) {
    auto onCancel = [weakWorker = std::weak_ptr<HttpClient::Worker>(worker),
                     weakTransfer = std::weak_ptr<Transfer>(transfer)] {
      auto t = weakTransfer.lock();
      if (!t) return;
      t->cancelled = true;
      // Through the strand, so that a chunk being handed out finishes first.
      asio::post(t->strand, [t] { t->done->complete(Done::aborted(), HttpResponse{}); });
      if (auto w = weakWorker.lock()) w->abort(t);
    };
    transfer->done = Done::arm(std::move(handler), transfer->strand, std::move(onCancel));
    worker->start(transfer);
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), Done::Signature>(initiation,
                                                                                         asio::use_awaitable);
}

}  // namespace

HttpClient::HttpClient(asio::any_io_executor executor)
    : executor_(std::move(executor)), worker_(std::make_shared<Worker>()) {}

HttpClient::~HttpClient() { worker_->stop(); }

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  auto transfer = std::make_shared<Transfer>(std::move(request), false, nullptr, nullptr, executor_);
  co_return co_await run(worker_, std::move(transfer));
}

asio::awaitable<HttpResponseHead> HttpClient::stream(HttpRequest request, HeadHandler onHead, ChunkHandler onChunk) {
  auto transfer = std::make_shared<Transfer>(std::move(request), true, std::move(onHead), std::move(onChunk), executor_);
  auto response = co_await run(worker_, std::move(transfer));
  co_return std::move(response.head);
}

}  // namespace parlix::platform
