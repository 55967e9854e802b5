// The X11 clipboard adapter against xclip, an independent client: every form of our
// content served byte for byte (large ones in INCR pieces), every form of another
// owner's content read back exactly, and owner changes counted.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Desktop/X11Clipboard.h"
#include "tests/Support/DesktopTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardEntry;

std::string binary(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) % 256);
  return out;
}

std::string xclipOut(const std::string& target) {
  return test::commandOutput("xclip -selection clipboard -o -t '" + target + "'");
}

TEST(ClipboardTest, ServesEveryFormByteForByte) {
  auto clipboard = platform::makeX11Clipboard();
  ASSERT_TRUE(clipboard);
  const int64_t before = clipboard->changeCount();
  const std::string png = "\x89PNG\r\n\x1a\n" + binary(700'000);  // beyond one request: INCR
  ASSERT_TRUE(clipboard->write({{"UTF8_STRING", "Grüße ✓"}, {"text/html", "<b>Grüße</b>"}, {"image/png", png}}));
  EXPECT_EQ(clipboard->changeCount(), before + 1);
  EXPECT_TRUE(clipboard->ownsContent());

  EXPECT_EQ(xclipOut("UTF8_STRING"), "Grüße ✓");
  EXPECT_EQ(xclipOut("text/html"), "<b>Grüße</b>");
  EXPECT_EQ(xclipOut("image/png"), png);
  EXPECT_EQ(clipboard->servedRequests(), 3);
  const std::string targets = xclipOut("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;

  ASSERT_EQ(std::system("printf 'copied elsewhere' | xclip -selection clipboard -i"), 0);
  EXPECT_TRUE(test::eventually([&] { return !clipboard->ownsContent(); }));
  EXPECT_EQ(clipboard->changeCount(), before + 2);
  EXPECT_EQ(clipboard->readText(2s), "copied elsewhere");
}

TEST(ClipboardTest, ReadsEveryFormOfAnotherOwnersContent) {
  auto owner = platform::makeX11Clipboard();
  auto reader = platform::makeX11Clipboard();
  ASSERT_TRUE(owner && reader);
  EXPECT_EQ(reader->read(2s), std::vector<ClipboardEntry>{}) << "nobody owns the clipboard yet";
  const std::vector<ClipboardEntry> content{
      {"UTF8_STRING", "plain ✓"}, {"text/html", "<i>rich</i>"}, {"image/png", binary(1'500'000)}, {"x-special/empty", ""}};
  ASSERT_TRUE(owner->write(content));
  EXPECT_TRUE(test::eventually([&] { return reader->changeCount() > 0; }));
  EXPECT_EQ(reader->read(5s), content);
  EXPECT_EQ(reader->readText(2s), "plain ✓");

  // Giving the clipboard up leaves it empty.
  ASSERT_TRUE(owner->clear());
  EXPECT_EQ(reader->read(2s), std::vector<ClipboardEntry>{});
}

}  // namespace
}  // namespace parlix
