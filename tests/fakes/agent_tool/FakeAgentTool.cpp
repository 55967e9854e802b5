// fake_agent_tool: a scripted stand-in for a coding-agent command-line tool. It reads
// its script from "<its own path>.json", answers the version flag, speaks JSON lines on
// standard input and output as the script says, and appends what it saw to
// "<its own path>.log" (one JSON object a line) for the tests to inspect.
//
// Script:
//   {"version": {"stdout": "tool 1.2.3\n", "stdoutBytes": [255], "exitCode": 0, "sleepMs": 0},
//    "jsonrpc": true,                        // add "jsonrpc":"2.0" to what it writes
//    "ignoreTerm": true,                     // SIGTERM is ignored
//    "onStart": [actions], "onEOF": [actions] (default: exit 0),
//    "rules": [{"method": "m", "times": 1, "when": {"params.x": "y"}, "actions": [...]}]}
// Actions: {"reply": v} {"error": v} {"notify": "m", "params": v} {"send": v} {"raw": "text"}
//   {"rawBytes": [255, 10]} {"sleepMs": n} {"exit": code} {"signal": n} {"hang": true}
//   {"mark": "name"} {"closeStdout": true} {"stderrBytes": n}
//   {"stream": {"count": n, "intervalUs": u, "method": "m", "params": v}}
// In values, the strings "$id", "$req.<path>" and "$last:<method>" stand for the request's
// id, a member of the request, and the id of the last request of that method; inside
// strings "${i}" is the stream's counter and "${id}" the request's id.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

std::string gSelf;
json gScript;
std::map<std::string, json> gLastIds;

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void logEvent(json event) {
  event["t"] = nowNs();
  std::ofstream out(gSelf + ".log", std::ios::app);
  out << event.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

void writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void sleepMicroseconds(int64_t us) {
  if (us <= 0) return;
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const json* atPath(const json& root, const std::string& path) {
  const json* node = &root;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '.')) {
    if (!node->is_object() || !node->contains(part)) return nullptr;
    node = &(*node)[part];
  }
  return node;
}

json substitute(const json& value, const json& request, int64_t counter) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text == "$id") return request.value("id", json());
    if (text.rfind("$req.", 0) == 0) {
      const json* found = atPath(request, text.substr(5));
      return found ? *found : json();
    }
    if (text.rfind("$last:", 0) == 0) {
      const auto it = gLastIds.find(text.substr(6));
      return it == gLastIds.end() ? json() : it->second;
    }
    for (auto pos = text.find("${i}"); pos != std::string::npos; pos = text.find("${i}", pos)) {
      text.replace(pos, 4, std::to_string(counter));
    }
    const json id = request.value("id", json());
    const std::string idText = id.is_string() ? id.get<std::string>() : id.dump();
    for (auto pos = text.find("${id}"); pos != std::string::npos; pos = text.find("${id}", pos)) {
      text.replace(pos, 5, idText);
    }
    return text;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(substitute(element, request, counter));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : value.items()) out[key] = substitute(member, request, counter);
    return out;
  }
  return value;
}

void sendMessage(json message) {
  if (gScript.value("jsonrpc", false)) message["jsonrpc"] = "2.0";
  writeAll(message.dump() + "\n");
}

void runActions(const json& actions, const json& request) {
  if (!actions.is_array()) return;
  for (const auto& action : actions) {
    if (action.contains("reply")) {
      sendMessage({{"id", request.value("id", json())}, {"result", substitute(action["reply"], request, 0)}});
    } else if (action.contains("error")) {
      sendMessage({{"id", request.value("id", json())}, {"error", substitute(action["error"], request, 0)}});
    } else if (action.contains("notify")) {
      json message{{"method", action["notify"]}};
      if (action.contains("params")) message["params"] = substitute(action["params"], request, 0);
      sendMessage(message);
    } else if (action.contains("send")) {
      writeAll(substitute(action["send"], request, 0).dump() + "\n");
    } else if (action.contains("raw")) {
      writeAll(action["raw"].get<std::string>());
    } else if (action.contains("rawBytes")) {
      std::string bytes;
      for (const auto& b : action["rawBytes"]) bytes.push_back(static_cast<char>(b.get<int>()));
      writeAll(bytes);
    } else if (action.contains("sleepMs")) {
      sleepMicroseconds(action["sleepMs"].get<int64_t>() * 1000);
    } else if (action.contains("exit")) {
      logEvent({{"event", "exit"}, {"code", action["exit"]}});
      std::_Exit(action["exit"].get<int>());
    } else if (action.contains("signal")) {
      ::raise(action["signal"].get<int>());
    } else if (action.contains("hang")) {
      for (;;) ::pause();
    } else if (action.contains("mark")) {
      logEvent({{"event", "mark"}, {"name", action["mark"]}});
    } else if (action.contains("stderrBytes")) {
      const std::string noise(action["stderrBytes"].get<std::size_t>(), 'e');
      std::size_t done = 0;
      while (done < noise.size()) {
        const ssize_t n = ::write(2, noise.data() + done, noise.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    } else if (action.contains("closeStdout")) {
      ::close(1);
    } else if (action.contains("stream")) {
      const json& stream = action["stream"];
      const int64_t count = stream.value("count", 1);
      const int64_t intervalUs = stream.value("intervalUs", 0);
      logEvent({{"event", "stream_begin"}});
      for (int64_t i = 0; i < count; ++i) {
        json message{{"method", stream["method"]}, {"params", substitute(stream["params"], request, i)}};
        sendMessage(message);
        if (i == 0) logEvent({{"event", "first_delta"}});
        if (i + 1 < count) sleepMicroseconds(intervalUs);
      }
      logEvent({{"event", "stream_end"}});
    }
  }
}

bool matches(const json& rule, const json& message) {
  if (rule.value("method", std::string()) != message.value("method", std::string())) return false;
  if (rule.contains("times") && rule["times"].get<int64_t>() <= 0) return false;
  if (rule.contains("when")) {
    for (const auto& [path, expected] : rule["when"].items()) {
      const json* found = atPath(message, path);
      if (!found || *found != expected) return false;
    }
  }
  return true;
}

void handleLine(const std::string& line) {
  logEvent({{"event", "recv"}, {"line", line}});
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("method")) return;
  if (!message["method"].is_string()) return;
  const std::string method = message["method"].get<std::string>();
  if (message.contains("id")) gLastIds[method] = message["id"];
  for (auto& rule : gScript["rules"]) {
    if (!matches(rule, message)) continue;
    if (rule.contains("times")) rule["times"] = rule["times"].get<int64_t>() - 1;
    runActions(rule["actions"], message);
    return;
  }
}

int versionProbe() {
  const json version = gScript.value("version", json{{"stdout", "0.0.0\n"}});
  if (version.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
  sleepMicroseconds(version.value("sleepMs", 0) * 1000);
  writeAll(version.value("stdout", std::string()));
  if (version.contains("stdoutBytes")) {
    std::string bytes;
    for (const auto& b : version["stdoutBytes"]) bytes.push_back(static_cast<char>(b.get<int>()));
    writeAll(bytes);
  }
  return version.value("exitCode", 0);
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  std::ifstream scriptFile(gSelf + ".json");
  if (!scriptFile) {
    std::fprintf(stderr, "fake_agent_tool: no script at %s.json\n", gSelf.c_str());
    return 127;
  }
  gScript = json::parse(scriptFile, nullptr, false);
  if (gScript.is_discarded()) return 126;
  if (!gScript.contains("rules")) gScript["rules"] = json::array();

  json launch{{"event", "launch"}, {"argv", json::array()}, {"env", json::object()}};
  bool probe = false;
  for (int i = 0; i < argc; ++i) {
    launch["argv"].push_back(argv[i]);
    if (std::string(argv[i]) == "--version") probe = true;
  }
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    launch["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  char cwd[4096];
  launch["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  logEvent(launch);
  if (probe) return versionProbe();

  if (gScript.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
  runActions(gScript.value("onStart", json::array()), json::object());

  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n', start)) {
      handleLine(buffer.substr(start, newline - start));
      start = newline + 1;
    }
    buffer.erase(0, start);
  }
  logEvent({{"event", "eof"}});
  if (gScript.contains("onEOF")) runActions(gScript["onEOF"], json::object());
  return 0;
}
