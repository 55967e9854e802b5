// Pre-warm, the keep-alive reconnects and the API-key hand-over to Tympan.
#include "Parlix/SpeechServices/TympanKeepAlive.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "Parlix/Keychain/KeyDiagnostics.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::app(); }

void detach(const std::shared_ptr<TympanProxy>& proxy) {
  if (!proxy) return;
  proxy->connection()->setInvalidationHandler({});
  proxy->connection()->setInterruptionHandler({});
  proxy->connection()->invalidate();
}

}  // namespace

std::shared_ptr<TympanKeepAlive> TympanKeepAlive::make(KeyReader readKey, asio::any_io_executor mainExecutor,
                                                       Options options) {
  if (!options.connectTympan) options.connectTympan = [] { return connectToService(kTympanName); };
  return std::shared_ptr<TympanKeepAlive>(new TympanKeepAlive(std::move(readKey), std::move(mainExecutor), std::move(options)));
}

TympanKeepAlive::TympanKeepAlive(KeyReader readKey, asio::any_io_executor mainExecutor, Options options)
    : readKey_(std::move(readKey)), executor_(std::move(mainExecutor)), options_(std::move(options)) {}

TympanKeepAlive::~TympanKeepAlive() { detach(asrConnection_); }

std::string TympanKeepAlive::apiKeyMapJson(const std::map<std::string, std::string>& keys) {
  nlohmann::json map = nlohmann::json::object();
  for (const auto& [engine, key] : keys) {
    if (!key.empty()) map[engine] = key;
  }
  return map.dump();
}

std::shared_ptr<TympanProxy> TympanKeepAlive::makeTympanConnection() {
  auto connection = options_.connectTympan();
  // A Tympan that went away (it exited or was killed) leaves this connection interrupted;
  // a new Tympan would start without keys, so both events lead to a fresh connection.
  auto dropped = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->scheduleReconnect();
  };
  connection->setInvalidationHandler(dropped);
  connection->setInterruptionHandler(dropped);
  return std::make_shared<TympanProxy>(std::move(connection));
}

void TympanKeepAlive::scheduleReconnect() {
  auto timer = std::make_shared<asio::steady_timer>(executor_, durationFromSeconds(options_.reconnectDelaySeconds));
  timer->async_wait([weak = weak_from_this(), timer](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->reconnectTympan();
  });
}

void TympanKeepAlive::prewarmTympan() {
  log().info("🔥 Pre-warming Tympan...");
  detach(asrConnection_);
  asrConnection_ = makeTympanConnection();
  setApiKeysForTympan(asrConnection_);
  asrConnection_->getStatusWithReply(Reply<std::optional<Data>>(
      [](std::optional<Data>, std::optional<ErrorObject> error) {
        if (error) {
          log().error("❌ Tympan pre-warm status check failed: " + error->localizedDescription);
        } else {
          log().info("✅ Tympan is running (pre-warmed)");
        }
      },
      [](const ErrorObject& error) { log().error("❌ Tympan pre-warm failed: " + error.localizedDescription); }));
}

void TympanKeepAlive::reconnectTympan() {
  if (isTerminating_) return;
  asrReconnectCount_ += 1;
  if (asrReconnectCount_ > options_.maxReconnects) {
    log().error(fmt::format("❌ Tympan 保活连接重试 {} 次后放弃", options_.maxReconnects));
    return;
  }
  log().warning(fmt::format("⚠️ Tympan 保活连接断开，重连 {}/{}...", asrReconnectCount_, options_.maxReconnects));
  detach(asrConnection_);
  asrConnection_ = makeTympanConnection();
  setApiKeysForTympan(asrConnection_);
  auto onStatus = [weak = weak_from_this(), executor = executor_](std::optional<Data>, std::optional<ErrorObject> error) {
    if (error) return;
    asio::post(executor, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->asrReconnectCount_ = 0;
      log().info("✅ Tympan 保活重连成功，计数器已重置");
    });
  };
  asrConnection_->getStatusWithReply(Reply<std::optional<Data>>(
      std::move(onStatus), [](const ErrorObject& error) { log().error("❌ Tympan 重连 proxy 错误: " + error.localizedDescription); }));
}

void TympanKeepAlive::terminate() {
  isTerminating_ = true;
  detach(asrConnection_);
  asrConnection_.reset();
}

void TympanKeepAlive::setApiKeysForTympan(std::shared_ptr<TympanProxy> proxy) {
  if (!proxy) return;
  asio::co_spawn(executor_, handOverKeys(std::move(proxy)), logIfThrown("[KEY-INJECT] hand-over"));
}

awaitable<void> TympanKeepAlive::handOverKeys(std::shared_ptr<TympanProxy> proxy) {
  auto self = shared_from_this();
  log().notice("[KEY-INJECT-PRE] setApiKeysForTympan start");
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> fingerprints;
  std::vector<std::string> readErrors;
  for (std::string_view engine : kKeyedEngines) {
    const std::string id(engine);
    std::optional<std::string> key;
    std::exception_ptr failure;
    try {
      key = co_await readKey_(id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const auto [status, kind] = KeyDiagnostics::classifyKeychainError(failure);
      readErrors.push_back(id + "=" + status + "/" + kind);
      fingerprints[id] = "error";
    } else if (key && !key->empty()) {
      keys[id] = *key;
      fingerprints[id] = KeyDiagnostics::keyFingerprint(*key);
    } else {
      fingerprints[id] = "empty";
    }
  }
  std::vector<std::string> found, hashes;
  for (std::string_view engine : kKeyedEngines) {
    const std::string id(engine);
    found.push_back(id + "=" + (keys.count(id) ? "true" : "false"));
    hashes.push_back(id + "=" + (fingerprints.count(id) ? fingerprints[id] : "?"));
  }
  log().notice(fmt::format("[KEY-INJECT] found: {} | hashes: {}", fmt::join(found, " "), fmt::join(hashes, " ")));
  if (!readErrors.empty()) log().error(fmt::format("[KEY-INJECT] read errors: {}", fmt::join(readErrors, " ")));

  std::string payload;
  try {
    payload = apiKeyMapJson(keys);
  } catch (const std::exception&) {
    // The encoder's text names the offending byte of a key: it stays out of the log.
    log().error("❌ [KEY-INJECT] encode JSON failed");
    co_return;
  }
  const std::size_t count = keys.size();
  proxy->setApiKeys(dataFrom(payload), Reply<>([count](std::optional<ErrorObject> error) {
                      if (error) {
                        log().error("❌ [KEY-INJECT] XPC setApiKeys failed: " + error->localizedDescription);
                      } else {
                        log().notice(fmt::format("✅ [KEY-INJECT] XPC setApiKeys delivered count={}", count));
                      }
                    }));
}

}  // namespace parlix
