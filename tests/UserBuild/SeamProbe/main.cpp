// parlix-seam-probe: a client of the speech service for the user-build tests. Copied into
// an install folder beside the services, it starts Tympan on demand and prints what the
// service answered, one result a line:
//
//   parlix-seam-probe set-api-keys            accepted | refused: <code>: <description>
//   parlix-seam-probe recognize ENGINE KEY    started | start refused: ..., then
//                                             text: <text> per result | error: ...
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "tools/Support/AnswerOf.h"

namespace parlix {
namespace {

using test::answerOf;
constexpr std::chrono::seconds kLimit(20);

// "<code>: <description>", or the missing answer.
template <class A>
std::string problemOf(const A& answer) {
  if (!answer.answered) return "no answer within 20 s";
  return answer.error ? std::to_string(answer.error->code) + ": " + answer.error->localizedDescription : "";
}

// One second of a 440 Hz tone at 16 kHz: audio that is not silence.
std::vector<uint8_t> tone() {
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 16000; ++i) {
    const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    pcm.push_back(static_cast<uint8_t>(sample & 0xff));
    pcm.push_back(static_cast<uint8_t>((sample >> 8) & 0xff));
  }
  return pcm;
}

int setApiKeys(TympanProxy& tympan) {
  const auto answer =
      answerOf<>([&](Reply<> r) { tympan.setApiKeys(dataFrom(R"({"deepgram":"probe-key"})"), std::move(r)); }, kLimit);
  const auto problem = problemOf(answer);
  std::printf("%s\n", problem.empty() ? "accepted" : ("refused: " + problem).c_str());
  return 0;
}

int recognize(TympanProxy& tympan, const std::string& engine, const std::string& key) {
  const std::string streamId = "seam-probe";
  const nlohmann::json configs{{engine, {{"apiKey", key}, {"language", "en-US"}}}};
  const std::vector<std::string> engines{engine};
  const auto started = answerOf<>(
      [&](Reply<> r) {
        tympan.startSessionWithStreamId(streamId, 16000, engine, engines, std::nullopt, "en-US",
                                        dataFrom(configs.dump()), std::nullopt, std::move(r));
      },
      kLimit);
  if (const auto problem = problemOf(started); !problem.empty()) {
    std::printf("start refused: %s\n", problem.c_str());
    return 0;
  }
  std::printf("started\n");
  const auto results = answerOf<std::optional<Data>>(
      [&](Reply<std::optional<Data>> r) {
        tympan.recognizeWithStreamId(streamId, tone(), 16000, engine, engines, std::nullopt, false, "en-US",
                                     dataFrom(configs.dump()), std::nullopt, true, 3000, std::move(r));
      },
      kLimit);
  if (const auto problem = problemOf(results); !problem.empty()) {
    std::printf("error: %s\n", problem.c_str());
  } else if (const auto& data = results.value()) {
    for (const auto& result : nlohmann::json::parse(textOf(*data))) {
      std::printf("text: %s\n", result.value("text", "").c_str());
    }
  }
  answerOf<>([&](Reply<> r) { tympan.cancelRecognition(streamId, std::move(r)); }, kLimit);
  return 0;
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  using namespace parlix;
  const std::string command = argc > 1 ? argv[1] : "";
  TympanProxy tympan(connectToService(kTympanName));
  int status = 2;
  if (command == "set-api-keys") {
    status = setApiKeys(tympan);
  } else if (command == "recognize" && argc == 4) {
    status = recognize(tympan, argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: parlix-seam-probe set-api-keys | recognize ENGINE KEY\n");
  }
  std::fflush(stdout);
  tympan.connection()->invalidate();
  return status;
}
