// Reading the scripted runtime's JSON script.
#include "Inference/Speech/SpeechScript.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

[[noreturn]] void fault(const std::string& where, const std::string& what) {
  throw InferenceError("speech script: " + where + ": " + what);
}

const json& objectAt(const json& j, const std::string& where) {
  if (!j.is_object()) fault(where, "must be an object");
  return j;
}

template <class T>
T valueOr(const json& object, const char* key, T fallback, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) fault(where + "." + key, "must be a string");
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) fault(where + "." + key, "must be a Boolean");
    } else {
      if (!it->is_number_integer()) fault(where + "." + key, "must be an integer");
    }
    return it->get<T>();
  } catch (const json::exception& e) {
    fault(where + "." + key, e.what());
  }
}

std::optional<std::string> optionalText(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  return valueOr<std::string>(object, key, "", where);
}

SpeechDiagnostics textMap(const json& j, const std::string& where) {
  if (!j.is_object()) fault(where, "must be an object of texts");
  SpeechDiagnostics out;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) fault(where + "." + key, "must be a string");
    out[key] = value.get<std::string>();
  }
  return out;
}

const json& arrayAt(const json& object, const char* key, const std::string& where) {
  static const json kEmpty = json::array();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) fault(where + "." + key, "must be an array");
  return *it;
}

ScriptedLoad parseLoad(const json& family, const std::string& where) {
  return {valueOr<int64_t>(family, "loadDelayMs", 0, where), optionalText(family, "loadError", where)};
}

ScriptedNemotronSession parseNemotronSession(const json& j, const std::string& where) {
  objectAt(j, where);
  ScriptedNemotronSession session;
  session.finalText = valueOr<std::string>(j, "final", "", where);
  session.utteranceStartMs = valueOr<int64_t>(j, "utteranceStartMs", 0, where);
  const json& events = arrayAt(j, "events", where);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string at = where + ".events[" + std::to_string(i) + "]";
    const json& e = objectAt(events[i], at);
    ScriptedNemotronSession::Event event;
    event.atMs = valueOr<int64_t>(e, "atMs", 0, at);
    if (e.contains("delta")) {
      event.event = {NemotronEvent::Kind::textDelta, valueOr<std::string>(e, "delta", "", at)};
    } else if (e.contains("info")) {
      event.event = {NemotronEvent::Kind::info, valueOr<std::string>(e, "info", "", at)};
    } else if (e.contains("finalOutput")) {
      event.event = {NemotronEvent::Kind::finalOutput, valueOr<std::string>(e, "finalOutput", "", at)};
    } else if (e.contains("fail")) {
      event.failure = valueOr<std::string>(e, "fail", "", at);
    } else {
      fault(at, "needs one of delta, info, finalOutput, fail");
    }
    session.events.push_back(std::move(event));
  }
  return session;
}

ScriptedQwenSession parseQwenSession(const json& j, const std::string& where) {
  objectAt(j, where);
  ScriptedQwenSession session;
  const json& events = arrayAt(j, "events", where);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string at = where + ".events[" + std::to_string(i) + "]";
    const json& e = objectAt(events[i], at);
    ScriptedQwenSession::Event event;
    event.atMs = valueOr<int64_t>(e, "atMs", 0, at);
    event.onStop = valueOr<bool>(e, "onStop", false, at);
    event.delayMs = valueOr<int64_t>(e, "delayMs", 0, at);
    if (e.contains("display")) {
      const json& d = objectAt(e["display"], at + ".display");
      QwenDisplayUpdate update{valueOr<std::string>(d, "confirmed", "", at + ".display"),
                               valueOr<std::string>(d, "provisional", "", at + ".display"), std::nullopt};
      if (d.contains("diagnostics") && !d["diagnostics"].is_null())
        update.diagnostics = textMap(d["diagnostics"], at + ".display.diagnostics");
      event.event = std::move(update);
    } else if (e.contains("confirmed")) {
      event.event = QwenConfirmed{valueOr<std::string>(e, "confirmed", "", at)};
    } else if (e.contains("provisional")) {
      event.event = QwenProvisional{valueOr<std::string>(e, "provisional", "", at)};
    } else if (e.contains("statistics")) {
      QwenStatistics statistics;
      if (!e["statistics"].is_null()) statistics.stopDiagnostics = textMap(e["statistics"], at + ".statistics");
      event.event = std::move(statistics);
    } else if (e.contains("ended")) {
      event.event = QwenEnded{valueOr<std::string>(e, "ended", "", at)};
    } else {
      fault(at, "needs one of display, confirmed, provisional, statistics, ended");
    }
    session.events.push_back(std::move(event));
  }
  return session;
}

ScriptedVoxtralSession parseVoxtralSession(const json& j, const std::string& where) {
  objectAt(j, where);
  ScriptedVoxtralSession session;
  session.finishDelta = valueOr<std::string>(j, "finishDelta", "", where);
  if (j.contains("endsAtMs") && !j["endsAtMs"].is_null()) session.endsAtMs = valueOr<int64_t>(j, "endsAtMs", 0, where);
  const json& steps = arrayAt(j, "steps", where);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string at = where + ".steps[" + std::to_string(i) + "]";
    const json& s = objectAt(steps[i], at);
    session.steps.push_back({valueOr<int64_t>(s, "atMs", 0, at), valueOr<std::string>(s, "delta", "", at)});
  }
  return session;
}

SpeechPresence parsePresence(const json& j, const std::string& where) {
  if (j == "speech") return SpeechPresence::speech;
  if (j == "noSpeech") return SpeechPresence::noSpeech;
  if (j == "undetermined") return SpeechPresence::undetermined;
  fault(where, "must be speech, noSpeech or undetermined");
}

}  // namespace

SpeechScript SpeechScript::parse(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    fault("JSON", e.what());
  }
  objectAt(root, "script");
  SpeechScript script;
  if (root.contains("nemotron")) {
    const json& n = objectAt(root["nemotron"], "nemotron");
    script.nemotron.load = parseLoad(n, "nemotron");
    const json& sessions = arrayAt(n, "sessions", "nemotron");
    for (std::size_t i = 0; i < sessions.size(); ++i)
      script.nemotron.sessions.push_back(parseNemotronSession(sessions[i], "nemotron.sessions[" + std::to_string(i) + "]"));
    const json& passes = arrayAt(n, "fullPasses", "nemotron");
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const std::string at = "nemotron.fullPasses[" + std::to_string(i) + "]";
      const json& p = objectAt(passes[i], at);
      script.nemotron.fullPasses.push_back({valueOr<std::string>(p, "text", "", at), valueOr<int64_t>(p, "delayMs", 0, at)});
    }
  }
  if (root.contains("qwen3")) {
    const json& q = objectAt(root["qwen3"], "qwen3");
    script.qwen3.load = parseLoad(q, "qwen3");
    const json& sessions = arrayAt(q, "sessions", "qwen3");
    for (std::size_t i = 0; i < sessions.size(); ++i)
      script.qwen3.sessions.push_back(parseQwenSession(sessions[i], "qwen3.sessions[" + std::to_string(i) + "]"));
    const json& presence = arrayAt(q, "speechPresence", "qwen3");
    for (std::size_t i = 0; i < presence.size(); ++i)
      script.qwen3.speechPresence.push_back(parsePresence(presence[i], "qwen3.speechPresence[" + std::to_string(i) + "]"));
    const json& generations = arrayAt(q, "generations", "qwen3");
    for (std::size_t i = 0; i < generations.size(); ++i) {
      const std::string at = "qwen3.generations[" + std::to_string(i) + "]";
      const json& g = objectAt(generations[i], at);
      script.qwen3.generations.push_back({valueOr<std::string>(g, "text", "", at),
                                          valueOr<int>(g, "generatedTokens", 0, at),
                                          valueOr<bool>(g, "stoppedAtTokenLimit", false, at),
                                          valueOr<int64_t>(g, "delayMs", 0, at), optionalText(g, "error", at)});
    }
  }
  if (root.contains("voxtral")) {
    const json& v = objectAt(root["voxtral"], "voxtral");
    script.voxtral.load = parseLoad(v, "voxtral");
    const json& sessions = arrayAt(v, "sessions", "voxtral");
    for (std::size_t i = 0; i < sessions.size(); ++i)
      script.voxtral.sessions.push_back(parseVoxtralSession(sessions[i], "voxtral.sessions[" + std::to_string(i) + "]"));
  }
  return script;
}

SpeechScript SpeechScript::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InferenceError("speech script: cannot read " + file.filename().string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse(text);
}

}  // namespace parlix::inference
