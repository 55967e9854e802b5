// A scripted stand-in of the Refinex service for the speech-priority tests: it listens under
// Refinex's service name over the real IPC layer, answers the control requests as its
// script says and writes every request it got to a journal file.
//
// Environment:
//   PARLIX_FAKE_REFINEX_SCRIPT      JSON {"halt": "drained"|"notDrained"|"hang"|"noEvidence",
//                                         "prepare": "ok"|"hang"|"invalidPid"|"otherPid",
//                                         "resume": "ok"|"fail"}
//   PARLIX_FAKE_REFINEX_JOURNAL     file that gets one line per request
//   PARLIX_FAKE_REFINEX_CLIENT_DIR  folder of the test executable, trusted as a peer
// It leaves once it has had no client for two seconds.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/IPC/Listener.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/RefinexProtocol.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class FakeRefinex final : public RefinexProtocol {
 public:
  explicit FakeRefinex(nlohmann::json script) : script_(std::move(script)) {}

  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::ofstream(env("PARLIX_FAKE_REFINEX_JOURNAL"), std::ios::app) << line << "\n";
  }

  void haltLocalMLXWork(std::string reason, Reply<std::optional<Data>> reply) override {
    note("halt " + reason);
    const std::string mode = step("halt", "drained");
    if (mode == "hang") return hold(reply);
    if (mode == "noEvidence") return void(reply(std::nullopt));
    const bool drained = mode == "drained";
    nlohmann::json evidence{{"pid", static_cast<int>(::getpid())}, {"hadActiveWork", true}, {"drained", drained},
                            {"haltConfirmedMs", 12.7}};
    if (drained) evidence["synchronizeMs"] = 3.2;
    reply(dataFrom(evidence.dump()));
  }
  void resumeLocalMLXWorkWithReply(Reply<> reply) override {
    note("resume");
    if (step("resume", "ok") == "fail") return void(reply.fail(SharedError::aiEnhancementFailed("resume refused").nsError()));
    reply();
  }
  void prepareLocalMLXHardPreemption(std::string reason, Reply<std::int32_t, bool> reply) override {
    note("prepare " + reason);
    const std::string mode = step("prepare", "ok");
    if (mode == "hang") return hold(reply);
    if (mode == "invalidPid") return void(reply(1, false));
    reply(mode == "otherPid" ? 424242 : static_cast<std::int32_t>(::getpid()), true);
  }
  void setLocalMLXASRWorkActive(bool active) override { note(std::string("workActive ") + (active ? "true" : "false")); }

  void enhanceLocalMLXText(Data, Reply<std::optional<Data>> reply) override { refuse(reply); }
  void cancelLocalMLXEnhancement(std::string, Reply<> reply) override { refuse(reply); }
  void pollLocalMLXEnhancementDraft(std::string, Reply<std::optional<std::string>> reply) override { refuse(reply); }
  void prewarmLocalMLXEnhancement(Data, Reply<> reply) override { refuse(reply); }
  void prefillLocalMLXEnhancement(Data, Reply<std::optional<Data>> reply) override { refuse(reply); }
  void prefillLocalMLXEnhancementGap(Data, Reply<std::optional<Data>> reply) override { refuse(reply); }
  void prefillLocalMLXEnhancementCarry(Data, Reply<std::optional<Data>> reply) override { refuse(reply); }
  void discardLocalMLXPrefill(std::string, Reply<> reply) override { refuse(reply); }
  void unloadLocalMLXEnhancement(std::optional<std::string>, Reply<> reply) override { refuse(reply); }
  void completeLocalMLXText(Data, Reply<std::optional<Data>> reply) override { refuse(reply); }
  void cancelLocalMLXCompletion(std::string, Reply<> reply) override { refuse(reply); }
  void fetchLocalMLXRegisteredModelTypesWithReply(Reply<std::optional<Data>> reply) override { refuse(reply); }
  void isLocalMLXModelResident(std::string, Reply<bool> reply) override { refuse(reply); }
  void releaseBackgroundLocalMLXModel(std::string, Reply<bool> reply) override { refuse(reply); }

 private:
  std::string step(const char* key, const char* fallback) const { return script_.value(key, std::string(fallback)); }
  template <class R>
  void hold(const R& reply) {
    std::lock_guard lock(mutex_);
    held_.push_back([reply] {});
  }
  template <class R>
  static void refuse(const R& reply) {
    reply.fail(SharedError::invalidParameter("not scripted in this test").nsError());
  }

  const nlohmann::json script_;
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};

}  // namespace
}  // namespace parlix

int main() {
  using namespace parlix;
  const std::string scriptText = env("PARLIX_FAKE_REFINEX_SCRIPT");
  auto fake = std::make_shared<FakeRefinex>(scriptText.empty() ? nlohmann::json::object() : nlohmann::json::parse(scriptText));
  auto policy = platform::PeerPolicy::forNamedService();
  if (const std::string client = env("PARLIX_FAKE_REFINEX_CLIENT_DIR"); !client.empty()) {
    policy.trustedFolders.emplace_back(client);
  }
  auto listener = platform::Listener::forService(std::string(kRefinexName), policy);
  listener->setAcceptHandler([fake](const std::shared_ptr<platform::Connection>&) {
    fake->note("connection");
    return true;
  });
  listener->setExportedObject(exportedObject(fake));
  listener->resume();
  fake->note("listening " + std::to_string(::getpid()));
  auto idleSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - idleSince < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (listener->connectionCount() > 0) idleSince = std::chrono::steady_clock::now();
  }
  listener->invalidate();
  listener->invalidateConnections();
  return 0;
}
