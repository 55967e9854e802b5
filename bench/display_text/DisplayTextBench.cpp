// Cost of one display update on a live stream: the token timeline, the committed-prefix
// reducer and the text joiner, fed a synthetic two-minute token stream of mixed Chinese
// and English speech. Baseline: the same updates with plain string concatenation.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Shared/Stream/ASRTextJoiner.h"
#include "Shared/Stream/DisplayTextReducer.h"
#include "Shared/Stream/TokenTimelineAccumulator.h"

namespace {

using parlix::ASRTextJoiner;
using parlix::DisplayTextReducer;
using parlix::TokenTimelineAccumulator;
using Token = TokenTimelineAccumulator::Token;

constexpr int64_t kStreamMs = 120'000;
constexpr int64_t kMessageEveryMs = 120;
constexpr int64_t kFinalLagMs = 600;  // a word turns final this long after it ends
constexpr int kWordsPerUtterance = 24;
constexpr int kRepetitions = 25;

struct Message {
  std::vector<Token> tokens;
  int64_t finalAudioProcMs = 0;
  bool endMarker = false;
};

struct Word {
  std::string text;
  int64_t startMs, endMs;
  bool closesUtterance;
};

std::vector<Word> speech() {
  const char* english[] = {"we", "should", "ship", "the", "build", "today", "review", "this", "API", "token",
                           "stream", "latency", "okay", "meeting", "notes", "draft"};
  const char* chinese[] = {"我们", "今天", "下午", "开会", "讨论", "这个", "方案", "需要", "修改", "一下",
                           "然后", "发布", "版本", "测试", "结果", "不错"};
  std::mt19937 random(7);
  std::vector<Word> words;
  int64_t t = 0;
  int inUtterance = 0;
  while (t < kStreamMs) {
    const bool latin = random() % 3 == 0;
    const int64_t length = 180 + static_cast<int64_t>(random() % 240);
    std::string text = latin ? std::string(" ") + english[random() % 16] : chinese[random() % 16];
    const bool closes = ++inUtterance == kWordsPerUtterance;
    if (closes) {
      text += latin ? "." : "。";
      inUtterance = 0;
    }
    words.push_back(Word{std::move(text), t, t + length, closes});
    t += length + (closes ? 700 : 40);
  }
  return words;
}

// What the service sends every kMessageEveryMs: newly final words once, the still
// changing tail again each time, and an end marker after an utterance's last final word.
std::vector<Message> messages(const std::vector<Word>& words) {
  std::vector<Message> out;
  std::size_t nextFinal = 0;
  for (int64_t now = kMessageEveryMs; now <= kStreamMs + 2 * kFinalLagMs; now += kMessageEveryMs) {
    Message m;
    m.finalAudioProcMs = now - kFinalLagMs;
    while (nextFinal < words.size() && words[nextFinal].endMs <= now - kFinalLagMs) {
      const Word& w = words[nextFinal++];
      m.tokens.push_back(Token{w.text, true, w.startMs, w.endMs});
      if (w.closesUtterance) {
        m.endMarker = true;
        break;
      }
    }
    if (!m.endMarker) {
      for (std::size_t i = nextFinal; i < words.size() && words[i].startMs <= now; ++i) {
        m.tokens.push_back(Token{words[i].text, false, words[i].startMs, words[i].endMs});
        if (words[i].closesUtterance) break;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// One pass over the stream; returns the total time and how many updates were shown.
template <class Update>
std::chrono::nanoseconds run(const std::vector<Message>& stream, Update&& update, std::size_t& shown) {
  const auto start = std::chrono::steady_clock::now();
  for (const Message& m : stream) shown += update(m);
  return std::chrono::steady_clock::now() - start;
}

double medianUs(std::vector<double> perUpdateNs) {
  std::sort(perUpdateNs.begin(), perUpdateNs.end());
  return perUpdateNs[perUpdateNs.size() / 2] / 1000.0;
}

}  // namespace

int main() {
  const auto stream = messages(speech());
  std::vector<double> displayNs, baselineNs;
  std::size_t visible = 0;
  std::size_t sessionCharacters = 0;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    // The display path: the timeline folds the batch, the session's committed text is
    // joined in front, and the committed beginning is stripped again for the caption.
    TokenTimelineAccumulator timeline;
    std::string session;
    std::size_t shown = 0;
    const auto display = run(
        stream,
        [&](const Message& m) -> std::size_t {
          const auto out = timeline.apply(m.tokens, m.finalAudioProcMs, m.endMarker);
          if (!out) return 0;
          const std::string full = ASRTextJoiner::smartJoin(session, out->displayText);
          const std::string caption = DisplayTextReducer::stripCommittedPrefix(full, session);
          if (out->didFinalize) ASRTextJoiner::appendJoined(session, out->finalText);
          return caption.empty() ? 0 : 1;
        },
        shown);
    displayNs.push_back(static_cast<double>(display.count()) / static_cast<double>(stream.size()));
    visible = shown;
    sessionCharacters = session.size();

    // Baseline: the same messages concatenated as bytes, with no decisions at all.
    std::string plain;
    std::size_t plainShown = 0;
    const auto baseline = run(
        stream,
        [&](const Message& m) -> std::size_t {
          std::string batch;
          for (const Token& t : m.tokens) batch += t.text;
          const std::string full = plain + batch;
          if (m.endMarker) plain += batch;
          return full.size() > plain.size() ? 1 : 0;
        },
        plainShown);
    baselineNs.push_back(static_cast<double>(baseline.count()) / static_cast<double>(stream.size()));
  }
  std::printf("messages: %zu (%lld s of speech, %d runs)\n", stream.size(),
              static_cast<long long>(kStreamMs / 1000), kRepetitions);
  std::printf("updates_shown: %zu\n", visible);
  std::printf("session_text_bytes: %zu\n", sessionCharacters);
  std::printf("baseline_update_us: %.2f us\n", medianUs(baselineNs));
  std::printf("display_update_us: %.2f us\n", medianUs(displayNs));
  return 0;
}
