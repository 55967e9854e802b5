// Decoding of the Soniox realtime message.
#include "Shared/Stream/SonioxResponseParser.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/CheckedNumbers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using json = nlohmann::json;

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongType(const char* key) {
  throw SharedError::decodingFailed(std::string("SonioxResponse: wrong type for key \"") + key + "\"");
}

std::optional<std::string> stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key);
  return value->get<std::string>();
}

std::optional<bool> boolMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) wrongType(key);
  return value->get<bool>();
}

std::optional<double> doubleMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key);
  return value->get<double>();
}

std::optional<int64_t> integerMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key);
  return CheckedNumbers::int64FromJson(*value);
}

std::optional<std::string> speakerMember(const json& object) {
  const json* value = member(object, "speaker");
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
  if (value->is_number()) {
    if (const auto whole = CheckedNumbers::int64FromJson(*value)) return std::to_string(*whole);
  }
  throw SharedError::decodingFailed("SonioxResponse: speaker is neither String nor Int");
}

}  // namespace

SonioxResponseParser::Parsed SonioxResponseParser::parse(std::string_view data) {
  json root;
  try {
    root = json::parse(data);
  } catch (const json::exception& e) {
    throw SharedError::decodingFailed(std::string("SonioxResponse: ") + e.what());
  }
  if (!root.is_object()) throw SharedError::decodingFailed("SonioxResponse: expected an object");

  Parsed out;
  if (const json* tokens = member(root, "tokens")) {
    if (!tokens->is_array()) wrongType("tokens");
    for (const json& object : *tokens) {
      if (!object.is_object()) wrongType("tokens");
      Token token;
      auto text = stringMember(object, "text");
      token.isFinal = boolMember(object, "is_final").value_or(false);
      token.confidence = doubleMember(object, "confidence");
      token.startMs = integerMember(object, "start_ms");
      token.endMs = integerMember(object, "end_ms");
      token.speaker = speakerMember(object);
      if (!text) continue;
      if (*text == endMarker || *text == finMarker) {
        out.hasEndMarker = true;
        out.hasFinMarker = out.hasFinMarker || *text == finMarker;
        continue;
      }
      token.text = std::move(*text);
      out.tokens.push_back(std::move(token));
    }
  }
  out.finished = boolMember(root, "finished");
  out.errorCode = integerMember(root, "error_code");
  out.errorMessage = stringMember(root, "error_message");
  out.errorType = stringMember(root, "error_type");
  out.error = stringMember(root, "error");
  out.message = stringMember(root, "message");
  const auto finalMs = integerMember(root, "final_audio_proc_ms");
  const auto totalMs = integerMember(root, "total_audio_proc_ms");
  const auto altFinalMs = integerMember(root, "audio_final_proc_ms");
  const auto altTotalMs = integerMember(root, "audio_total_proc_ms");
  out.finalAudioProcMs = finalMs ? finalMs : altFinalMs;
  out.totalAudioProcMs = totalMs ? totalMs : altTotalMs;
  return out;
}

}  // namespace parlix
