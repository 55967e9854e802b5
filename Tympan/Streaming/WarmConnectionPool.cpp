// WarmConnectionPool: keys and digests, preheat, pre-handshake, acquire, eviction, idle
// time-out, release and shutdown.
#include "Tympan/Streaming/WarmConnectionPool.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Timeout.h"

namespace parlix {
namespace {

// FNV-1a over length-prefixed texts and fixed-width numbers, so that adjacent values
// cannot run into each other.
class Digest {
 public:
  void text(std::string_view value) {
    number(static_cast<int64_t>(value.size()));
    bytes(value.data(), value.size());
  }
  void number(int64_t value) { bytes(&value, sizeof value); }
  int64_t value() const { return static_cast<int64_t>(hash_); }

 private:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= p[i];
      hash_ *= 1099511628211ULL;
    }
  }
  uint64_t hash_ = 1469598103934665603ULL;
};

std::string hostOf(const std::string& url) {
  const auto parsed = platform::Url::parse(url);
  return parsed ? parsed->host() : "?";
}

awaitable<bool> pong(std::shared_ptr<platform::WebSocketTask> task) {
  co_await task->ping();
  co_return true;
}

}  // namespace

// ----- keys

int64_t WarmConnectionPool::PoolKey::digestOfUrl(const std::string& url) {
  Digest digest;
  const auto parsed = platform::Url::parse(url);
  if (!parsed) {
    digest.text("unparsed");
    digest.text(url);
    return digest.value();
  }
  digest.text(parsed->scheme());
  digest.text(parsed->host());
  digest.number(parsed->port() ? *parsed->port() : -1);
  digest.text(platform::percentDecode(parsed->path()).value_or(parsed->path()));
  if (auto items = parsed->queryItems()) {
    std::vector<std::pair<std::string, std::string>> sorted;
    for (auto& item : *items) sorted.emplace_back(std::move(item.name), item.value.value_or(""));
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, value] : sorted) {
      digest.text(name);
      digest.text(value);
    }
  }
  return digest.value();
}

int64_t WarmConnectionPool::PoolKey::digestOfHeaders(const Headers& headers) {
  Digest digest;
  for (const auto& [name, value] : headers) {  // a std::map iterates in name order
    digest.text(name);
    digest.text(value);
  }
  return digest.value();
}

WarmConnectionPool::PoolKey WarmConnectionPool::PoolKey::make(EngineType engine, const std::string& url,
                                                              const Headers& headers) {
  return PoolKey{engine, url, digestOfUrl(url), digestOfHeaders(headers)};
}

std::size_t WarmConnectionPool::KeyHash::operator()(const PoolKey& key) const {
  Digest digest;
  digest.text(EngineTypes::rawValue(key.engine));
  digest.number(key.urlDigest);
  digest.number(key.headersDigest);
  return static_cast<std::size_t>(digest.value());
}

// ----- life

std::shared_ptr<WarmConnectionPool> WarmConnectionPool::make(asio::any_io_executor executor) {
  return make(std::move(executor), Timing{});
}

std::shared_ptr<WarmConnectionPool> WarmConnectionPool::make(asio::any_io_executor executor, Timing timing) {
  return std::shared_ptr<WarmConnectionPool>(new WarmConnectionPool(std::move(executor), timing));
}

WarmConnectionPool::WarmConnectionPool(asio::any_io_executor executor, Timing timing)
    : queue_(executor, "com.tovan.parlix.asr.warmpool"), executor_(std::move(executor)), timing_(timing) {}

// Nobody else holds the pool now, so its fields can be read here.
WarmConnectionPool::~WarmConnectionPool() {
  for (auto& [key, timer] : idleTasks_) timer->cancel();
  for (auto& [key, entry] : connections_) {
    if (entry.state == EntryState::idle && entry.task) entry.task->cancel(1000);
  }
}

void WarmConnectionPool::log(EngineType engine, const std::string& text, bool warning) {
  const std::string line = "[WarmPool] " + std::string(EngineTypes::rawValue(engine)) + text;
  if (warning) {
    AppLogger::asr().warning(line);
  } else {
    AppLogger::asr().info(line);
  }
}

// ----- public hops onto the queue

awaitable<void> WarmConnectionPool::preheat(WarmConfig config) {
  return onQueue(queue_, preheatBody(shared_from_this(), std::move(config)));
}

awaitable<std::shared_ptr<platform::WebSocketTask>> WarmConnectionPool::acquire(EngineType engine,
                                                                                std::optional<std::string> url,
                                                                                std::optional<Headers> headers) {
  return onQueue(queue_, doAcquire(shared_from_this(), engine, std::move(url), std::move(headers)));
}

awaitable<void> WarmConnectionPool::release(EngineType engine, WarmConfig config) {
  return onQueue(queue_, doRelease(shared_from_this(), engine, std::move(config)));
}

awaitable<void> WarmConnectionPool::shutdown() { return onQueue(queue_, doShutdown(shared_from_this())); }

awaitable<bool> WarmConnectionPool::hasWarm(EngineType engine) {
  return onQueue(queue_, doHasWarm(shared_from_this(), engine));
}

// ----- on queue

bool WarmConnectionPool::isActiveKey(const PoolKey& key) const {
  const auto it = activeKeys_.find(key.engine);
  return it != activeKeys_.end() && it->second == key;
}

awaitable<void> WarmConnectionPool::preheatBody(std::shared_ptr<WarmConnectionPool>, WarmConfig config) {
  doPreheat(config);
  co_return;
}

void WarmConnectionPool::doPreheat(const WarmConfig& config) {
  const PoolKey key = PoolKey::make(config.engineType, config.url, config.headers);
  if (auto active = activeKeys_.find(config.engineType); active != activeKeys_.end() && !(active->second == key)) {
    evict(PoolKey(active->second));
  }
  if (auto it = connections_.find(key);
      it != connections_.end() && (it->second.state == EntryState::idle || it->second.state == EntryState::connecting)) {
    return;
  }
  const uint64_t attempt = nextAttempt_++;
  connections_[key] = Entry{EntryState::connecting, nullptr, {}, attempt};
  activeKeys_.insert_or_assign(config.engineType, key);
  asio::co_spawn(queue_.executor(), runPreheat(weak_from_this(), config, attempt), logIfThrown("WarmPool preheat"));
}

awaitable<void> WarmConnectionPool::runPreheat(std::weak_ptr<WarmConnectionPool> pool, WarmConfig config,
                                               uint64_t attempt) {
  if (auto self = pool.lock()) co_await self->doConnect(std::move(config), attempt);
}

awaitable<void> WarmConnectionPool::doConnect(WarmConfig config, uint64_t attempt) {
  const PoolKey key = PoolKey::make(config.engineType, config.url, config.headers);
  const EngineType engine = config.engineType;
  platform::WebSocketRequest request{config.url, {}, timing_.requestTimeout};
  for (const auto& [name, value] : config.headers) request.headers.add(name, value);
  auto task = platform::WebSocketTask::make(executor_, std::move(request));
  task->resume();

  std::exception_ptr failure;
  try {
    co_await withTimeout(timing_.preheatPingTimeoutSeconds, task->ping());
  } catch (const SharedError& e) {
    failure = e.errorCase() == SharedError::Case::xpcTimeout
                  ? std::make_exception_ptr(SharedError::asrEngineUnavailable("预热 ping 超时"))
                  : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // The entry this pre-handshake may still fill: present and made by this attempt (a
  // release and a new preheat of the same key start an attempt of their own).
  auto ownEntry = [&]() -> Entry* {
    auto it = connections_.find(key);
    return it != connections_.end() && it->second.attempt == attempt ? &it->second : nullptr;
  };

  if (failure) {
    log(engine, " 预热 ping 失败: " + describe(failure), true);
    task->cancel(1006);
    if (ownEntry()) connections_.erase(key);
    co_return;
  }
  if (!ownEntry()) {
    task->cancel(1000);
    log(engine, " 预热完成但连接已被驱逐，丢弃");
    co_return;
  }

  cancelIdleTimer(key);
  idleTasks_[key] = queue_.asyncAfter(durationFromSeconds(timing_.idleTimeoutSeconds),
                                      [pool = weak_from_this(), key, attempt] {
                                        if (auto self = pool.lock()) self->handleIdleTimeout(key, attempt);
                                      });

  const std::string success = " 预热成功（TCP+TLS+WS 握手完成）";
  if (!config.appLayerPreheatData) {
    *ownEntry() = Entry{EntryState::idle, task, std::chrono::steady_clock::now(), attempt};
    log(engine, success);
    co_return;
  }

  const std::size_t bytes = config.appLayerPreheatData->size();
  std::exception_ptr sendFailure;
  try {
    co_await task->send(platform::WebSocketMessage::data(std::move(*config.appLayerPreheatData)));
  } catch (...) {
    sendFailure = std::current_exception();
  }
  Entry* entry = ownEntry();
  const bool stillWanted = entry != nullptr && isActiveKey(key);
  if (sendFailure) {
    log(engine, " 应用层预热失败: " + describe(sendFailure), true);
  } else if (stillWanted) {
    log(engine, " 应用层预热: 已发送 " + std::to_string(bytes) + " bytes");
  } else {
    log(engine, " 应用层预热后连接已被驱逐，放弃", true);
  }
  if (!stillWanted) {
    task->cancel(1000);
    co_return;
  }
  *entry = Entry{EntryState::idle, task, std::chrono::steady_clock::now(), attempt};
  log(engine, success);
}

awaitable<std::shared_ptr<platform::WebSocketTask>> WarmConnectionPool::doAcquire(std::shared_ptr<WarmConnectionPool>,
                                                                                  EngineType engine,
                                                                                  std::optional<std::string> url,
                                                                                  std::optional<Headers> headers) {
  const auto active = activeKeys_.find(engine);
  if (active == activeKeys_.end()) co_return nullptr;
  const PoolKey key = active->second;
  const auto it = connections_.find(key);
  if (it == connections_.end() || it->second.state != EntryState::idle) co_return nullptr;

  if (url && PoolKey::digestOfUrl(*url) != key.urlDigest) {
    log(engine, " URL digest 不匹配，丢弃旧连接（预热: " + hostOf(key.url) + ", 期望: " + hostOf(*url) + "）", true);
    evict(key);
    co_return nullptr;
  }
  if (headers && PoolKey::make(engine, key.url, *headers).headersDigest != key.headersDigest) {
    log(engine, " headers 已变更（API key 更新？），丢弃旧连接", true);
    evict(key);
    co_return nullptr;
  }

  const auto task = it->second.task;
  const auto warmedAt = it->second.warmedAt;
  const auto started = std::chrono::steady_clock::now();
  const bool alive = co_await pingAlive(task, timing_.acquirePingTimeoutMs);
  const auto pingMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  // The pool may have changed while the ping was out.
  const auto now = connections_.find(key);
  if (!isActiveKey(key) || now == connections_.end() || now->second.state != EntryState::idle ||
      now->second.task != task) {
    log(engine, " ping 期间连接被清理（pingMs=" + std::to_string(pingMs) + "ms）");
    co_return nullptr;
  }
  if (!alive) {
    log(engine,
        " warm 连接 ping 失败（half-close?, timeout=" + std::to_string(timing_.acquirePingTimeoutMs) +
            "ms, actualMs=" + std::to_string(pingMs) + "），驱逐并 cold fallback",
        true);
    evict(key);
    co_return nullptr;
  }
  cancelIdleTimer(key);
  now->second.state = EntryState::acquired;
  now->second.task.reset();
  const double age = std::chrono::duration<double>(std::chrono::steady_clock::now() - warmedAt).count();
  log(engine, " 连接已获取（warm task, age=" + fmt::format("{:.2f}", age) + "s, pingMs=" + std::to_string(pingMs) +
                  ", pool.size=" + std::to_string(connections_.size()) + "）");
  co_return task;
}

awaitable<bool> WarmConnectionPool::pingAlive(std::shared_ptr<platform::WebSocketTask> task, int64_t timeoutMs) {
  const auto answered = co_await withTimeoutOrNil(timeoutMs, pong(std::move(task)));
  co_return answered.value_or(false);
}

void WarmConnectionPool::cancelIdleTimer(const PoolKey& key) {
  if (auto it = idleTasks_.find(key); it != idleTasks_.end()) {
    it->second->cancel();
    idleTasks_.erase(it);
  }
}

void WarmConnectionPool::evict(const PoolKey& key) {
  cancelIdleTimer(key);
  if (auto it = connections_.find(key); it != connections_.end()) {
    if (it->second.state == EntryState::idle && it->second.task) {
      it->second.task->cancel(1000);
    } else if (it->second.state == EntryState::connecting) {
      log(key.engine, " 驱逐 .connecting 状态连接");
    }
    connections_.erase(it);
  }
  if (isActiveKey(key)) activeKeys_.erase(key.engine);
}

void WarmConnectionPool::handleIdleTimeout(const PoolKey& key, uint64_t attempt) {
  const auto it = connections_.find(key);
  // Only for the connection the timer was started for.
  if (it == connections_.end() || it->second.state != EntryState::idle || it->second.attempt != attempt) return;
  if (it->second.task) it->second.task->cancel(1000);
  connections_.erase(it);
  idleTasks_.erase(key);
  if (isActiveKey(key)) activeKeys_.erase(key.engine);
  log(key.engine, " idle 超时，连接已关闭");
}

awaitable<void> WarmConnectionPool::doRelease(std::shared_ptr<WarmConnectionPool>, EngineType engine,
                                              WarmConfig config) {
  if (auto active = activeKeys_.find(engine); active != activeKeys_.end()) {
    const PoolKey key = active->second;
    if (auto it = connections_.find(key); it != connections_.end()) {
      // An acquired task is the engine's; an idle one was never used and is closed.
      if (it->second.state == EntryState::idle && it->second.task) it->second.task->cancel(1000);
      connections_.erase(it);
    }
    cancelIdleTimer(key);
  }
  doPreheat(config);
  co_return;
}

awaitable<void> WarmConnectionPool::doShutdown(std::shared_ptr<WarmConnectionPool>) {
  for (auto& [key, timer] : idleTasks_) timer->cancel();
  idleTasks_.clear();
  for (auto& [key, entry] : connections_) {
    if (entry.state == EntryState::idle && entry.task) {
      entry.task->cancel(1000);
      log(key.engine, " 连接已关闭");
    }
  }
  connections_.clear();
  activeKeys_.clear();
  co_return;
}

awaitable<bool> WarmConnectionPool::doHasWarm(std::shared_ptr<WarmConnectionPool>, EngineType engine) {
  const auto active = activeKeys_.find(engine);
  if (active == activeKeys_.end()) co_return false;
  const auto it = connections_.find(active->second);
  co_return it != connections_.end() && it->second.state == EntryState::idle;
}

}  // namespace parlix
