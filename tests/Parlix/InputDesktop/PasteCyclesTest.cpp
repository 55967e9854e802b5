// Paste cycles in a row: each text lands exactly once and each time every form of the
// user's clipboard comes back exactly. The suite runs a few cycles; scripts/paste-cycles
// runs 300 with the machine loaded (PARLIX_PASTE_CYCLES sets the count).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Parlix/Input/LinuxDesktop.h"
#include "Platform/Desktop/X11Clipboard.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/FixtureApp.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardEntry;

int cycleCount() {
  const char* value = std::getenv("PARLIX_PASTE_CYCLES");
  const int count = value != nullptr ? std::atoi(value) : 0;
  return count > 0 ? count : 3;
}

// The fixture's last report of the multi-line field after it has been quiet for `quiet`.
std::optional<std::string> settledText(test::FixtureApp& app, const std::string& expected, std::chrono::milliseconds quiet) {
  std::optional<std::string> last;
  const std::string prefix = R"({"field":"multi","text":")";
  while (auto line = app.nextLine(last && *last == expected ? quiet : 10s)) {
    if (line->rfind(prefix, 0) != 0) continue;
    std::string text = line->substr(prefix.size(), line->size() - prefix.size() - 2);
    last = text;
  }
  return last;
}

TEST(PasteCyclesTest, EveryTextLandsOnceAndEveryRestoreIsExact) {
  const int cycles = cycleCount();
  auto user = platform::makeX11Clipboard();
  auto reader = platform::makeX11Clipboard();
  auto linux = LinuxDesktop::open();
  ASSERT_TRUE(user && reader && linux);
  IoThreadPool pool{3};
  auto service = makeDefaultTextInjectionService(pool.executor(), *linux);

  test::FixtureApp app({"--focus", "multi"});
  ASSERT_TRUE(app.waitUntilReady());
  std::optional<InjectionTargetSnapshot> target;
  ASSERT_TRUE(test::eventually([&] {
    target = test::await(pool, InjectionTargetSnapshot::captureCurrent(linux->desktop(), false, std::nullopt, std::nullopt));
    return target && target->appPID == app.pid();
  }, 20s));

  int exact = 0, duplicated = 0, lost = 0, garbled = 0, restored = 0, unverified = 0;
  std::string field;
  for (int i = 0; i < cycles; ++i) {
    const std::string tag = std::to_string(i);
    std::string image(2048 + i, '\0');
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<char>((k * 31 + i) % 251);
    const std::vector<ClipboardEntry> content{
        {"UTF8_STRING", "user copy " + tag}, {"text/html", "<p>user copy " + tag + "</p>"}, {"image/png", image}};
    ASSERT_TRUE(user->write(content));
    const std::string text = "cycle " + tag + " Grüße ✓ ";
    auto result = test::await(pool, service->injectText(text, {}));
    if (result.resultStatus != InjectionResultStatus::verifiedCorrect) ++unverified;

    const std::string expected = field + text;
    const std::optional<std::string> now = settledText(app, expected, 50ms);
    const std::string got = now.value_or(field);
    if (got == expected) {
      ++exact;
    } else if (got == field) {
      ++lost;
    } else if (got == expected + text) {
      ++duplicated;
    } else {
      ++garbled;
    }
    field = got;
    if (reader->read(2s) == content) ++restored;
  }
  std::printf("paste cycles: %d; landed exactly once: %d; duplicated: %d; lost: %d; other: %d; restores exact: %d; "
              "results not verifiedCorrect: %d\n",
              cycles, exact, duplicated, lost, garbled, restored, unverified);
  EXPECT_EQ(exact, cycles);
  EXPECT_EQ(restored, cycles);
  EXPECT_EQ(unverified, 0);
}

}  // namespace
}  // namespace parlix
