// The exported object of the test interface, used in-process and by the test service.
#pragma once

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/IncomingCall.h"
#include "tests/Platform/IPC/TestInterface.h"

namespace parlix::platform::test {

class TestHandler : public IncomingHandler {
 public:
  Endpoint endpoint;  // what "endpoint" replies
  std::mutex mutex;
  std::vector<std::string> notes;
  std::vector<std::string> calls;  // every method that reached the object

  void handle(IncomingCall&& call) override {
    {
      std::lock_guard lock(mutex);
      calls.emplace_back(call.method);
    }
    if (!call.malformed.empty()) {
      call.reply.fail({"test", 1, "malformed: " + call.malformed, {}, {}});
      return;
    }
    const std::string_view m = call.method;
    if (m == "echo") {
      call.reply.send(std::move(call.arguments));
    } else if (m == "pid") {
      call.reply.send({static_cast<std::int32_t>(::getpid())});
    } else if (m == "whoami") {
      const auto peer = call.connection->peer();
      call.reply.send({static_cast<std::int32_t>(peer ? peer->pid : 0)});
    } else if (m == "sleep") {
      const auto ms = std::get<std::int64_t>(call.arguments.at(0));
      std::thread([reply = std::move(call.reply), ms]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        reply.send({});
      }).detach();
    } else if (m == "crash") {
      ::_exit(3);
    } else if (m == "endpoint") {
      call.reply.send({endpoint});
    } else if (m == "callThrough") {
      auto through = Connection::toEndpoint(std::get<Endpoint>(call.arguments.at(0)));
      auto reply = std::make_shared<PendingReply>(std::move(call.reply));
      through->call(method("whoami"), {}, [reply, through](CallResult r) {
        if (r.error) {
          reply->fail(*r.error);
        } else {
          reply->send(std::move(r.values));
        }
        through->invalidate();
      });
    } else if (m == "note") {
      std::lock_guard lock(mutex);
      notes.push_back(std::get<std::string>(call.arguments.at(0)));
    } else if (m == "notes") {
      std::lock_guard lock(mutex);
      call.reply.send({notes});
    } else if (m == "replyTwice") {
      call.reply.send({std::int64_t{1}});
      call.reply.send({std::int64_t{2}});
      call.reply.fail({"test", 2, "too late", {}, {}});
    } else if (m == "drop") {
      // The PendingReply goes away unanswered here.
    } else if (m == "badReply") {
      call.reply.send({std::string("not a number")});
    } else if (!call.oneWay) {
      call.reply.fail({"test", 404, "no such method " + std::string(m), {}, {}});
    }
  }
};

}  // namespace parlix::platform::test
