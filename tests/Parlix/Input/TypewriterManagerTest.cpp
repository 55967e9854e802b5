// The typewriter reveal: what shows at once, the pace of the rest, and finishing early.
#include "Parlix/Input/TypewriterManager.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

using namespace std::chrono_literals;

class TypewriterManagerTest : public ::testing::Test {
 protected:
  // Runs the reveal until it stops animating.
  void runOut() {
    io.restart();
    while (manager->isAnimating() && io.run_one_for(2s) > 0) {
    }
  }
  asio::io_context io;
  std::shared_ptr<TypewriterManager> manager = std::make_shared<TypewriterManager>(io.get_executor(), TypewriterManager::Config{1});
  int changes = 0;
};

TEST_F(TypewriterManagerTest, ShowsTheRevealedPartAtOnceAndTheRestOneCharacterAtATime) {
  std::vector<std::string> seen;
  manager->observe([&] { seen.push_back(manager->displayedText()); });
  manager->setText("héllo😀", 2);
  EXPECT_EQ(manager->displayedText(), "hé");
  EXPECT_TRUE(manager->isAnimating());
  runOut();
  EXPECT_EQ(manager->displayedText(), "héllo😀");
  EXPECT_FALSE(manager->isAnimating());
  EXPECT_EQ(seen, (std::vector<std::string>{"hé", "hé", "hél", "héll", "héllo", "héllo😀", "héllo😀"}))
      << "one notice per real change of the text or of the animation flag";

  const std::size_t before = seen.size();
  manager->setText("héllo😀", 0);
  EXPECT_EQ(seen.size(), before) << "the same text does not restart the reveal";
}

TEST_F(TypewriterManagerTest, ACountBeyondTheTextShowsItAllAndFinishStopsTheReveal) {
  manager->setText("long old text", 0);
  manager->setText("short", 13);
  EXPECT_EQ(manager->displayedText(), "short");
  EXPECT_FALSE(manager->isAnimating());

  manager->setText("a longer text now", 1);
  EXPECT_TRUE(manager->isAnimating());
  manager->finish();
  EXPECT_EQ(manager->displayedText(), "a longer text now");
  EXPECT_FALSE(manager->isAnimating());
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(manager->displayIndex(), 17u) << "no step after finish";
}

}  // namespace
}  // namespace parlix
