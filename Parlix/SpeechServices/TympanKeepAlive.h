// The app's own connection to the speech service Tympan, beside the orchestrator's: started
// at launch so that Tympan is warm for the first dictation, made again when it drops, and
// used to hand Tympan the cloud engines' API keys on every connection.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/IPC/Connection.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix {

// Owned by the app for its whole run. Main thread: every call and every await; connection
// events and replies only post onto the main executor or log. Keys travel only to Tympan
// over this connection (Tympan accepts them only from the app) and never reach a log line:
// lines carry their fingerprints.
class TympanKeepAlive : public std::enable_shared_from_this<TympanKeepAlive> {
 public:
  // Reads one engine's key from the keychain (by the engine's identifier); nullopt when
  // none is stored; throws when the read fails.
  using KeyReader = std::function<awaitable<std::optional<std::string>>(std::string engineRaw)>;

  struct Options {
    std::function<std::shared_ptr<platform::Connection>()> connectTympan;  // by service name
    double reconnectDelaySeconds = 2.0;
    int maxReconnects = 5;  // between two successful status checks
  };

  // The engines whose keys are handed over, in this order; also the members of the key map.
  static constexpr std::array<std::string_view, 4> kKeyedEngines = {"deepgram", "soniox", "elevenLabs", "groq"};

  static std::shared_ptr<TympanKeepAlive> make(KeyReader readKey, asio::any_io_executor mainExecutor, Options options);
  static std::shared_ptr<TympanKeepAlive> make(KeyReader readKey, asio::any_io_executor mainExecutor) {
    return make(std::move(readKey), std::move(mainExecutor), {});
  }
  ~TympanKeepAlive();

  // Connects (Tympan starts with the first message), hands over the keys and checks the
  // status; does not wait for the reply.
  void prewarmTympan();
  // One keep-alive attempt, after the connection dropped.
  void reconnectTympan();
  // Stops the keep-alive for good and closes the connection.
  void terminate();

  int reconnectCount() const { return asrReconnectCount_; }

  // The key map as Tympan receives it: engine identifier → key; engines without a
  // non-empty key are absent.
  static std::string apiKeyMapJson(const std::map<std::string, std::string>& keys);

 private:
  TympanKeepAlive(KeyReader readKey, asio::any_io_executor mainExecutor, Options options);
  std::shared_ptr<TympanProxy> makeTympanConnection();
  void setApiKeysForTympan(std::shared_ptr<TympanProxy> proxy);
  awaitable<void> handOverKeys(std::shared_ptr<TympanProxy> proxy);
  void scheduleReconnect();

  const KeyReader readKey_;
  const asio::any_io_executor executor_;
  const Options options_;
  std::shared_ptr<TympanProxy> asrConnection_;
  int asrReconnectCount_ = 0;
  bool isTerminating_ = false;
};

}  // namespace parlix
