// The line channel to one coding-agent tool process: what the runtime actors use of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AgentRuntimeCore/AsyncQueue.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

// How one tool process is started. A value; any thread.
struct AgentProcessLaunchConfiguration {
  std::filesystem::path binaryURL;                   // the executable to run
  std::vector<std::string> arguments;                // without the program name
  std::map<std::string, std::string> environment;    // the child's whole environment
  std::filesystem::path currentDirectoryURL;         // the child's working directory
  std::filesystem::path privateDirectoryURL;         // made (mode 0700) before the launch
  std::string logLabel;                              // "[label]" heads the transport's log lines
  double stdinEOFGraceSeconds = 0;                   // how long shutdown waits after closing input
};

// What the transport delivers: complete output lines, then exactly one `exited`, last.
struct AgentTransportEvent {
  enum class Kind { line, exited };
  Kind kind = Kind::line;
  std::string text;   // line: without its line feed
  int32_t code = 0;   // exited: the exit status, or the number of the ending signal

  static AgentTransportEvent line(std::string text) { return {Kind::line, std::move(text), 0}; }
  static AgentTransportEvent exited(int32_t code) { return {Kind::exited, {}, code}; }
  bool operator==(const AgentTransportEvent&) const = default;
};

// Failures of the transport itself; the runtime actors map them to their own failures.
class AgentProcessTransportFailure : public Error {
 public:
  enum class Case { launchFailed, runtimeCrash };
  static AgentProcessTransportFailure launchFailed(std::string description) {
    return AgentProcessTransportFailure(Case::launchFailed, std::move(description));
  }
  static AgentProcessTransportFailure runtimeCrash() { return AgentProcessTransportFailure(Case::runtimeCrash, {}); }

  Case failureCase() const { return case_; }
  // launchFailed: the platform's description of why the launch failed.
  const std::string& description() const { return description_; }
  bool operator==(const AgentProcessTransportFailure& other) const {
    return case_ == other.case_ && description_ == other.description_;
  }

 private:
  AgentProcessTransportFailure(Case c, std::string description)
      : Error(c == Case::launchFailed ? description : "agent runtime input closed"),
        case_(c),
        description_(std::move(description)) {}
  Case case_;
  std::string description_;
};

// The runtime actors hold their transport only through this interface. Implementations
// are used from one owner (the actor), which calls start() once, then any number of
// send(), then shutdown(). Thread safety is per implementation.
class AgentTransporting {
 public:
  virtual ~AgentTransporting() = default;
  // Starts the child. Throws AgentProcessTransportFailure (launchFailed).
  virtual void start() = 0;
  // Writes `line` and one line feed to the child's input, unchanged; callers pass one
  // line of text. Throws AgentProcessTransportFailure (runtimeCrash).
  virtual awaitable<void> send(std::string line) = 0;
  // The one stream of events, read by one reader.
  virtual AsyncQueue<AgentTransportEvent>& events() = 0;
  // Stops the child: closes its input, waits, terminates, waits, kills. Never fails.
  virtual awaitable<void> shutdown() = 0;
};

}  // namespace parlix
