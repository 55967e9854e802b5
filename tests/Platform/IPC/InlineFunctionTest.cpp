// InlineFunction: targets kept in place or on the heap, move-only targets, empty targets,
// and every target destroyed exactly once.
#include <array>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Platform/IPC/InlineFunction.h"

namespace parlix::platform {
namespace {

// Counts how many live copies of a target exist.
struct Tracked {
  explicit Tracked(int* live) : live(live) { ++*live; }
  Tracked(Tracked&& other) noexcept : live(other.live) { ++*live; }
  Tracked(const Tracked& other) : live(other.live) { ++*live; }
  ~Tracked() { --*live; }
  int* live;
};

TEST(InlineFunctionTest, SmallAndLargeMoveOnlyTargetsRunAndDieOnce) {
  int live = 0;
  {
    auto owned = std::make_unique<int>(40);
    InlineFunction<int(int), 48> small([owned = std::move(owned), t = Tracked(&live)](int x) { return *owned + x; });
    std::array<char, 200> padding{};
    InlineFunction<int(int), 48> large([padding, t = Tracked(&live)](int x) { return x + padding[0] + 1; });
    EXPECT_EQ(live, 2);
    EXPECT_EQ(small(2), 42);
    EXPECT_EQ(large(1), 2);

    // Moving hands the target over; the source is empty and throws like std::function.
    InlineFunction<int(int), 48> moved(std::move(small));
    InlineFunction<int(int), 48> movedLarge;
    movedLarge = std::move(large);
    EXPECT_EQ(live, 2);
    EXPECT_FALSE(small);
    EXPECT_THROW(small(1), std::bad_function_call);
    EXPECT_EQ(moved(0), 40);
    EXPECT_EQ(movedLarge(0), 1);

    moved = nullptr;
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(InlineFunctionTest, NullTargetsMakeAnEmptyFunction) {
  int (*none)(int) = nullptr;
  EXPECT_FALSE((InlineFunction<int(int)>(none)));
  EXPECT_FALSE((InlineFunction<int(int)>(std::function<int(int)>())));
  EXPECT_TRUE((InlineFunction<int(int)>([](int x) { return x; })));
}

}  // namespace
}  // namespace parlix::platform
