// Builds a byte-level BPE tokenizer from vocab.json, merges.txt and tokenizer_config.json.
#include "Inference/Speech/VocabMergesTokenizer.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/Tokenizer/BpeTokenizer.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InferenceError("cannot read " + file.filename().string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json readJson(const std::filesystem::path& file) {
  try {
    return json::parse(readText(file));
  } catch (const json::exception& e) {
    throw InferenceError(file.filename().string() + " is not valid JSON: " + e.what());
  }
}

json readMerges(const std::filesystem::path& file) {
  std::istringstream lines(readText(file));
  json merges = json::array();
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first && line.rfind("#version", 0) == 0) {
      first = false;
      continue;
    }
    first = false;
    if (line.empty()) continue;
    merges.push_back(line);
  }
  return merges;
}

json addedTokens(const json& config) {
  json out = json::array();
  if (!config.is_object() || !config.contains("added_tokens_decoder")) return out;
  const json& decoder = config["added_tokens_decoder"];
  if (!decoder.is_object()) throw InferenceError("tokenizer_config.json: added_tokens_decoder must be an object");
  for (const auto& [key, token] : decoder.items()) {
    int64_t id = -1;
    try {
      std::size_t used = 0;
      id = std::stoll(key, &used);
      if (used != key.size()) id = -1;
    } catch (const std::exception&) {
      id = -1;
    }
    if (id < 0 || id > std::numeric_limits<int32_t>::max() || !token.is_object() || !token.contains("content") ||
        !token["content"].is_string())
      throw InferenceError("tokenizer_config.json: added token " + key + " is invalid");
    out.push_back({{"id", id},
                   {"content", token["content"]},
                   {"special", token.value("special", false)},
                   {"lstrip", token.value("lstrip", false)},
                   {"rstrip", token.value("rstrip", false)},
                   {"normalized", token.value("normalized", false)},
                   {"single_word", token.value("single_word", false)}});
  }
  return out;
}

}  // namespace

std::unique_ptr<Tokenizer> VocabMergesTokenizer::load(const std::filesystem::path& modelDirectory) {
  const json vocab = readJson(modelDirectory / "vocab.json");
  if (!vocab.is_object()) throw InferenceError("vocab.json must be an object of token to id");
  std::error_code ec;
  const auto configFile = modelDirectory / "tokenizer_config.json";
  const json config = std::filesystem::exists(configFile, ec) ? readJson(configFile) : json::object();
  const json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}};
  const json document = {
      {"version", "1.0"},
      {"added_tokens", addedTokens(config)},
      {"normalizer", {{"type", "NFC"}}},
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers",
         {{{"type", "Split"}, {"pattern", {{"Regex", std::string(kQwenSplitPattern)}}}, {"behavior", "Isolated"},
           {"invert", false}},
          byteLevel}}}},
      {"decoder", byteLevel},
      {"model",
       {{"type", "BPE"}, {"byte_fallback", false}, {"ignore_merges", false}, {"vocab", vocab},
        {"merges", readMerges(modelDirectory / "merges.txt")}}},
  };
  return BpeTokenizer::fromJson(document.dump(), "vocab.json and merges.txt");
}

}  // namespace parlix::inference
