// AgentProcessTransport: runs one coding-agent tool as a child process and turns its
// standard input and output into a line channel, with an orderly stop that ends in a kill.
#pragma once

#include <memory>

#include "AgentRuntimeCore/AgentTransporting.h"

namespace parlix {

// Owned by one runtime actor. start(), send(), events() and shutdown(): any thread (the
// transport works on a strand of its own); lines never interleave.
// The child's standard error goes to the null device. Output lines are split at line
// feeds only (a carriage return stays at the end of a line); empty lines and lines that
// are not UTF-8 are dropped. When the child ends, what it wrote before is still
// delivered, then `exited`; a last line without a line feed is never delivered.
// Releasing the transport does not stop the child (its input is closed, and it is
// reaped when it ends); owners call shutdown() first.
class AgentProcessTransport final : public AgentTransporting {
 public:
  static constexpr double kTerminationWaitSeconds = 2.0;
  static constexpr double kKillWaitSeconds = 2.0;

  AgentProcessTransport(asio::any_io_executor executor, AgentProcessLaunchConfiguration configuration);
  ~AgentProcessTransport() override;

  const AgentProcessLaunchConfiguration& configuration() const;
  void start() override;
  awaitable<void> send(std::string line) override;
  AsyncQueue<AgentTransportEvent>& events() override;
  awaitable<void> shutdown() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace parlix
