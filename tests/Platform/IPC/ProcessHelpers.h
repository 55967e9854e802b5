// Running our own executables as child processes in the IPC tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/IPC/ServiceLocation.h"

extern char** environ;

namespace parlix::platform::test {

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of the child's stdout
};

// Starts build/bin/<executable> with `args`; `fd3`, when not -1, becomes its fd 3.
inline Child startChild(const std::string& executable, const std::vector<std::string>& args, int fd3 = -1) {
  const std::string path = (ServiceLocation::installFolder() / executable).string();
  std::vector<std::string> store{path};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  Child child;
  if (::posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  child.output = pipeFds[0];
  return child;
}

// Waits for the child; gives its exit status (-1 when it did not exit normally) and output.
inline std::pair<int, std::string> finish(Child child) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(child.output, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(child.output);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace parlix::platform::test
