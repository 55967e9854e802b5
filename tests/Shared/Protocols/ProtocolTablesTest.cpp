// The protocol tables as data, and Reply's exactly-once rule.
#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/RefinexProtocol.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"

namespace parlix {
namespace {

using platform::Access;
using platform::ValueKind;

// "s" string, "b" bytes, "?" prefix: may be absent, "B" boolean, "i" int64, "I" int32,
// "a" array of strings, "e" endpoint.
std::string shapeOf(const std::vector<platform::ArgSpec>& specs) {
  std::string out;
  for (const auto& a : specs) {
    if (a.optional) out += '?';
    switch (a.kind) {
      case ValueKind::string: out += 's'; break;
      case ValueKind::bytes: out += 'b'; break;
      case ValueKind::boolean: out += 'B'; break;
      case ValueKind::int64: out += 'i'; break;
      case ValueKind::int32: out += 'I'; break;
      case ValueKind::stringArray: out += 'a'; break;
      case ValueKind::endpoint: out += 'e'; break;
      case ValueKind::null: out += 'n'; break;
    }
  }
  return out;
}

const platform::MethodSpec& find(const platform::InterfaceSpec& spec, const std::string& name) {
  const auto* m = spec.find(name);
  if (!m) throw std::runtime_error("missing " + name);
  return *m;
}

TEST(ProtocolTablesTest, EveryProtocolDeclaresItsMethodsWithTheirShapes) {
  const auto& orchestrator = OrchestratorProtocol::table().interface();
  const auto& tympan = TympanProtocol::table().interface();
  const auto refinex = RefinexXPCInterface::make();
  EXPECT_EQ(orchestrator.methods.size(), 12u);
  EXPECT_EQ(tympan.methods.size(), 10u);
  EXPECT_EQ(refinex.methods.size(), 18u);

  const struct {
    const platform::InterfaceSpec* spec;
    const char* method;
    const char* arguments;
    const char* reply;
  } kRows[] = {
      {&orchestrator, "pushAudioRaw:pcmData:last:remainingMs:withReply:", "sbBi", "?b"},
      {&orchestrator, "registerASREndpoint:withReply:", "e", ""},
      {&orchestrator, "testData:withReply:", "b", "i"},
      {&orchestrator, "warmupEngines:withReply:", "?a", ""},
      {&tympan,
       "recognizeWithStreamId:pcmData:sampleRate:engineHint:selectedEngines:strategy:aiEnhancement:language:"
       "engineConfigsData:asrAdvancedConfigData:last:remainingMs:withReply:",
       "sbi?s?a?sB?s?b?bBi", "?b"},
      {&tympan, "getStatusWithReply:", "", "?b"},
      {&tympan, "getListenerEndpointWithReply:", "", "?e"},
      {&tympan,
       "startSessionWithStreamId:sampleRate:engineHint:selectedEngines:strategy:language:engineConfigsData:"
       "asrAdvancedConfigData:withReply:",
       "si?s?a?s?s?b?b", ""},
      {&tympan, "preloadLocalEngines:withReply:", "a", ""},
      {&refinex, "pollLocalMLXEnhancementDraft:withReply:", "s", "?s"},
      {&refinex, "unloadLocalMLXEnhancement:withReply:", "?s", ""},
      {&refinex, "prepareLocalMLXHardPreemption:withReply:", "s", "IB"},
      {&refinex, "isLocalMLXModelResident:withReply:", "s", "B"},
      {&refinex, "setLocalMLXASRWorkActive:", "B", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.method);
    const auto& m = find(*row.spec, row.method);
    EXPECT_EQ(shapeOf(m.arguments), row.arguments);
    EXPECT_EQ(shapeOf(m.reply), row.reply);
  }

  std::set<std::string> oneWay, appOnly;
  for (const auto* spec : {&orchestrator, &tympan, &refinex}) {
    for (const auto& m : spec->methods) {
      if (m.oneWay) oneWay.insert(m.name);
      if (m.access == Access::appOnly) appOnly.insert(m.name);
    }
  }
  EXPECT_EQ(oneWay, std::set<std::string>{"setLocalMLXASRWorkActive:"});
  EXPECT_EQ(appOnly, (std::set<std::string>{
                         "registerASREndpoint:withReply:", "setApiKeys:withReply:",
                         "unloadLocalMLXEnhancement:withReply:", "prepareLocalMLXHardPreemption:withReply:",
                         "haltLocalMLXWork:withReply:", "resumeLocalMLXWorkWithReply:", "setLocalMLXASRWorkActive:",
                         "releaseBackgroundLocalMLXModel:withReply:"}));
}

TEST(ProtocolTablesTest, ServiceNamesMapToTheirExecutables) {
  EXPECT_EQ(serviceDescriptor(kNexiloName)->executable, "Nexilo");
  EXPECT_EQ(serviceDescriptor(kTympanName)->executable, "Tympan");
  EXPECT_EQ(serviceDescriptor("com.tovan.parlix.aienhancement")->executable, "Refinex");
  EXPECT_FALSE(serviceDescriptor("com.example.other"));
  EXPECT_THROW(connectToService("com.example.other"), SharedError);
}

TEST(ReplyTest, AnswersExactlyOnceWhateverHappens) {
  std::atomic<int> calls{0};
  std::optional<ErrorObject> lastError;
  std::int32_t lastPid = -1;
  bool lastFlag = true;
  {
    Reply<std::int32_t, bool> reply([&](std::int32_t pid, bool flag, std::optional<ErrorObject> error) {
      ++calls;
      lastPid = pid;
      lastFlag = flag;
      lastError = std::move(error);
    });
    auto copy = reply;
    EXPECT_TRUE(copy.fail(SharedError::invalidParameter("ASR priority reason must not be empty").nsError()));
    EXPECT_FALSE(reply(7, true));
    EXPECT_TRUE(reply.isAnswered());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastPid, 0);  // an error carries the defaults
  EXPECT_FALSE(lastFlag);
  ASSERT_TRUE(lastError);
  EXPECT_EQ(lastError->code, 6001);

  // Dropped unanswered: the handler still hears, once.
  calls = 0;
  { Reply<> dropped([&](std::optional<ErrorObject> error) { ++calls, lastError = error; }); }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastError->code, 1002);

  // Delivery errors go to their own handler when there is one.
  int replies = 0, deliveries = 0;
  Reply<std::optional<Data>> routed([&](std::optional<Data>, std::optional<ErrorObject>) { ++replies; },
                                    [&](const ErrorObject&) { ++deliveries; });
  routed.failDelivery(ErrorObject{std::string(ConnectionErrors::kDomain), 4099, "gone", {}, {}});
  routed(Data{});
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace parlix
