// A loopback model hub: files under /<repo>/resolve/main/<name>, ranges honoured, and a
// script per request for the network's bad days.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tests/fakes/FakeServer.h"

namespace parlix::test {

// Bytes that look like model weights: no runs, different for each seed.
inline std::string generatedBytes(std::size_t size, unsigned seed = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
  return out;
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The answer a hub gives for a file's bytes, honouring "Range: bytes=N-".
inline fakes::FakeReply fileReply(const std::string& content, const fakes::FakeRequest& request) {
  const auto range = request.header("Range");
  if (range && range->starts_with("bytes=")) {
    const std::size_t from = std::stoull(range->substr(6));
    if (from >= content.size()) return fakes::FakeReply::text(416, "");
    auto reply = fakes::FakeReply::text(206, content.substr(from), "application/octet-stream");
    reply.header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/" +
                                      std::to_string(content.size()));
    return reply;
  }
  return fakes::FakeReply::text(200, content, "application/octet-stream");
}

class FakeHub {
 public:
  // What the n-th request (from 1) for a path gets; nullopt: the file as it is.
  using Script = std::function<std::optional<fakes::FakeReply>(int call, const fakes::FakeRequest& request)>;

  // Serves `content` at `path`, through `script` when given.
  void serve(const std::string& path, std::string content, Script script = nullptr) {
    server.onHttp("GET", path, [this, path, content = std::move(content), script](const fakes::FakeRequest& r) {
      int call = 0;
      {
        std::lock_guard lock(mutex_);
        call = ++calls_[path];
      }
      if (script) {
        if (auto reply = script(call, r)) return *reply;
      }
      return fileReply(content, r);
    });
  }
  int calls(const std::string& path) {
    std::lock_guard lock(mutex_);
    return calls_[path];
  }
  std::string url(const std::string& path) const { return server.httpUrl(path); }

  fakes::FakeServer server;

 private:
  std::mutex mutex_;
  std::map<std::string, int> calls_;
};

}  // namespace parlix::test
