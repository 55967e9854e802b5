// WarmConnectionPool: WebSocket connections handshaken ahead of a cloud engine's next
// session, handed out only while they still match the session's URL and headers and
// answer a ping.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/Net/WebSocketTask.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// One per cloud engine, for the engine's life; lives on its own queue (the actor pattern
// of SerialQueue.h). Public methods: any thread. Keeps at most one connection per engine,
// under the key of the engine's latest preheat. A task that acquire() hands out belongs to
// the engine from then on; every task the pool still holds is closed with code 1000 when
// the pool lets go of it (eviction, idle time-out, release, shutdown, a superseded
// pre-handshake), and a failed pre-handshake with 1006. No failure of the pool reaches the
// engine: acquire() answers nullptr and the engine connects on its own.
// Log lines go to the ASR logger, prefixed "[WarmPool] <engine id>".
class WarmConnectionPool : public std::enable_shared_from_this<WarmConnectionPool> {
 public:
  using Headers = std::map<std::string, std::string>;

  // What an engine asks to have ready.
  struct WarmConfig {
    EngineType engineType = EngineType::deepgram;
    std::string url;  // the full WebSocket URL, query included
    Headers headers;  // the upgrade request's headers
    // Sent once as a data message right after the handshake, when present.
    std::optional<std::string> appLayerPreheatData;
  };

  // The identity of a pooled connection: the engine and the digests of its URL and
  // headers (the URL itself is kept for log lines only). Digests live within one process.
  struct PoolKey {
    EngineType engine = EngineType::deepgram;
    std::string url;
    int64_t urlDigest = 0;
    int64_t headersDigest = 0;

    static PoolKey make(EngineType engine, const std::string& url, const Headers& headers);
    // Scheme, host, explicit port (-1 without), path, then the query items sorted by name
    // and value: the order of the query's items does not matter.
    static int64_t digestOfUrl(const std::string& url);
    // Header names and values in name order.
    static int64_t digestOfHeaders(const Headers& headers);
    bool operator==(const PoolKey& other) const {
      return engine == other.engine && urlDigest == other.urlDigest && headersDigest == other.headersDigest;
    }
  };

  // The pool's waits. Engines keep the defaults; tests shorten them.
  struct Timing {
    double idleTimeoutSeconds = 90;
    double preheatPingTimeoutSeconds = 5;   // confirmation of a pre-handshake
    int64_t acquirePingTimeoutMs = 100;     // liveness check in acquire()
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
  };

  // Tasks are made on `executor`.
  static std::shared_ptr<WarmConnectionPool> make(asio::any_io_executor executor);
  static std::shared_ptr<WarmConnectionPool> make(asio::any_io_executor executor, Timing timing);
  ~WarmConnectionPool();
  WarmConnectionPool(const WarmConnectionPool&) = delete;
  WarmConnectionPool& operator=(const WarmConnectionPool&) = delete;

  // Starts a pre-handshake in the background and returns at once; does nothing while the
  // same configuration is already idle or connecting. A new key evicts the engine's old one.
  awaitable<void> preheat(WarmConfig config);
  // A handshaken task that still matches the given URL and headers (when given) and
  // answered a ping within acquirePingTimeoutMs, or nullptr (nothing ready, still
  // connecting, stale, or dead).
  awaitable<std::shared_ptr<platform::WebSocketTask>> acquire(EngineType engine,
                                                              std::optional<std::string> url = std::nullopt,
                                                              std::optional<Headers> headers = std::nullopt);
  // The engine's session ended: forgets its connection (closing one never acquired,
  // leaving an acquired one to the engine) and preheats the next with `config`.
  awaitable<void> release(EngineType engine, WarmConfig config);
  // Closes the idle connections and empties the pool.
  awaitable<void> shutdown();
  // Whether the engine's latest key has an idle connection.
  awaitable<bool> hasWarm(EngineType engine);

 private:
  struct KeyHash {
    std::size_t operator()(const PoolKey& key) const;
  };
  enum class EntryState { idle, connecting, acquired };
  struct Entry {
    EntryState state = EntryState::connecting;
    std::shared_ptr<platform::WebSocketTask> task;  // idle only
    std::chrono::steady_clock::time_point warmedAt;
    uint64_t attempt = 0;  // which pre-handshake the entry belongs to
  };

  WarmConnectionPool(asio::any_io_executor executor, Timing timing);

  // On queue.
  void doPreheat(const WarmConfig& config);
  awaitable<void> preheatBody(std::shared_ptr<WarmConnectionPool> self, WarmConfig config);
  awaitable<std::shared_ptr<platform::WebSocketTask>> doAcquire(std::shared_ptr<WarmConnectionPool> self,
                                                                EngineType engine, std::optional<std::string> url,
                                                                std::optional<Headers> headers);
  awaitable<void> doRelease(std::shared_ptr<WarmConnectionPool> self, EngineType engine, WarmConfig config);
  awaitable<void> doShutdown(std::shared_ptr<WarmConnectionPool> self);
  awaitable<bool> doHasWarm(std::shared_ptr<WarmConnectionPool> self, EngineType engine);
  awaitable<void> doConnect(WarmConfig config, uint64_t attempt);
  void evict(const PoolKey& key);
  void handleIdleTimeout(const PoolKey& key, uint64_t attempt);
  void cancelIdleTimer(const PoolKey& key);
  bool isActiveKey(const PoolKey& key) const;
  static awaitable<void> runPreheat(std::weak_ptr<WarmConnectionPool> pool, WarmConfig config, uint64_t attempt);
  static awaitable<bool> pingAlive(std::shared_ptr<platform::WebSocketTask> task, int64_t timeoutMs);

  static void log(EngineType engine, const std::string& text, bool warning = false);

  SerialQueue queue_;
  asio::any_io_executor executor_;
  const Timing timing_;
  // On queue.
  std::unordered_map<PoolKey, Entry, KeyHash> connections_;
  std::map<EngineType, PoolKey> activeKeys_;
  std::unordered_map<PoolKey, std::shared_ptr<ScheduledWork>, KeyHash> idleTasks_;
  uint64_t nextAttempt_ = 1;
};

}  // namespace parlix
