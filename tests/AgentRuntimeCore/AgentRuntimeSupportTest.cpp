// Option normalising, sign-in addresses as written, and opening one in the browser.
#include "AgentRuntimeCore/AgentRuntimeSupport.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/TestSupport.h"
#include "tests/fakes/agent_tool/FakeAgentToolSupport.h"

namespace parlix {
namespace {

TEST(AgentRuntimeSupportTest, OptionsAreTrimmedAndEmptyOnesAbsent) {
  EXPECT_EQ(normalizedAgentOption(" high\n"), "high");
  EXPECT_EQ(normalizedAgentOption(" \t\n"), std::nullopt);
  EXPECT_EQ(normalizedAgentOption(std::nullopt), std::nullopt);
}

TEST(AgentRuntimeSupportTest, SignInAddressesKeepWhatWasWritten) {
  const auto url = AgentAuthURL::parse("HTTPS://Me:pw@Auth.Example.com:8443/p?user_code=%41B&x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "HTTPS");
  EXPECT_EQ(url->host, "Auth.Example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_TRUE(url->hasUserInfo);
  ASSERT_EQ(url->queryItems.size(), 2u);
  EXPECT_EQ(url->queryItems[0].value, "AB");
  const auto plain = AgentAuthURL::parse("https://auth.example.com/");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->hasUserInfo);
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(AgentAuthURL::parse("not a url"), std::nullopt);
}

TEST(AgentRuntimeSupportTest, TheBrowserIsOpenedThroughXdgOpenWithTheAddressAsOneArgument) {
  const auto folder = test::scratchFolder() / "bin";
  const auto opener = test::installFakeTool(folder, "xdg-open", nlohmann::json::object());
  ::setenv("PATH", folder.c_str(), 1);
  IoThreadPool pool(1);
  const auto url = AgentAuthURL::parse("https://auth.example.com/a?b=c&d=-x");
  ASSERT_TRUE(url);
  openInBrowser(pool.executor(), *url);
  ASSERT_TRUE(test::eventually([&] { return !test::fakeToolEvents(opener, "launch").empty(); }));
  EXPECT_EQ(test::fakeToolEvents(opener, "launch")[0]["argv"],
            nlohmann::json({opener.string(), "https://auth.example.com/a?b=c&d=-x"}));
}

}  // namespace
}  // namespace parlix
