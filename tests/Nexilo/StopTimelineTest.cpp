// The stop-timeline switch, receive stamps and the finalize time-out test.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Nexilo/Service/StopTimeline.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

TEST(StopTimelineTest, SwitchIsTheDigitOneOrTheMarkerFile) {
  ::setenv("PARLIX_STOP_TIMELINE_LOG", "true", 1);
  EXPECT_FALSE(StopTimeline::isLoggingEnabled());
  ::setenv("PARLIX_STOP_TIMELINE_LOG", "1", 1);
  EXPECT_TRUE(StopTimeline::isLoggingEnabled());
  ::unsetenv("PARLIX_STOP_TIMELINE_LOG");
  const auto folder = platform::Paths::dataHome() / "stop-timeline";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "enabled").put('\n');
  EXPECT_TRUE(StopTimeline::isLoggingEnabled());
  std::filesystem::remove(folder / "enabled");
  EXPECT_FALSE(StopTimeline::isLoggingEnabled());
}

TEST(StopTimelineTest, EveryResultGetsTheSameStampAndOddPayloadsStayByteForByte) {
  const std::string two =
      R"([{"stream_id":"s","text":"a","metadata":{"k":"v"}},{"stream_id":"s","text":"b"}])";
  const auto stamped = nlohmann::json::parse(textOf(StopTimeline::stamp(dataFrom(two), 1700000000123)));
  ASSERT_EQ(stamped.size(), 2u);
  for (const auto& r : stamped) EXPECT_EQ(r["metadata"][StopTimeline::kReceivedMetadataKey], "1700000000123");
  EXPECT_EQ(stamped[0]["metadata"]["k"], "v");

  for (const std::string payload : {"[]", "{\"not\":\"an array\"}", "[{\"text\":1}]  ", "garbage"}) {
    SCOPED_TRACE(payload);
    const Data original = dataFrom(payload);
    EXPECT_EQ(StopTimeline::stamp(original, 1700000000123), payload == "[]" ? dataFrom("[]") : original);
  }
  EXPECT_EQ(StopTimeline::stamp(dataFrom(two), 0), dataFrom(two));
}

TEST(StopTimelineTest, OnlyTheSharedTimeoutCountsAsAFinalizeTimeout) {
  EXPECT_TRUE(StopTimeline::isFinalizeTimeoutError(std::make_exception_ptr(SharedError::xpcTimeout())));
  EXPECT_TRUE(StopTimeline::isFinalizeTimeoutError(ErrorObject{"com.tovan.parlix.shared", 1004, "", "", ""}));
  EXPECT_FALSE(StopTimeline::isFinalizeTimeoutError(ErrorObject{"com.tovan.parlix.shared", 1003, "", "", ""}));
  EXPECT_FALSE(StopTimeline::isFinalizeTimeoutError(ErrorObject{"Shared.SharedError", 1004, "", "", ""}));
  EXPECT_FALSE(StopTimeline::isFinalizeTimeoutError(std::exception_ptr{}));
}

}  // namespace
}  // namespace parlix
