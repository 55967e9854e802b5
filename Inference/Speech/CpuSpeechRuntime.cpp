// Model loads of the CPU speech-model runtime.
#include "Inference/Speech/CpuSpeechRuntime.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "Inference/Speech/CpuNemotronModel.h"
#include "Inference/Speech/CpuQwen3ASRModel.h"

namespace parlix::inference {
namespace {

// config.json must be a JSON object; what it holds is the model's business.
void checkConfig(const LocalModelFolder& folder) {
  std::ifstream in(folder.path / "config.json", std::ios::binary);
  if (!in) throw InferenceError("cannot read config.json of " + folder.variant.dirName);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  nlohmann::json config;
  try {
    config = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw InferenceError("config.json of " + folder.variant.dirName + " is not valid JSON: " + e.what());
  }
  if (!config.is_object()) throw InferenceError("config.json of " + folder.variant.dirName + " is not an object");
}

}  // namespace

CpuSpeechRuntime::CpuSpeechRuntime(BufferPool& buffers, ThreadPool& pool) : buffers_(buffers), pool_(pool) {}

CpuSpeechRuntime::~CpuSpeechRuntime() { producers_.join(); }

std::shared_ptr<NemotronModel> CpuSpeechRuntime::loadVerifiedNemotron(const LocalModelFolder& folder) {
  checkConfig(folder);
  return CpuNemotronModel::load(folder.path, pool_, buffers_);
}

std::shared_ptr<Qwen3ASRModel> CpuSpeechRuntime::loadVerifiedQwen3ASR(const LocalModelFolder& folder) {
  checkConfig(folder);
  return CpuQwen3ASRModel::load(folder.path, producers_.get_executor(), pool_, buffers_);
}

std::shared_ptr<VoxtralModel> CpuSpeechRuntime::loadVerifiedVoxtral(const LocalModelFolder& folder) {
  checkConfig(folder);
  throw ModelRuntimeUnavailable(
      "the CPU runtime has no Voxtral audio encoder and cannot read its tekken.json tokenizer (" +
      folder.variant.dirName + ")");
}

}  // namespace parlix::inference
