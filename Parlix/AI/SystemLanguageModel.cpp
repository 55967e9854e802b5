// The on-device model of this system: none is available.
#include "Parlix/AI/SystemLanguageModel.h"

#include <mutex>

#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

class UnavailableSystemLanguageModel final : public SystemLanguageModel {
 public:
  bool isAvailable() const override { return false; }
  std::vector<std::string> supportedLanguages() const override { return {}; }
  bool countsTokens() const override { return false; }
  int64_t contextSize() const override { return 4096; }
  awaitable<int64_t> instructionsTokenCount(std::string) override { throw unavailable(); }
  awaitable<int64_t> promptTokenCount(std::string) override { throw unavailable(); }
  std::shared_ptr<LanguageModelSession> makeSession(std::string) override { throw unavailable(); }

 private:
  static SharedError unavailable() { return SharedError::aiEnhancementFailed("Apple FM unavailable on this device"); }
};

std::mutex gMutex;
std::shared_ptr<SystemLanguageModel> gModel;

}  // namespace

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::systemDefault() {
  std::lock_guard lock(gMutex);
  if (!gModel) gModel = std::make_shared<UnavailableSystemLanguageModel>();
  return gModel;
}

void SystemLanguageModel::install(std::shared_ptr<SystemLanguageModel> model) {
  std::lock_guard lock(gMutex);
  gModel = std::move(model);
}

}  // namespace parlix
