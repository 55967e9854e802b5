// HttpClient: HTTP requests on libcurl, whole or with the body streamed chunk by chunk;
// the stand-in for the platform's URL loading of HTTP.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Net/NetTypes.h"

namespace parlix::platform {

// One part of a multipart/form-data body.
struct HttpFormPart {
  std::string name;
  std::string data;
  std::optional<std::string> fileName;     // a file part ("filename=" in its disposition)
  std::optional<std::string> contentType;  // e.g. "audio/wav"; none for text fields
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  HttpHeaders headers;
  std::string body;
  // When not empty, the body is these parts as multipart/form-data, written by libcurl
  // with a boundary of its own and the matching Content-Type (`body` and any
  // Content-Type header are then not used): field values never shape the framing.
  std::vector<HttpFormPart> form;
  // Connecting, and every later stretch without a received byte, may last at most this.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // The whole exchange, when set.
  std::optional<std::chrono::milliseconds> totalTimeout;
  // send() only: a longer body fails with NetError tooLarge.
  std::size_t maxBodyBytes = 64 * 1024 * 1024;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
  int status() const { return head.status; }
};

// Owned by whoever makes requests (one per component is plenty). Its transfers run on one
// worker thread of its own; awaiting callers resume on their own executor and the
// streaming callbacks run, one at a time and in order, on the executor given here.
// Every method: any thread.
//
// TLS always verifies the server's certificate chain and host name; proxies come from the
// environment (http_proxy, https_proxy, all_proxy, no_proxy); responses may be compressed.
// Redirects are not followed: a 3xx comes back as the response. Every status is a
// response, not an error. Cancelling the awaiting caller aborts the transfer, and no
// callback runs after the call has ended. Destroying the client aborts what is in flight;
// destroy it before the execution context of its executor.
class HttpClient {
 public:
  using HeadHandler = std::function<void(const HttpResponseHead& head)>;
  using ChunkHandler = std::function<void(std::string_view chunk)>;

  explicit HttpClient(boost::asio::any_io_executor executor);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The whole response. Throws NetError.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request);
  // Streams the body: `onHead` once when the head of the final response is complete
  // (before any chunk), then `onChunk` for each piece as it arrives (server-sent events
  // arrive as written). Returns the head once the body is complete. Throws NetError.
  boost::asio::awaitable<HttpResponseHead> stream(HttpRequest request, HeadHandler onHead, ChunkHandler onChunk);

  class Worker;

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace parlix::platform
